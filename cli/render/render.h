// Rendering audio through plug-in instances block by block, and measuring
// what they did in memory that does not grow with the length.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/render/plugin_host.h"

namespace cli {

// A setting the plug-in does not have (a program, an index or a name).
struct SettingsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One normalized value, for the parameter with this index or, when `name`
// is given, this name.
struct Setting {
  int32_t index = 0;
  float value = 0.0f;
  std::string name;
};

// Parameter settings in the order they are applied: a program first, then
// the values as given. Throws SettingsError.
struct Settings {
  std::optional<int32_t> program;
  std::vector<Setting> values;
  void applyTo(PluginInstance& instance) const;
};

// A plug-in on a stereo stream: one instance, or one per channel for a
// plug-in with one input and one output, as hosts run them.
class StereoProcessor {
 public:
  // Instances brought up as hosts do: opened, rate and block size, the
  // settings, then turned on. Throws SettingsError for settings the plug-in
  // does not have.
  StereoProcessor(PluginLibrary& library, const Settings& settings, float sampleRate, int32_t block,
                  bool stereoStream);
  void process(const float* inL, const float* inR, float* outL, float* outR, int32_t frames);
  // The (first) instance, for its texts and extra settings.
  PluginInstance& instance() { return *instances.front(); }
  void setParameter(int32_t index, float value);

 private:
  std::vector<std::unique_ptr<PluginInstance>> instances;
  std::vector<float> discard;
};

// Level of a signal over 10 ms windows, and what the render made of it,
// summarized per plot column: at most twice kColumns columns, two merged
// into one whenever they run out, so any length fits.
struct LevelTrack {
  double windowSeconds = 0.01;  // of one column
  std::vector<double> inputDb, outputDb, gainDb;  // gainDb: NaN where the input is silent
};

struct Summary {
  double seconds = 0, inputPeakDb = 0, inputRmsDb = 0, outputPeakDb = 0, outputRmsDb = 0;
  double largestGainChangeDb = 0;  // either way
  double largestReductionDb = 0;   // 0 or below
  double lowestGainDb = NAN;       // the lowest window's output against its input; NaN: all silent
};

class LevelMeter {
 public:
  static constexpr size_t kColumns = 800;
  explicit LevelMeter(int sampleRate);
  void add(const float* inL, const float* inR, const float* outL, const float* outR, size_t frames);
  // Both finish the window in progress.
  Summary summary();
  LevelTrack track();
  // Called as each window closes: its start (seconds), the louder channel's
  // RMS level in and out (dBFS), and the gain between them (dB; NaN where
  // the input is silent).
  std::function<void(double seconds, double inputDb, double outputDb, double gainDb)> onWindow;

 private:
  struct Column {
    double input = 0, output = 0;  // sums of window mean squares
    double windows = 0;
  };
  void closeWindow();

  int rate;
  size_t windowFrames;
  // The window in progress.
  double windowIn[2] = {}, windowOut[2] = {};
  size_t windowFill = 0;
  // Whole run.
  double sumIn[2] = {}, sumOut[2] = {};
  int64_t frames = 0;
  float peakIn = 0.0f, peakOut = 0.0f;
  double largestGainChangeDb = 0, largestReductionDb = 0, lowestGainDb = NAN;
  // Plot columns of `windowsPerColumn` windows each.
  std::vector<Column> columns;
  size_t windowsPerColumn = 1;
};

double toDecibels(double amplitude);

}  // namespace cli
