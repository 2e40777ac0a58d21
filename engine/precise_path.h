// The precise law's signal path and its state: the detector, the gain, and
// what the everyday controls keep (the key's high-pass, the lookahead's delay
// lines, the hold, a second channel when unlinked). It allocates everything
// when it is made; a block allocates nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/key_filter.h"
#include "engine/limiter.h"
#include "engine/true_peak.h"
#include "engine/precise_law.h"

namespace precise {

class Path {
 public:
  Path();

  // One block of `frames` samples, replacing or added to the outputs: the
  // gain follows the key, and applies to the input (delayed by the
  // lookahead) times `makeup`. The law is loaded from `shared` once a chunk.
  // `gain` is the (first) gain, carried between the two laws. Returns the
  // largest output magnitude.
  template <bool kAdding>
  float process(const SharedLaw& shared, const float* inL, const float* inR, const float* keyL, const float* keyR,
                float* outL, float* outR, int32_t frames, float makeup, float& gain);

  // Detectors, gains, filter and delay lines back to silence.
  void reset();

  // The last level the detector measured: a power, or with the peak
  // detector a magnitude.
  float lastLevel() const { return level; }

  // One detector and gain's state (the second serves when unlinked).
  struct Channel {
    float stage1 = 0.0f, stage2 = 0.0f;  // the RMS detector's two stages
    float partial = 0.0f;                 // its group under way: the power so far
    int32_t phase = 0;                    // and its samples (0 to 3)
    float gain = 1.0f;
    float anchor = 1.0f;  // the gain the glide toward the group's target set out from
    int32_t since = 0;    // samples since then
    int32_t holding = 0;  // samples the release still waits
  };

 private:
  template <bool kAdding>
  float plain(const SharedLaw& shared, const Law& first, const float* inL, const float* inR, const float* keyL,
              const float* keyR, float* outL, float* outR, int32_t frames, float makeup);
  template <bool kAdding>
  float everyday(const Law& law, const float* inL, const float* inR, const float* keyL, const float* keyR,
                 float* outL, float* outR, int32_t n, float makeup, float outputPeak);
  void restartDelay(int32_t lookahead);
  void delay(const float* inL, const float* inR, int32_t n, float* delayedL, float* delayedR);

  Channel channels[2];
  float level = 0.0f;
  KeyFilter keyFilter;
  TruePeak interpolators[2];  // the true-peak detector's, for compressors

  // The lookahead: the audio's delay lines.
  static constexpr uint32_t kRing = 8192;  // more than kLongestLookahead plus a chunk
  std::vector<float> audio[2];
  Limiter limiter;
  bool limiting = false;  // the limiter ran last chunk
  uint32_t written = 0;  // samples through the delay lines
  int32_t delayInUse = 0;
};

}  // namespace precise
