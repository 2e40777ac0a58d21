/*
 * Feeds each block to a libebur128 state for integrated loudness and range, and to one true-peak
 * meter per channel. It then reads the three figures back as optional values.
 */
#include "cli/audio/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace cli {

LoudnessMeter::LoudnessMeter(int channelCount, int sampleRate) : channels(channelCount), rate(sampleRate) {
  state = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                       EBUR128_MODE_I | EBUR128_MODE_LRA);
  if (!state) throw std::runtime_error("cannot measure loudness at " + std::to_string(sampleRate) + " Hz");
}

LoudnessMeter::~LoudnessMeter() {
  if (state) ebur128_destroy(&state);
}

void LoudnessMeter::add(const float* left, const float* right, size_t count) {
  // The running total, updated before the local name shadows it, is what result() checks for the
  // 3-second range.
  frames += count;
  const size_t frames = count;
  for (size_t done = 0; done < frames;) {
    // Pieces of at most 2^20 frames keep the count within the int32 the true-peak meters take.
    const auto piece = static_cast<int32_t>(std::min<size_t>(frames - done, 1 << 20));
    truePeaks[0].add(left + done, piece);
    if (channels == 2) truePeaks[1].add(right + done, piece);
    done += static_cast<size_t>(piece);
  }
  if (channels == 1) {
    ebur128_add_frames_float(state, left, frames);
    return;
  }
  // The interleave buffer grows only when a larger block arrives and is reused otherwise.
  if (capacity < frames) {
    interleaved.reset(new float[2 * frames]);
    capacity = frames;
  }
  for (size_t i = 0; i < frames; ++i) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i];
  }
  ebur128_add_frames_float(state, interleaved.get(), frames);
}

Loudness LoudnessMeter::result() const {
  Loudness loudness;
  double value = 0.0;
  // Silence makes the global loudness non-finite, which leaves the figure empty.
  if (ebur128_loudness_global(state, &value) == EBUR128_SUCCESS && std::isfinite(value))
    loudness.integratedLufs = value;
  // The range comes from 3 s windows: a shorter stream has none to compare.
  const bool ranged = frames >= 3 * static_cast<size_t>(rate) && loudness.integratedLufs;
  if (ranged && ebur128_loudness_range(state, &value) == EBUR128_SUCCESS && std::isfinite(value)) loudness.rangeLu = value;
  double peak = 0.0;
  for (int c = 0; c < channels; ++c) peak = std::max(peak, static_cast<double>(truePeaks[c].peak()));
  // A peak of 0.5 gives about -6.0 dBTP.
  if (peak > 0.0 && std::isfinite(peak)) loudness.truePeakDbtp = 20.0 * std::log10(peak);
  return loudness;
}

}  // namespace cli
