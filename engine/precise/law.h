// The precise gain law: the static curve as its formula in dB for every level
// a float carries, a detector whose times are times at every sample rate, and
// the gain smoothed toward the curve in dB, so that Attack and Release are
// each the time the gain takes to cover 63 % of a step's change in dB.
//
// Levels are handled as log2 of the detector's power (mean square, or the
// square of the peak): with y the level above the threshold in those units,
// the gain is 2^(above x max(y, 0) + below x min(y, 0)) in amplitude, which
// is T + (L - T)/N above the threshold when compressing (above = -(1 - 1/N)/2,
// -1/2 for LIMIT) and T + (L - T) N below it when expanding (below =
// (N - 1)/2, a mute for GATE). The logarithm and the power of two are
// polynomials on the float's bits, four samples at a time, within 0.001 dB.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/precise/envelope.h"
#include "engine/base/relaxed.h"

namespace precise {

// What the detector measures: RMS (peaks at Attack 0, as sessions made
// before the choice existed play), each sample's peak, or the true peak
// between the samples.
enum class Detector : uint8_t { kRms, kPeak, kTruePeak };

// The controls beyond the six parameters, in their units. The defaults
// leave the law as it is without them.
struct Options {
  double kneeDb = 0.0;       // 0 to 24: a quadratic knee this wide, centred on the threshold
  double mixPercent = 100.0;  // 0 to 100 wet; the dry signal aligned with the wet one
  double highPassHz = 0.0;   // 0 (off) or 20 to 500: a 12 dB/octave high-pass on the key
  double lookaheadMs = 0.0;  // 0 to 10: the audio delayed, the key not
  double rangeDb = -90.0;    // -90 (a full mute) to 0: the most expansion takes away
  double holdMs = 0.0;       // 0 to 500: the gain waits this long before it releases
  bool unlinked = false;     // each channel its own detector and gain
  bool midSide = false;      // the mid and the side each their own detector and gain
  Detector detector = Detector::kRms;
};

// The longest lookahead in samples at any rate (10 ms at 768 kHz).
constexpr int32_t kLongestLookahead = 7680;
// A limiter holds its gain at least this long before it releases: half a
// period of a 40 Hz note, so that the gain does not follow the bass's
// waveform.
constexpr double kLimiterHoldMs = 13.0;
// The RMS detector averages the envelope's power over this time (a one-pole),
// its own time, whatever Attack says.
constexpr double kRmsWindowMs = 0.5;
// What the window and the envelope's chains add to the time a step takes
// (at 1 kHz): the RMS detector's attack and release smoothing is this much
// shorter than their labels, so that the whole takes the labelled time.
constexpr double kRmsDelayMs = 0.8;
// Control changes that would step the gain glide over this time.
constexpr double kRampMs = 20.0;

// Powers of two below this give a gain of exactly zero.
constexpr float kLowestExponent = -126.0f;

// A compressor's gain goes no lower than this in log2 (-180 dB), so that
// one absurd key sample does not cost a release from -760 dB.
constexpr float kDeepestReduction = -30.0f;

// What the signal path reads, derived from the parameters and options.
struct Law {
  float thresholdLog2 = 0.0f;  // log2 of the threshold's power
  float above = 0.0f;          // gain slope above the threshold (0 or negative)
  float below = 0.0f;          // gain slope below it (0 or positive)
  bool peak = false;           // the peak detector (Attack 0, or chosen)
  bool truePeak = false;       // with the peaks between the samples
  float rmsCoefficient = 1.0f;  // of the RMS window's one-pole, a step every four samples
  float fall = 1.0f, rise = 1.0f;  // the gain's one-pole coefficients (in log2), falling and rising
  float floorLog2 = kDeepestReduction;  // the lowest log2 gain the curve gives
  float muteBelow = kLowestExponent;  // log2 gains below this mute
  int32_t ramp = 1;            // samples a control change glides over
  float kneeHalf = 0.0f;       // half the knee's width in log2 of power; 0: a hard knee
  float rangeLog2 = -INFINITY;  // the lowest gain expansion gives, in log2; -inf: none
  float wet = 1.0f;            // the mix
  int32_t lookahead = 0;       // samples
  int32_t hold = 0;            // samples
  bool unlinked = false;       // two detectors and gains: left and right, or mid and side
  bool midSide = false;
  bool limiter = false;        // LIMIT: the ceiling held on every sample (see limiter.h)
  float ceiling = 1.0f;        // the threshold as an amplitude
  int32_t attack = 1;          // the attack in samples (the limiter's fall)
  bool releasesUp = true;      // compressing: the gain releases upward (expanding: down)
  bool highPass = false;
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;  // the key's high-pass
  float envelope[kEnvelopeSections] = {};  // the RMS detector's allpass chains

  // Whether only the detector, the curve and the mix are in play.
  bool plain() const { return !highPass && lookahead == 0 && hold == 0 && !unlinked && !limiter && !truePeak; }
};

// The law for normalized Threshold, Ratio, Attack and Release values (as the
// engine keeps them) and the options at `sampleRate`; any value gives finite
// coefficients.
Law derive(float threshold, float ratio, float attack, float release, float sampleRate, const Options& options = {});

// A law shared between the thread that sets it and the audio thread, field by
// field (relaxed, as every parameter): the audio thread loads it per chunk.
class SharedLaw {
 public:
  void store(const Law& law);
  Law load() const;

 private:
  Relaxed<float> thresholdLog2{0.0f}, above{0.0f}, below{0.0f}, rmsCoefficient{1.0f}, fall{1.0f}, rise{1.0f};
  Relaxed<float> floorLog2{kLowestExponent}, muteBelow{kLowestExponent};
  Relaxed<int32_t> ramp{1};
  Relaxed<float> envelope[kEnvelopeSections] = {};
  Relaxed<float> kneeHalf{0.0f}, rangeLog2{-INFINITY}, wet{1.0f};
  Relaxed<float> ceiling{1.0f};
  Relaxed<int32_t> lookahead{0}, hold{0}, attack{1};
  Relaxed<bool> peak{false}, truePeak{false}, unlinked{false}, midSide{false}, limiter{false}, releasesUp{true};
  Relaxed<bool> highPass{false};
  Relaxed<float> b0{1.0f}, b1{0.0f}, b2{0.0f}, a1{0.0f}, a2{0.0f};
};

// The static gain in dB at a steady detector level in dBFS, by the formula
// (-inf where a gate mutes).
double gainDb(const Law& law, double levelDb);

// Target gains for `count` detector levels: powers (mean squares), or with
// `amplitudes` magnitudes (peaks), whose squares could overflow a float.
void targets(const Law& law, const float* levels, float* gains, int32_t count, bool amplitudes);


}  // namespace precise
