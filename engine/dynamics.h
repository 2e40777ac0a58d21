// Sorvex as every edition but the VST record runs it: the engine behind the
// table of controls, with what each format would otherwise write again.
// Controls are set in their own units (see controls.h); Output changes ramp
// and the bypass fades over fixed times, whatever the host's block size;
// the meters follow with one ballistics. The editions only translate their
// format's calls into these.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/controls/controls.h"
#include "engine/engine.h"
#include "engine/levels.h"
#include "engine/base/relaxed.h"
#include "engine/bus/trigger_bus.h"

class Dynamics {
 public:
  // Output changes ramp over this time, linearly in gain; the bypass
  // crossfades over this one.
  static constexpr double kOutputRampSeconds = 0.02;
  static constexpr double kBypassFadeSeconds = 0.01;
  // The meters are refreshed every this many frames (hosts show them a few
  // dozen times a second); the output peak holds in between.
  static constexpr uint32_t kMeterFrames = 256;

  Dynamics(triggerbus::Bus& bus, double sampleRate);

  // An engine for a render of a whole stream, as the tool and the Python
  // module make it: the precise law at `sampleRate`, or the classic law
  // brought up exactly as the VST edition is (made at 44.1 kHz with its
  // default program, then told the rate), so that it gives that edition's
  // bits for the same values.
  static std::unique_ptr<Dynamics> forRender(triggerbus::Bus& bus, double sampleRate, GainLaw law);

  // The precise law's options, and the static curve, of controls in their
  // units (every control's value, in the table's order).
  static precise::Options optionsOf(const double* values);
  static StaticCurve curveOf(const double* values);

  // A control's value in its units, bounded to its range; not a number is
  // ignored. Meters cannot be set. Until the first block every value applies
  // at once; afterwards Output ramps and Enabled fades.
  void set(controls::Id id, double value);
  // The value set last (for a meter: its last reading).
  double get(controls::Id id) const;
  // A value of the VST record's own parameters (0..1), for callers that
  // speak them; unbounded, as the record takes it.
  void setRecordParameter(int32_t index, float value);
  // A host's rate as the VST record takes it: times set from now on use it,
  // those set before keep the rate they were derived at.
  void followRecordRate(float rate);

  // Back to silence, as if no audio had run: detector, gain, delay lines;
  // the settings stay. No allocation.
  void reset();

  // One block: the outputs are replaced (they may be the inputs). `key` is
  // the sidechain (either channel may be null), used when Key asks for it.
  // Returns whether the meters were refreshed in this block.
  bool process(const float* const* inputs, float* const* outputs, uint32_t frames, const float* const* key = nullptr);

  struct Meters {
    float gainReductionDb = 0.0f;  // 0 or below
    float inputDb = levels::kFloorDb;   // what the detector measures
    float outputDb = levels::kFloorDb;  // the output's peak since the last refresh
    uint32_t frames = 0;                // covered by this refresh
  };
  const Meters& meters() const { return shown; }

  // The Output asked for (normalized, as the engine takes it): what a
  // picture of the curve shows while the sound still ramps toward it.
  float outputTarget() const { return targetOutput; }
  const Engine& engine() const { return sound; }

 private:
  void processRamped(const float* const* inputs, float* const* outputs, uint32_t frames, const float* const* key);
  void bypassed(const float* const* inputs, float* const* outputs, uint32_t frames, const float* const* key);
  void countForMeters(uint32_t frames, float outputPeak);
  void refreshMeters();

  void setOptions();

  Engine sound;
  double values[controls::kCount];
  bool started = false;  // a block has run
  bool keySelected = false;

  // The Output ramp: the gain in use moves from `rampFrom` to the target's
  // gain over rampFrames; the engine runs at unity meanwhile.
  Relaxed<float> targetOutput;
  float rampFrom = 1.0f, rampTo = 1.0f;
  uint32_t rampFrames, rampDone = 0;
  bool ramping = false;
  // The bypass: the wet share moves toward 1 (enabled) or 0 by fadeStep a frame.
  float wet = 1.0f, wetTarget = 1.0f, fadeStep;

  uint32_t framesSinceMeters = 0;
  float heldPeak = 0.0f;
  Meters shown;

  // The dry signal delayed as the engine delays the wet one (its lookahead),
  // so that the bypass and its fade keep the timing the host compensates
  // for: a ring, fed while there is a latency.
  void feedDry(const float* const* inputs, uint32_t frames);
  void delayDry(const float* const* piece, float* const* late, uint32_t frames, uint32_t latency);
  std::vector<float> dryLine[2];
  uint32_t dryAt = 0;  // where the next sample goes
};
