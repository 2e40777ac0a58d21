#include "engine/precise/law.h"

#include "engine/precise/curve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/classic/mappings.h"


namespace precise {
namespace {

// A gate's slope below the threshold: a hair below it is already far below
// any level a float carries.
constexpr float kGateSlope = 1e4f;

constexpr double kTruePeakFallMs = 0.2;

double timeCoefficient(double milliseconds, float sampleRate) {
  const double samples = static_cast<double>(sampleRate) * milliseconds * 0.001;
  if (!(samples > 0.0)) return 1.0;  // no time, or not a number: at once
  return -std::expm1(-1.0 / samples);
}

}  // namespace

Law derive(float threshold, float ratio, float attack, float release, float sampleRate, const Options& options) {
  Law law;
  const double level = mapping::thresholdLevel(threshold);
  // A zero (or negative) threshold lies below every level.
  law.thresholdLog2 = level > 0.0 ? static_cast<float>(2.0 * std::log2(level)) : -1000.0f;
  if (!(law.thresholdLog2 < 1000.0f)) law.thresholdLog2 = 1000.0f;  // infinite, or not a number
  const bool expand = mapping::expands(ratio);
  const double r = ratio;
  if (expand) {
    const double n = 0.5 / r;  // 1:N; infinite (or beyond any sense) for GATE
    law.below = n < kGateSlope ? static_cast<float>((n - 1.0) / 2.0) : kGateSlope;
    if (!(law.below >= 0.0f)) law.below = 0.0f;
  } else {
    const double inverse = 1.0 - 2.0 * (r - 0.5);  // 1/N; 0 for LIMIT
    const double slope = -(1.0 - (inverse > 0.0 ? inverse : 0.0)) / 2.0;
    law.above = slope <= 0.0 ? static_cast<float>(slope) : 0.0f;
    if (!(law.above >= -0.5f)) law.above = -0.5f;
  }
  law.peak = attack == 0.0f || options.detector != Detector::kRms;
  law.truePeak = options.detector == Detector::kTruePeak;
  const double attackMs = mapping::attackMilliseconds(attack), releaseMs = mapping::releaseMilliseconds(release);
  // The detector steps once every four samples.
  law.rmsCoefficient = static_cast<float>(timeCoefficient(kRmsWindowMs, sampleRate / 4.0f));
  designEnvelope(sampleRate, law.envelope);
  // Attack smooths the falling gain when compressing and the rising gain
  // when expanding; at 0 a compressor's gain falls at once. With RMS, the
  // detector's own delay is part of the time.
  const bool limits = !expand && law.above <= -0.5f;  // the limiter works on peaks (below)
  const double detectorMs = law.peak || limits ? 0.0 : kRmsDelayMs;
  const auto attackStep = static_cast<float>(
      attack == 0.0f && !expand ? 1.0 : timeCoefficient(std::max(attackMs - detectorMs, 0.0), sampleRate));
  const auto releaseStep = static_cast<float>(timeCoefficient(std::max(releaseMs - detectorMs, 0.0), sampleRate));
  law.fall = expand ? releaseStep : attackStep;
  law.rise = expand ? attackStep : releaseStep;
  law.releasesUp = !expand;

  auto within = [](double value, double low, double high) { return value > low ? (value < high ? value : high) : low; };
  constexpr double kDbPerLog2Power = 3.0102999566398120;  // 10 log10(2)
  law.kneeHalf = static_cast<float>(within(options.kneeDb, 0.0, 24.0) / kDbPerLog2Power / 2.0);
  const double range = within(options.rangeDb, -90.0, 0.0);
  law.rangeLog2 = range <= -90.0 ? -INFINITY : static_cast<float>(range / (2.0 * kDbPerLog2Power));
  // A knee on GATE: the gain falls through the knee's width to the range
  // (a full mute: to -90 dB, and on below).
  constexpr double kMuteDb = -90.0;
  const double floorDb = law.rangeLog2 > -INFINITY ? range : kMuteDb;
  if (law.below >= kGateSlope && law.kneeHalf > 0.0f)
    law.below = static_cast<float>(-floorDb / (2.0 * kDbPerLog2Power) / law.kneeHalf);
  // The gain is smoothed in log2, no lower than the curve goes: a full mute
  // glides to a hair below -90 dB, where the gain becomes zero.
  if (expand) {
    const auto muteLog2 = static_cast<float>(kMuteDb / (2.0 * kDbPerLog2Power));
    law.floorLog2 = law.rangeLog2 > -INFINITY ? law.rangeLog2 : muteLog2 - 1.0f;
    law.muteBelow = law.rangeLog2 > -INFINITY ? kLowestExponent : muteLog2;
  }
  law.wet = static_cast<float>(within(options.mixPercent, 0.0, 100.0) / 100.0);
  auto samples = [sampleRate](double ms) {
    const double n = static_cast<double>(sampleRate) * ms * 0.001;
    return n >= 1.0 ? static_cast<int32_t>(n < 1e9 ? n : 1e9) : 0;
  };
  law.lookahead = samples(within(options.lookaheadMs, 0.0, 10.0));
  if (law.lookahead > kLongestLookahead) law.lookahead = kLongestLookahead;
  law.hold = samples(within(options.holdMs, 0.0, 500.0));
  law.ramp = std::max(1, samples(kRampMs));
  // A limiter works on peaks, whatever Attack says, and holds the ceiling
  // on each output channel: mid/side limits as linked.
  law.limiter = limits;
  law.ceiling = level > 0.0 ? static_cast<float>(level) : 0.0f;
  if (!(law.ceiling < FLT_MAX)) law.ceiling = FLT_MAX;
  law.attack = attack == 0.0f ? 1 : std::max(1, samples(attackMs));
  if (law.limiter) {
    law.peak = true;
    // A step in the gain would put peaks between the samples of its own:
    // with the true-peak detector the fall takes at least a fifth of a ms.
    if (law.truePeak) law.attack = std::max(law.attack, samples(kTruePeakFallMs));
    law.hold = std::max(law.hold, samples(kLimiterHoldMs));
  }
  law.midSide = options.midSide && !law.limiter;
  law.unlinked = options.unlinked || law.midSide;

  // The key's high-pass: a second-order Butterworth section (bilinear).
  const double hz = options.highPassHz;
  if (hz >= 20.0 && hz <= 500.0 && hz < 0.45 * sampleRate) {
    const double w = 2.0 * 3.14159265358979323846 * hz / sampleRate;
    const double alpha = std::sin(w) / std::sqrt(2.0), c = std::cos(w), a0 = 1.0 + alpha;
    law.highPass = true;
    law.b0 = static_cast<float>((1.0 + c) / 2.0 / a0);
    law.b1 = static_cast<float>(-(1.0 + c) / a0);
    law.b2 = law.b0;
    law.a1 = static_cast<float>(-2.0 * c / a0);
    law.a2 = static_cast<float>((1.0 - alpha) / a0);
  }
  return law;
}

void SharedLaw::store(const Law& law) {
  thresholdLog2 = law.thresholdLog2;
  above = law.above;
  below = law.below;
  rmsCoefficient = law.rmsCoefficient;
  fall = law.fall;
  rise = law.rise;
  floorLog2 = law.floorLog2;
  muteBelow = law.muteBelow;
  ramp = law.ramp;
  for (int i = 0; i < kEnvelopeSections; ++i) envelope[i] = law.envelope[i];
  kneeHalf = law.kneeHalf;
  rangeLog2 = law.rangeLog2;
  wet = law.wet;
  lookahead = law.lookahead;
  hold = law.hold;
  peak = law.peak;
  truePeak = law.truePeak;
  ceiling = law.ceiling;
  attack = law.attack;
  unlinked = law.unlinked;
  midSide = law.midSide;
  limiter = law.limiter;
  releasesUp = law.releasesUp;
  highPass = law.highPass;
  b0 = law.b0;
  b1 = law.b1;
  b2 = law.b2;
  a1 = law.a1;
  a2 = law.a2;
}

Law SharedLaw::load() const {
  Law law;
  law.thresholdLog2 = thresholdLog2;
  law.above = above;
  law.below = below;
  law.rmsCoefficient = rmsCoefficient;
  law.fall = fall;
  law.rise = rise;
  law.floorLog2 = floorLog2;
  law.muteBelow = muteBelow;
  law.ramp = ramp;
  for (int i = 0; i < kEnvelopeSections; ++i) law.envelope[i] = envelope[i];
  law.kneeHalf = kneeHalf;
  law.rangeLog2 = rangeLog2;
  law.wet = wet;
  law.lookahead = lookahead;
  law.hold = hold;
  law.peak = peak;
  law.truePeak = truePeak;
  law.ceiling = ceiling;
  law.attack = attack;
  law.unlinked = unlinked;
  law.midSide = midSide;
  law.limiter = limiter;
  law.releasesUp = releasesUp;
  law.highPass = highPass;
  law.b0 = b0;
  law.b1 = b1;
  law.b2 = b2;
  law.a1 = a1;
  law.a2 = a2;
  return law;
}

double gainDb(const Law& law, double levelDb) {
  const double y = levelDb / (10.0 * std::log10(2.0)) - law.thresholdLog2;
  const double h = law.kneeHalf;
  // Above the threshold's share of y: y beyond the knee, a parabola within it.
  const double soft = y >= h ? y : (y <= -h ? 0.0 : (y + h) * (y + h) / (4.0 * h));
  const double expansion = law.below * (y - soft);
  const double log2Gain = law.above * soft + (expansion > law.rangeLog2 ? expansion : law.rangeLog2);
  if (log2Gain < kLowestExponent) return -INFINITY;
  return 20.0 * std::log10(2.0) * log2Gain;
}

void targets(const Law& law, const float* levels, float* gains, int32_t count, bool amplitudes) {
  CurveKernel(law, amplitudes).run(levels, gains, count);
}

}  // namespace precise
