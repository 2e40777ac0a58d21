/*
 * Applies command-line settings to plug-in instances, runs a stereo stream through one or two
 * instances, and meters what happened. Settings::applyTo selects the program before the parameter
 * values, and StereoProcessor brings each instance up in host order (rate, block size, settings,
 * resume), doubling a one-in, one-out plug-in into one instance per channel. LevelMeter sums
 * squares and peaks over windows of fixed length across calls to add; each full window updates the
 * gain statistics, calls onWindow and is added to a plot column. Once the columns fill, they merge
 * pairwise and double in length, so memory stays bounded; summary and track first close any
 * partial window.
 */
#include "cli/render/render.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cli {

void Settings::applyTo(PluginInstance& instance) const {
  if (program) {
    // Only the upper bound is checked, against the instance's own count, e.g. 16 programs allow 0
    // to 15.
    if (*program >= instance.numPrograms())
      throw SettingsError("--program is out of range: the plug-in has programs 0 to " +
                          std::to_string(instance.numPrograms() - 1));
    instance.setProgram(*program);
  }
  for (const Setting& setting : values) {
    int32_t index = setting.index;
    // A name takes precedence over the index; it is matched case-insensitively, first match wins.
    if (!setting.name.empty()) {
      const std::optional<int32_t> named = instance.parameterNamed(setting.name);
      if (!named) throw SettingsError("--set: the plug-in has no parameter named '" + setting.name + "'");
      index = *named;
    } else if (index >= instance.numParams()) {
      throw SettingsError("--set index is out of range: the plug-in has parameters 0 to " +
                          std::to_string(instance.numParams() - 1));
    }
    // Values are set in the given order, so a later setting of the same parameter wins.
    instance.setParameter(index, setting.value);
  }
}

StereoProcessor::StereoProcessor(PluginLibrary& library, const Settings& settings, float sampleRate, int32_t block,
                                 bool stereoStream) {
  // Each instance is opened, told the rate and block size, set, then turned on, in the order VST
  // hosts use.
  auto bringUp = [&] {
    auto made = library.instantiate();
    made->setSampleRate(sampleRate);
    made->setBlockSize(block);
    settings.applyTo(*made);
    made->resume();
    return made;
  };
  instances.push_back(bringUp());
  const AEffect& record = instances.front()->record();
  // A second instance only for a stereo stream and a one-in, one-out plug-in; it gets the same
  // settings.
  if (stereoStream && record.numInputs == 1 && record.numOutputs == 1) instances.push_back(bringUp());
}

void StereoProcessor::setParameter(int32_t index, float value) {
  // Every instance gets the value, so the two channel instances stay alike.
  for (auto& made : instances) made->setParameter(index, value);
}

void StereoProcessor::process(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
  if (instances.size() == 1) {
    instances.front()->processStereo(inL, inR, outL, outR, frames);
    return;
  }
  // One instance per channel; each one's second output, if any, is dropped.
  discard.resize(static_cast<size_t>(frames));
  // Each instance gets its channel on both inputs; any second output goes into the shared discard
  // buffer.
  instances[0]->processStereo(inL, inL, outL, discard.data(), frames);
  instances[1]->processStereo(inR, inR, outR, discard.data(), frames);
}

double toDecibels(double amplitude) { return 20.0 * std::log10(amplitude); }

namespace {
// The floor keeps log10 finite and marks a window as silent input.
constexpr double kSilence = 1e-12;  // -120 dB in power
double powerDb(double meanSquare) { return 10.0 * std::log10(std::max(meanSquare, kSilence)); }
}  // namespace

// A window is 1% of the rate, at least one frame: 44100 gives 441 frames and 48000 gives 480.
LevelMeter::LevelMeter(int sampleRate)
    : rate(sampleRate), windowFrames(std::max<size_t>(1, static_cast<size_t>(sampleRate * 0.01))) {}

namespace {

// Sums of squares of four channels over a stretch, and their largest
// magnitudes.
struct Stretch {
  float squares[4] = {};
  float peakIn = 0.0f, peakOut = 0.0f;
};

// With SSE2, four frames go per step; the scalar loop takes the rest, or all frames without SSE2,
// so sums may differ slightly between builds.
Stretch measure(const float* const channels[4], size_t count) {
  Stretch stretch;
  size_t i = 0;
#if defined(__SSE2__)
  // Masking off the sign bit gives each lane's absolute value.
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 sums[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
  __m128 peakIn = _mm_setzero_ps(), peakOut = _mm_setzero_ps();
  for (; i + 4 <= count; i += 4) {
    __m128 x[4];
    for (int c = 0; c < 4; ++c) {
      x[c] = _mm_loadu_ps(channels[c] + i);
      sums[c] = _mm_add_ps(sums[c], _mm_mul_ps(x[c], x[c]));
    }
    peakIn = _mm_max_ps(peakIn, _mm_max_ps(_mm_and_ps(x[0], magnitude), _mm_and_ps(x[1], magnitude)));
    peakOut = _mm_max_ps(peakOut, _mm_max_ps(_mm_and_ps(x[2], magnitude), _mm_and_ps(x[3], magnitude)));
  }
  alignas(16) float lanes[4];
  for (int c = 0; c < 4; ++c) {
    _mm_store_ps(lanes, sums[c]);
    // Each channel's four lane sums are added into one.
    stretch.squares[c] = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  }
  _mm_store_ps(lanes, peakIn);
  stretch.peakIn = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  _mm_store_ps(lanes, peakOut);
  stretch.peakOut = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
#endif
  for (; i < count; ++i) {
    for (int c = 0; c < 4; ++c) stretch.squares[c] += channels[c][i] * channels[c][i];
    stretch.peakIn = std::max({stretch.peakIn, std::fabs(channels[0][i]), std::fabs(channels[1][i])});
    stretch.peakOut = std::max({stretch.peakOut, std::fabs(channels[2][i]), std::fabs(channels[3][i])});
  }
  return stretch;
}

}  // namespace

void LevelMeter::add(const float* inL, const float* inR, const float* outL, const float* outR, size_t count) {
  for (size_t start = 0; start < count;) {
    // Capped at the room left in the window, so no stretch crosses a window's end: with 441-frame
    // windows, 300 filled and 1000 new frames, stretches of 141, 441 and 418 follow.
    const size_t length = std::min(count - start, windowFrames - windowFill);
    const float* const channels[4] = {inL + start, inR + start, outL + start, outR + start};
    const Stretch stretch = measure(channels, length);
    peakIn = std::max(peakIn, stretch.peakIn);
    peakOut = std::max(peakOut, stretch.peakOut);
    for (int side = 0; side < 2; ++side) {
      windowIn[side] += stretch.squares[side];
      windowOut[side] += stretch.squares[2 + side];
    }
    windowFill += length;
    frames += static_cast<int64_t>(length);
    start += length;
    // Only a full window closes here; a partial one waits for the next add, summary or track.
    if (windowFill == windowFrames) closeWindow();
  }
}

// A window's level is its louder channel's mean square.
void LevelMeter::closeWindow() {
  // An empty window changes nothing, so summary followed by track does not add a window twice.
  if (windowFill == 0) return;
  // The louder channel's mean square, in and out.
  const double in = std::max(windowIn[0], windowIn[1]) / static_cast<double>(windowFill);
  const double out = std::max(windowOut[0], windowOut[1]) / static_cast<double>(windowFill);
  // No gain for a silent input: NaN is passed on, and the statistics skip the window.
  const double gain = in > kSilence ? powerDb(out) - powerDb(in) : NAN;
  if (in > kSilence) {
    // The signed gain with the largest magnitude: -6 beats +3.
    if (std::fabs(gain) > std::fabs(largestGainChangeDb)) largestGainChangeDb = gain;
    // Starts at 0, so boosts never count and the value stays 0 or below.
    largestReductionDb = std::min(largestReductionDb, gain);
    lowestGainDb = std::isnan(lowestGainDb) ? gain : std::min(lowestGainDb, gain);
  }
  if (onWindow)
    onWindow(static_cast<double>(frames - static_cast<int64_t>(windowFill)) / rate, powerDb(in), powerDb(out), gain);
  for (int side = 0; side < 2; ++side) {
    sumIn[side] += windowIn[side];
    sumOut[side] += windowOut[side];
    windowIn[side] = windowOut[side] = 0;
  }
  windowFill = 0;

  // A new column is needed only when the last has windowsPerColumn windows.
  if (columns.empty() || columns.back().windows >= static_cast<double>(windowsPerColumn)) {
    // At 1600 columns, pairs merge into 800 of twice the windows, and the sums add.
    if (columns.size() == 2 * kColumns) {
      // Full: every two columns become one of twice the length.
      for (size_t c = 0; c < kColumns; ++c) {
        const Column& a = columns[2 * c];
        const Column& b = columns[2 * c + 1];
        columns[c] = {a.input + b.input, a.output + b.output, a.windows + b.windows};
      }
      columns.resize(kColumns);
      windowsPerColumn *= 2;
    }
    // After a merge the last column is full at the new length, so a fresh column still opens.
    if (columns.empty() || columns.back().windows >= static_cast<double>(windowsPerColumn)) columns.emplace_back();
  }
  Column& column = columns.back();
  // Columns sum window mean squares, so every window weighs the same.
  column.input += in;
  column.output += out;
  column.windows += 1;
}

Summary LevelMeter::summary() {
  closeWindow();
  Summary summary;
  summary.seconds = static_cast<double>(frames) / rate;
  summary.inputPeakDb = toDecibels(peakIn);
  summary.outputPeakDb = toDecibels(peakOut);
  // Guards the division; with no frames, the sums and peaks are 0 and the levels come out as -inf
  // dB.
  const double count = static_cast<double>(std::max<int64_t>(frames, 1));
  // Run RMS of the louder channel, with no silence floor, unlike the windows.
  summary.inputRmsDb = 10.0 * std::log10(std::max(sumIn[0], sumIn[1]) / count);
  summary.outputRmsDb = 10.0 * std::log10(std::max(sumOut[0], sumOut[1]) / count);
  summary.largestGainChangeDb = largestGainChangeDb;
  summary.largestReductionDb = largestReductionDb;
  summary.lowestGainDb = lowestGainDb;
  return summary;
}

LevelTrack LevelMeter::track() {
  closeWindow();
  LevelTrack track;
  // One column's length, e.g. 441 frames times 2 windows at 44100 Hz gives 0.02 s.
  track.windowSeconds = static_cast<double>(windowFrames * windowsPerColumn) / rate;
  for (const Column& column : columns) {
    // Each column gets a window as soon as it opens, so windows is at least 1 here.
    const double in = column.input / column.windows, out = column.output / column.windows;
    track.inputDb.push_back(powerDb(in));
    track.outputDb.push_back(powerDb(out));
    track.gainDb.push_back(in > kSilence ? powerDb(out) - powerDb(in) : NAN);
  }
  return track;
}

}  // namespace cli
