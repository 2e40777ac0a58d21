// The precise law's limiter: a gain that keeps every sample of the delayed
// audio at or below the ceiling, or with the true-peak detector the waveform
// between the samples too, whatever Attack says.
//
// Each key sample needs a gain (the ceiling over its peak, or less within a
// knee). The gain follows the least of them over a window, so that it has
// fallen in full when the sample it serves leaves the delay line; holds
// there, at least as long as half a period of a low note, so that it does
// not ride the waveform of the bass; releases with the Release time; and is
// then averaged over the Attack time (at most the lookahead). An average of
// gains that are each low enough is low enough, so the fall is as smooth as
// a straight line in gain and still arrives in time. Without a lookahead the
// fall is instant.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/precise/law.h"
#include "engine/precise/true_peak.h"

namespace precise {

class Limiter {
 public:
  Limiter();

  // The gains for `n` key samples (at most a chunk), for the audio
  // `law.lookahead` samples late: one array, or one a channel when
  // unlinked. The key is read as it is (the high-pass is for compressors).
  void run(const Law& law, const float* keyL, const float* keyR, int32_t n, float* gainsL, float* gainsR);

  // Empty detectors and lines, the gain at `gain` (so that a limiter taking
  // over from the compressor's gain starts where it was).
  void reset(float gain = 1.0f);

 private:
  struct Channel;
  void follow(const Law& law, Channel& channel, const float* required, const float* ceilings, float* gains,
              int32_t n);

  static constexpr uint32_t kRing = 8192;  // more than the longest lookahead and a chunk
  // The window's minimum is kept over blocks of this many samples.
  static constexpr uint32_t kBlock = 8;
  // The longest window with its hold (the longest lookahead and two more
  // samples, with a Hold of half a second at 768 kHz), and the blocks a run
  // of minima may hold.
  static constexpr uint32_t kLongestWindow = kLongestLookahead + 2 + 384000;
  static constexpr uint32_t kWindowBlocks = 65536;
  static_assert(kLongestWindow / kBlock + 2 <= kWindowBlocks, "a run of minima fits its ring");

  struct Channel {
    TruePeak interpolator;
    std::vector<float> required;   // each key sample's gain, for the window's delay
    std::vector<float> ceilings;   // each key sample's own ceiling, for the audio's
    std::vector<uint32_t> minimumAt;  // the window's rising minima of blocks: which, and what
    std::vector<float> minimumOf;
    uint32_t minimumFirst = 0, minimumEnd = 0;
    float blockLeast = 1.0f;  // of the block under way
    float heldLeast = 1.0f;   // of the whole blocks in the window
    // The release: the gain where the group under way set out, and the
    // group's leasts so far.
    float anchor = 1.0f;
    float groupLeasts[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<float> history;  // the released gains, for the average
    double sum = 1.0;            // of the last `averaged` of them
    int32_t averaged = 1;
  };
  Channel channels[2];
  uint32_t position = 0;  // key samples seen
};

}  // namespace precise
