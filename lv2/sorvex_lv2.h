// Sorvex as an LV2 plug-in: the ports a host connects, in the units of the
// table of controls, around one Dynamics. Controls are read at the start of
// every run and passed on only when they changed. The inline display shows
// the curve, the operating point and the gain reduction: `run` publishes the
// few values it needs and asks for a redraw when one moved visibly; `render`
// draws them.
#pragma once

#include <cstdint>

#include <cairo.h>

#include "engine/controls/controls.h"
#include "engine/dynamics.h"
#include "engine/base/relaxed.h"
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

// Port indices; the symbols in sorvex.ttl follow the same order. The control
// ports follow the table of controls, in its order.
enum Port : uint32_t {
  kInLeft,
  kInRight,
  kOutLeft,
  kOutRight,
  kKeyLeft,  // sidechain, may stay unconnected
  kKeyRight,
  kFirstControl,
  kPortCount = kFirstControl + controls::kCount,
};

class Plugin {
 public:
  // `queueDraw` may be null: the host shows no inline display.
  Plugin(double sampleRate, const LV2_Inline_Display* queueDraw = nullptr);
  void connect(uint32_t port, void* data) {
    if (port < kPortCount) ports[port] = static_cast<float*>(data);
  }
  void activate();
  void run(uint32_t frames);
  const Engine& engine() const { return sound.engine(); }

  // The inline display's picture, at most maxHeight high; on the host's GUI
  // thread, never at the same time as itself.
  LV2_Inline_Display_Image_Surface* render(uint32_t width, uint32_t maxHeight);

 private:
  bool controlsChanged() const;
  void publish(controls::Id id, float value);
  void applyControls();
  void writeMeters();
  void updatePicture(const Dynamics::Meters& meters);

  Dynamics sound;
  float* ports[kPortCount] = {};
  // The control values last passed on, and the output controls last
  // written, to see changes.
  float applied[kPortCount];
  bool started = false;  // the first run passes every control on

  // What the inline display shows, published by run for render.
  struct Shown {
    Relaxed<float> inputDb{levels::kFloorDb};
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
