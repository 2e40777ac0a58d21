// The precise law's signal path and its state: the detector, the gain, and
// what the everyday controls keep (the key's high-pass, the lookahead's delay
// lines, the hold, a second channel when unlinked). It allocates everything
// when it is made; a block allocates nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/precise/envelope.h"
#include "engine/base/kernels.h"
#include "engine/precise/key_filter.h"
#include "engine/precise/limiter.h"
#include "engine/precise/true_peak.h"
#include "engine/precise/law.h"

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

  // The loudest level the detector measured since the last call (a power,
  // or with the peak detector a magnitude), and from now on afresh: a meter
  // of peaks shows the peaks, not one sample's level.
  float takeLevel() {
    const float held = level;
    level = 0.0f;
    return held;
  }

  // A straight-line fade out of what was, over `length` samples, counted
  // down chunk by chunk.
  struct Fade {
    int32_t left = 0, length = 1;
    void start(int32_t samples) { left = length = samples; }
    bool active() const { return left > 0; }
    // What was's share at sample i of this chunk (none once it is over).
    float old(int32_t i) const {
      return i < left ? static_cast<float>(left - i - 1) * (1.0f / static_cast<float>(length)) : 0.0f;
    }
    void pass(int32_t n) { left = left > n ? left - n : 0; }
  };

  // One detector and gain's state (the second serves when unlinked).
  struct Channel {
    float power = 0.0f;    // the RMS detector's window
    float partial = 0.0f;  // its group under way: the power so far
    int32_t phase = 0;     // and its samples (0 to 3)
    float gain = 0.0f;     // log2 of the gain
    float anchor = 0.0f;   // where the glide toward the group's target set out from
    int32_t since = 0;    // samples since then
    int32_t holding = 0;  // samples the release still waits
  };

 private:
  template <bool kAdding>
  float plain(const Law& law, const float* inL, const float* inR, const float* keyL, const float* keyR, float* outL,
              float* outR, int32_t frames, float makeup);
  template <bool kAdding>
  float everyday(const Law& law, const float* inL, const float* inR, const float* keyL, const float* keyR,
                 float* outL, float* outR, int32_t n, float makeup, float outputPeak);
  void delay(const float* inL, const float* inR, int32_t n, float* delayedL, float* delayedR);
  bool changed(const Law& law) const;
  bool gliding(const Law& law) const;
  void glideOver(const Law& law, float (*gains)[kernels::kChunk], int outputs, int32_t n, bool fromLast);
  void rebase(const Law& law, float (*gains)[kernels::kChunk], const float* inL, const float* inR, int32_t n,
              float* left, float* right);

  Channel channels[2];
  float level = 0.0f;
  KeyFilter keyFilter;
  Envelope envelope;  // the RMS detector's
  TruePeak interpolators[2];  // the true-peak detector's, for compressors

  // The lookahead: the audio's delay lines.
  static constexpr uint32_t kRing = 8192;  // more than kLongestLookahead plus a chunk
  std::vector<float> audio[2];
  Limiter limiter;
  bool limiting = false;  // the limiter ran last chunk
  uint32_t written = 0;  // samples through the delay lines
  int32_t delayInUse = 0;
  int32_t fadeFromLag = 0;  // a lookahead's change crossfades from this lag
  Fade delayFade;

  // Control changes, glided over.
  Law lastLaw;                   // the law the last chunk ran with
  bool started = false;          // a block ran since the reset
  bool turned = false;           // the gain came over from the other law
  float handedOver = 1.0f;       // the gain handed to the other law after the last block
  float lastGains[2] = {};       // log2 of each output channel's gain at the last sample
  float offsets[2] = {};         // log2 added to each, fading out
  float glideFrom[2] = {};       // log2 of each gain where the glide set out
  Fade gainFade;
  float wet = 1.0f;              // the mix as it glides
  float held[2] = {1.0f, 1.0f};  // the gains, mixed, a change between left/right and mid/side fades from
  bool heldMidSide = false;
  Fade matrixFade;
};

}  // namespace precise
