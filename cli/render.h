// Rendering audio through plug-in instances, and measuring what they did.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/audio_file.h"
#include "cli/plugin_host.h"

namespace cli {

// Parameter settings in the order they are applied: a program first, then
// normalized values by index.
struct Settings {
  std::optional<int32_t> program;
  std::vector<std::pair<int32_t, float>> values;
  void applyTo(PluginInstance& instance) const;
};

// Trigger values that put an instance on channel A.
constexpr float kSendOnA = 0.01f;
constexpr float kReceiveOnA = 0.5f;
constexpr int32_t kTriggerParameter = 5;

// Processes `input` through `instance` (set up for its rate and block size,
// resumed) in blocks of `blockSize` into `output` (the input's length). With a
// key, a second instance sends the key on the trigger bus before the first
// one, which receives it, processes each block. `progress` is told the
// fraction done after each block.
void render(PluginInstance& instance, const StereoAudio& input, StereoAudio& output, int32_t blockSize,
            PluginInstance* keySender = nullptr, const StereoAudio* key = nullptr,
            const std::function<void(double)>& progress = {});

// An output like `input`: same rate, channels and format, silent.
StereoAudio silentLike(const StereoAudio& input);

// Level of a signal over short windows, and what the render made of it.
struct LevelTrack {
  double windowSeconds = 0.01;
  std::vector<double> inputDb, outputDb, gainDb;  // gainDb: NaN where the input is silent
};
LevelTrack trackLevels(const StereoAudio& input, const StereoAudio& output);

struct Summary {
  double seconds = 0, inputPeakDb = 0, inputRmsDb = 0, outputPeakDb = 0, outputRmsDb = 0;
  double largestGainChangeDb = 0;
};
Summary summarize(const StereoAudio& input, const StereoAudio& output, const LevelTrack& track);

double toDecibels(double amplitude);

}  // namespace cli
