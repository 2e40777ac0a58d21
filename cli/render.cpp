/*
 * Runs plug-in instances over whole files, block by block, and measures the result. render runs
 * the optional key instance first and then the main instance on each block, writing into an output
 * that silentLike has sized to match the input. trackLevels then compares input and output over
 * short windows. summarize reduces those windows, and the whole signals, to peaks, RMS levels and
 * the largest gain change.
 */
#include "cli/render.h"

#include <algorithm>
#include <cmath>

namespace cli {

void Settings::applyTo(PluginInstance& instance) const {
  // The program is selected before the values, so the values set afterwards are the ones the
  // instance keeps.
  if (program) instance.setProgram(*program);
  for (const auto& [index, value] : values) instance.setParameter(index, value);
}

StereoAudio silentLike(const StereoAudio& input) {
  StereoAudio output;
  output.sampleRate = input.sampleRate;
  output.channels = input.channels;
  output.format = input.format;
  // Both channels are given the input's length, so render can write at any offset.
  output.left.assign(input.frames(), 0.0f);
  output.right.assign(input.frames(), 0.0f);
  return output;
}

void render(PluginInstance& instance, const StereoAudio& input, StereoAudio& output, int32_t blockSize,
            PluginInstance* keySender, const StereoAudio* key, const std::function<void(double)>& progress) {
  const size_t frames = input.frames();
  const auto block = static_cast<size_t>(blockSize);
  std::vector<float> keyL(block), keyR(block), discardL(block), discardR(block);
  for (size_t start = 0; start < frames; start += block) {
    // The last block may be short: 1000 frames in blocks of 256 end with n = 232.
    const size_t n = std::min(block, frames - start);
    if (keySender && key) {
      // A key shorter than the input is padded with silence.
      for (size_t i = 0; i < n; ++i) {
        const bool inKey = start + i < key->frames();
        keyL[i] = inKey ? key->left[start + i] : 0.0f;
        keyR[i] = inKey ? key->right[start + i] : 0.0f;
      }
      // The key sender's own output is thrown away; it runs before the main instance so that the
      // main one can receive this block's key.
      keySender->processStereo(keyL.data(), keyR.data(), discardL.data(), discardR.data(), static_cast<int32_t>(n));
    }
    instance.processStereo(input.left.data() + start, input.right.data() + start, output.left.data() + start,
                           output.right.data() + start, static_cast<int32_t>(n));
    // The fraction reaches exactly 1 after the last block; with no frames the callback is never
    // called.
    if (progress) progress(static_cast<double>(start + n) / static_cast<double>(frames));
  }
}

// Amplitude to decibels: 0.5 gives about -6.02 dB and 1 gives 0 dB.
double toDecibels(double amplitude) { return 20.0 * std::log10(amplitude); }

namespace {

// The louder channel's mean square over [start, end).
double meanSquare(const StereoAudio& audio, size_t start, size_t end) {
  double left = 0, right = 0;
  for (size_t i = start; i < end; ++i) {
    left += static_cast<double>(audio.left[i]) * audio.left[i];
    right += static_cast<double>(audio.right[i]) * audio.right[i];
  }
  // An empty range divides by 1 rather than 0, which gives 0.
  return std::max(left, right) / static_cast<double>(std::max<size_t>(end - start, 1));
}

double peak(const StereoAudio& audio) {
  float loudest = 0.0f;
  // Absolute sample values are compared, so a negative peak counts as much as a positive one.
  for (size_t i = 0; i < audio.frames(); ++i) loudest = std::max({loudest, std::fabs(audio.left[i]), std::fabs(audio.right[i])});
  return loudest;
}

}  // namespace

LevelTrack trackLevels(const StereoAudio& input, const StereoAudio& output) {
  LevelTrack track;
  // At 48000 Hz and 0.01 s a window is 480 frames. The last window may be shorter, and a window is
  // never less than one frame.
  const auto window = std::max<size_t>(1, static_cast<size_t>(input.sampleRate * track.windowSeconds));
  constexpr double kSilence = 1e-12;  // -120 dB in power
  for (size_t start = 0; start < input.frames(); start += window) {
    const size_t end = std::min(start + window, input.frames());
    const double in = meanSquare(input, start, end), out = meanSquare(output, start, end);
    track.inputDb.push_back(10.0 * std::log10(std::max(in, kSilence)));
    track.outputDb.push_back(10.0 * std::log10(std::max(out, kSilence)));
    // Gain is the power ratio in dB: an output with a quarter of the input's mean square gives
    // 10*log10(0.25), about -6.02 dB. A window with silent input has no meaningful gain, so it
    // gets NaN.
    track.gainDb.push_back(in > kSilence ? 10.0 * std::log10(std::max(out, kSilence) / in) : NAN);
  }
  return track;
}

Summary summarize(const StereoAudio& input, const StereoAudio& output, const LevelTrack& track) {
  Summary summary;
  summary.seconds = input.seconds();
  summary.inputPeakDb = toDecibels(peak(input));
  summary.outputPeakDb = toDecibels(peak(output));
  // This is the louder channel's mean square over the whole file, in dB.
  summary.inputRmsDb = 10.0 * std::log10(meanSquare(input, 0, input.frames()));
  summary.outputRmsDb = 10.0 * std::log10(meanSquare(output, 0, output.frames()));
  // The window gain furthest from 0 dB is kept with its sign, so -9 wins over +6; NaN windows are
  // skipped.
  for (double gain : track.gainDb)
    if (!std::isnan(gain) && std::fabs(gain) > std::fabs(summary.largestGainChangeDb)) summary.largestGainChangeDb = gain;
  return summary;
}

}  // namespace cli
