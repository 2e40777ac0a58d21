/*
 * Builds the two Processors a render can run: SorvexProcessor drives Sorvex's Dynamics engine
 * in-process with a trigger bus it owns, and PluginProcessor runs a hosted VST library through
 * StereoProcessor, adding a second sending instance when a key is asked for. Both take the same
 * command-line settings (a program, then parameters by index or name), and any they cannot take
 * becomes a UsageError. For Sorvex's own unique ID the hosted processor also draws the static
 * curve and gives warnings from the instance's normalized parameters; the engine processor reads
 * its own controls for both. The two factory functions hand these out behind the Processor
 * interface.
 */
#include "cli/render/processor.h"

#include "cli/options/options.h"
#include "cli/output/paths.h"
#include "engine/controls/controls.h"
#include "engine/controls/presets.h"
#include "engine/dynamics.h"
#include "engine/classic/parameters.h"
#include "engine/static_curve.h"
#include "engine/classic/units.h"

namespace cli {
namespace {

// The uniqueID that marks a hosted plug-in as Sorvex's VST edition; the key, curve and warning of
// PluginProcessor depend on it.
constexpr int32_t kSorvexId = fourCharCode("QRZK");
// Trigger values that put a VST instance on channel A.
constexpr float kSendOnA = 0.01f;
constexpr float kReceiveOnA = 0.5f;
// The record parameter that both the receiving main instance and the key-sending instance are set
// on.
constexpr int32_t kTriggerParameter = 5;
// The bound for --program on the engine, e.g. 32 allows 0 to 31.
constexpr int32_t kPrograms = 32;  // all of them the default settings until changed

// The warning a Sorvex setting deserves, from its normalized values.
std::optional<std::string> sorvexWarning(float threshold, float ratio, GainLaw law) {
  // A normalized threshold of 0 with a ratio that compresses (factor above 1, not expanding) is
  // warned about under either law, before the law is looked at.
  if (threshold == 0.0f && !units::expands(ratio) && units::ratioFactor(ratio) > 1.0)
    return "a threshold of -inf dB with compression turns every sound down to silence";
  // Only the classic law has the coarse low-threshold region below.
  if (law == GainLaw::kPrecise) return std::nullopt;
  if (units::thresholdDecibels(threshold) < -46.0)
    return "thresholds below about -46 dBFS are coarse: the gain curve steps in 0.005 of full scale there, "
           "and is not monotonic";
  return std::nullopt;
}

// Sorvex's engine with a trigger bus of its own: another render in the same
// process never hears it.
class SorvexProcessor : public Processor {
 public:
  SorvexProcessor(const Settings& settings, float sampleRate, GainLaw law,
                  const std::vector<std::pair<controls::Id, double>>& everyday, std::optional<size_t> preset)
      : law(law), engine(Dynamics::forRender(bus, sampleRate, law)), dynamics(*engine) {
    // Set first, so a preset or a later control can still change it.
    dynamics.set(controls::kKey, 1.0);  // a key, when the render has one, drives the gain
    if (preset) {
      // Checked inside the preset branch, so the classic law only fails when a preset is actually
      // given.
      if (law == GainLaw::kClassic) throw UsageError("--preset works with the precise curve");
      presets::apply(presets::at(*preset), [this](controls::Id id, double value) { dynamics.set(id, value); });
    }
    // Both bounds checked here, e.g. 32 or -1 are refused.
    if (settings.program && (*settings.program < 0 || *settings.program >= kPrograms))
      throw UsageError("--program is out of range: the plug-in has programs 0 to " + std::to_string(kPrograms - 1));
    // Every program holds the default settings, so choosing any program applies a default
    // ParameterSet, after the preset and before the --set values.
    if (settings.program) apply(ParameterSet{});
    // Values go in the order given, so a parameter set twice keeps the last value.
    for (const Setting& setting : settings.values) dynamics.setRecordParameter(indexOf(setting), setting.value);
    // The error names only the first everyday control given.
    if (!everyday.empty() && law == GainLaw::kClassic)
      throw UsageError(std::string("--") + controls::describe(everyday.front().first).symbol +
                       " works with the precise curve; the classic one has the VST edition's six parameters");
    // Applied last, so everyday controls override the preset and the record parameters.
    for (const auto& [id, value] : everyday) dynamics.set(id, value);
  }

  // The engine's latency control, truncated to whole frames.
  int32_t latency() override { return static_cast<int32_t>(dynamics.get(controls::kLatency)); }
  std::optional<double> outputGainDb() override { return dynamics.get(controls::kOutput); }

  void process(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, const float* keyL,
               const float* keyR) override {
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    const float* key[2] = {keyL, keyR};
    // The key reaches the engine only when both its channels are given; otherwise the engine gets
    // null and runs on the input.
    dynamics.process(in, out, static_cast<uint32_t>(frames), keyL && keyR ? key : nullptr);
  }

  std::string name() const override {
    return law == GainLaw::kClassic ? "Sorvex's engine, classic curve" : "Sorvex's engine, precise curve";
  }

  std::vector<ParameterText> settingsShown() override {
    std::vector<ParameterText> texts;
    std::vector<controls::Id> shown = {controls::kThreshold, controls::kRatio,   controls::kOutput,
                                       controls::kAttack,    controls::kRelease, controls::kTrigger};
    // The classic law shows the six record parameters; the precise one adds eight more controls.
    if (law == GainLaw::kPrecise)
      shown.insert(shown.end(), {controls::kKnee, controls::kMix, controls::kHighPass, controls::kLookahead,
                                 controls::kRange, controls::kHold, controls::kLink, controls::kDetector});
    for (controls::Id id : shown) {
      char text[32];
      const double value = dynamics.get(id);
      // Each value is formatted by the control table into at most 32 characters.
      controls::format(id, value, text, sizeof text);
      texts.push_back({controls::describe(id).name, text, "", static_cast<float>(value)});
    }
    return texts;
  }

  // The curve the sound follows: knee, range and mix included.
  std::optional<display::Scene> curve() override {
    // A snapshot of every control, with kCurve overwritten to match the law (1.0 classic, 0.0
    // precise) so the curve drawn follows the law this render uses.
    double values[controls::kCount];
    for (uint32_t i = 0; i < controls::kCount; ++i) values[i] = dynamics.get(static_cast<controls::Id>(i));
    values[controls::kCurve] = law == GainLaw::kClassic ? 1.0 : 0.0;
    return display::sceneOf(Dynamics::curveOf(values));
  }

  std::optional<std::string> settingsWarning() override {
    // The warning is judged on the engine's normalized record values, not on the controls in their
    // units.
    return sorvexWarning(dynamics.engine().parameter(kThreshold), dynamics.engine().parameter(kRatio), law);
  }

 private:
  void apply(const ParameterSet& values) {
    // Parameters reach the engine through the record interface, in the order applyInOrder gives.
    applyInOrder(values, [this](int32_t index, float value) { dynamics.setRecordParameter(index, value); });
  }

  // A parameter by index, or by its name or symbol in the table of controls.
  static int32_t indexOf(const Setting& setting) {
    // An empty name means the setting is by index, which is range-checked against the six
    // parameters.
    if (setting.name.empty()) {
      if (setting.index < 0 || setting.index >= kNumParameters)
        throw UsageError("--set index is out of range: the plug-in has parameters 0 to " +
                         std::to_string(kNumParameters - 1));
      return setting.index;
    }
    // Names in index order; only the setting's name is lowercased, so "Threshold" matches and the
    // table must stay lowercase.
    const char* const names[kNumParameters] = {"threshold", "ratio", "output", "attack", "release", "trigger"};
    for (int32_t i = 0; i < kNumParameters; ++i)
      if (lowercase(setting.name) == names[i]) return i;
    throw UsageError("--set: the plug-in has no parameter named '" + setting.name + "'");
  }

  GainLaw law;
  triggerbus::Bus bus;
  std::unique_ptr<Dynamics> engine;
  Dynamics& dynamics;
};

class PluginProcessor : public Processor {
 public:
  PluginProcessor(PluginLibrary& library, const Settings& settings, float sampleRate, int32_t block, bool stereo,
                  bool withKey)
      : library(library) {
    try {
      // Building the main instance applies the settings; its SettingsError, and the sender's,
      // become a UsageError.
      main = std::make_unique<StereoProcessor>(library, settings, sampleRate, block, stereo);
      if (!withKey) return;
      // Checked on the main instance after its settings are applied; another plug-in with a key is
      // refused.
      if (main->instance().uniqueId() != kSorvexId)
        throw UsageError("--key drives Sorvex's gain; " + library.path() + " is another plug-in");
      // The main instance receives and the sender sends on channel A, so the key reaches the main
      // instance over the plug-in's trigger bus.
      main->setParameter(kTriggerParameter, kReceiveOnA);
      // The sender takes default settings and always runs as a stereo stream.
      sender = std::make_unique<StereoProcessor>(library, Settings{}, sampleRate, block, true);
      sender->setParameter(kTriggerParameter, kSendOnA);
      // Sized to the block; blocks longer than block would overrun it.
      discard.resize(static_cast<size_t>(block));
    } catch (const SettingsError& error) {
      throw UsageError(error.what());
    }
  }

  void process(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, const float* keyL,
               const float* keyR) override {
    // The sender runs first in each block, and both of its output channels are written into the
    // same discard buffer.
    if (sender && keyL && keyR) sender->process(keyL, keyR, discard.data(), discard.data(), frames);
    main->process(inL, inR, outL, outR, frames);
  }

  std::string name() const override { return "plug-in " + library.path(); }

  std::vector<ParameterText> settingsShown() override {
    PluginInstance& instance = main->instance();
    std::vector<ParameterText> texts;
    for (int32_t i = 0; i < instance.numParams(); ++i)
      texts.push_back({instance.parameterName(i), instance.parameterDisplay(i), instance.parameterLabel(i),
                       instance.parameter(i)});
    return texts;
  }

  std::optional<display::Scene> curve() override {
    PluginInstance& instance = main->instance();
    // Curve and warning read the instance's normalized parameters, and only for Sorvex's own ID.
    if (instance.uniqueId() != kSorvexId) return std::nullopt;
    return display::sceneOf(
        StaticCurve(instance.parameter(kThreshold), instance.parameter(kRatio), instance.parameter(kOutput)));
  }

  std::optional<std::string> settingsWarning() override {
    PluginInstance& instance = main->instance();
    if (instance.uniqueId() != kSorvexId) return std::nullopt;
    // Judged as the classic law, the law the VST edition renders with.
    return sorvexWarning(instance.parameter(kThreshold), instance.parameter(kRatio), GainLaw::kClassic);
  }

 private:
  PluginLibrary& library;
  std::unique_ptr<StereoProcessor> main, sender;
  std::vector<float> discard;
};

}  // namespace

std::unique_ptr<Processor> sorvexProcessor(const Settings& settings, float sampleRate, GainLaw law,
                                           const std::vector<std::pair<controls::Id, double>>& everyday,
                                           std::optional<size_t> preset) {
  return std::make_unique<SorvexProcessor>(settings, sampleRate, law, everyday, preset);
}

std::unique_ptr<Processor> pluginProcessor(PluginLibrary& library, const Settings& settings, float sampleRate,
                                           int32_t block, bool stereo, bool withKey) {
  return std::make_unique<PluginProcessor>(library, settings, sampleRate, block, stereo, withKey);
}

}  // namespace cli
