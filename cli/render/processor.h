// What a render runs a stereo stream through: Sorvex's engine itself, with a
// trigger bus of its own, or a VST plug-in hosted through its record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/render/render.h"
#include "display/picture.h"
#include "engine/controls/controls.h"

namespace cli {

// A setting as the processor shows it.
struct ParameterText {
  std::string name, display, label;
  float value;
};

class Processor {
 public:
  virtual ~Processor() = default;
  // One block; with a key (both channels), the key drives the gain.
  virtual void process(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
                       const float* keyL = nullptr, const float* keyR = nullptr) = 0;
  // What processes: the plug-in's path, or Sorvex's engine.
  virtual std::string name() const = 0;
  virtual std::vector<ParameterText> settingsShown() = 0;
  // Sorvex's static curve for its settings; nothing for another plug-in.
  virtual std::optional<display::Scene> curve() = 0;
  // Where the settings will not do what their texts suggest.
  virtual std::optional<std::string> settingsWarning() = 0;
  // Frames the output lags the input by.
  virtual int32_t latency() { return 0; }
  // The static gain after the dynamics (Sorvex's Output, dB), where known.
  virtual std::optional<double> outputGainDb() { return std::nullopt; }
};

// Sorvex's engine at `sampleRate`, set as the settings say (normalized
// values of its six parameters, a program first). With the classic law it
// renders exactly as its VST edition does. Throws UsageError for settings it
// does not have.
// The everyday controls (knee, mix, ...) by the table's id, in their units,
// need the precise law, as does a factory preset (`preset`, an index of the
// engine's presets), which the settings and the everyday controls then
// change.
std::unique_ptr<Processor> sorvexProcessor(const Settings& settings, float sampleRate,
                                           GainLaw law = GainLaw::kPrecise,
                                           const std::vector<std::pair<controls::Id, double>>& everyday = {},
                                           std::optional<size_t> preset = std::nullopt);

// A hosted plug-in brought up as hosts do (see StereoProcessor); a key, when
// asked for, reaches Sorvex's VST edition over its trigger bus and no other
// plug-in. Throws UsageError for settings or a key it cannot take.
std::unique_ptr<Processor> pluginProcessor(PluginLibrary& library, const Settings& settings, float sampleRate,
                                           int32_t block, bool stereo, bool withKey);

}  // namespace cli
