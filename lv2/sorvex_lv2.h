// Sorvex as an LV2 plug-in: the ports a host connects, in the units a person
// reads, around one Engine. Controls are read at the start of every run and
// passed on only when they changed; Output changes ramp over the block and
// the bypass fades, so automation does not click. The inline display shows
// the curve, the operating point and the gain reduction: `run` publishes the
// few values it needs and asks for a redraw when one moved visibly; `render`
// draws them.
#pragma once

#include <cstdint>

#include <cairo.h>

#include "engine/engine.h"
#include "engine/relaxed.h"
#include "lv2/inline_display.h"

namespace lv2 {

// The pixels of the last picture, owned until the next render or the end.
class InlinePicture {
 public:
  InlinePicture() = default;
  ~InlinePicture();
  InlinePicture(const InlinePicture&) = delete;
  InlinePicture& operator=(const InlinePicture&) = delete;

  // A surface of this size, reused while the size stays; null when cairo
  // cannot make one.
  cairo_surface_t* surface(int width, int height);
  LV2_Inline_Display_Image_Surface* image();

 private:
  cairo_surface_t* pixels = nullptr;
  LV2_Inline_Display_Image_Surface described{};
};

constexpr const char* kUri = "urn:sorvex:dynamics";

// Port indices; the symbols in sorvex.ttl follow the same order.
enum Port : uint32_t {
  kInLeft,
  kInRight,
  kOutLeft,
  kOutRight,
  kKeyLeft,  // sidechain, may stay unconnected
  kKeyRight,
  kThresholdDb,
  kRatioControl,  // the normalized Ratio: GATE at 0, 1:1 at 0.5, LIMIT at 1
  kOutputDb,
  kAttackMs,  // 0: peak detection
  kReleaseMs,
  kTriggerSetting,  // 0 NORMAL, 1..6 SEND A..F, 7..12 RECEIVE A..F
  kKeySelect,       // 1: the sidechain input is the key
  kEnabled,         // 0: bypassed
  kGainReductionDb,  // meters
  kInputLevelDb,
  kOutputLevelDb,
  kPortCount,
};

// Control ranges, as sorvex.ttl declares them.
constexpr float kThresholdMinDb = -70.0f, kThresholdMaxDb = 0.0f;
constexpr float kOutputMinDb = -60.0f, kOutputMaxDb = 18.0f;
constexpr float kAttackMaxMs = 50.0f;
constexpr float kReleaseMinMs = 10.0f, kReleaseMaxMs = 3000.0f;
constexpr float kMeterFloorDb = -90.0f;

class Plugin {
 public:
  // `queueDraw` may be null: the host shows no inline display.
  Plugin(double sampleRate, const LV2_Inline_Display* queueDraw = nullptr);
  void connect(uint32_t port, void* data) {
    if (port < kPortCount) ports[port] = static_cast<float*>(data);
  }
  void activate();
  void run(uint32_t frames);
  const Engine& engine() const { return sound; }

  // The inline display's picture, at most maxHeight high; on the host's GUI
  // thread, never at the same time as itself.
  LV2_Inline_Display_Image_Surface* render(uint32_t width, uint32_t maxHeight);

 private:
  bool controlsChanged() const;
  void applyControls();
  void process(uint32_t frames);
  void writeMeters(uint32_t frames, float outputPeak);
  void updateMeters();
  void updatePicture(uint32_t frames, float inputDb, float reductionDb);

  Engine sound;
  float* ports[kPortCount] = {};
  // The control values last passed on, to see changes.
  float applied[kPortCount];
  // The normalized Output asked for (the engine holds the one in use); the
  // inline display draws the curve with it.
  Relaxed<float> outputTarget;
  bool enabled = true;      // as the audio is now
  bool wantEnabled = true;  // as the bypass control asks
  bool started = false;     // the first run applies every control at once
  bool keySelected = false;
  uint32_t framesSinceMeters = 0;
  float heldPeak = 0.0f;

  // What the inline display shows, published by run for render.
  struct Shown {
    Relaxed<float> inputDb{kMeterFloorDb};
    Relaxed<float> reductionDb{0.0f};
    Relaxed<float> reductionHoldDb{0.0f};
  } shown;
  // The redraw requests: at most one per drawInterval frames, and only when
  // a shown value moved visibly since the last one.
  const LV2_Inline_Display* queueDraw;
  uint32_t drawInterval;
  uint32_t framesSinceDraw = 0;
  uint32_t holdFrames = 0;  // how long the reduction hold has stood
  float holdDb = 0.0f;
  bool pictureChanged = true;  // the curve's settings changed
  float drawnInputDb = NAN, drawnReductionDb = NAN, drawnHoldDb = NAN;
  InlinePicture picture;
};

}  // namespace lv2
