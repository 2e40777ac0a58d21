#include "engine/precise_law.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/mappings.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define SORVEX_PRECISE_SSE 1
#include <emmintrin.h>
#endif

namespace precise {
namespace {

// A gate's slope below the threshold: a hair below it is already far below
// any level a float carries.
constexpr float kGateSlope = 1e4f;
// Powers of two below this give a gain of exactly zero.
constexpr float kLowestExponent = -126.0f;
constexpr float kHighestExponent = 127.0f;

// log2(1 + t) = t + t (1 - t) r(t) on [0, 1): exact at both ends, so the
// logarithm is continuous and monotone across octaves; within 2e-5 octaves.
constexpr float kLog0 = 0.441740303f, kLog1 = -0.266029877f, kLog2 = 0.146314338f, kLog3 = -0.0440046897f;
// 2^f = 1 + f + f (1 - f) r(f) on [0, 1), the same way; within 3e-7 relative.
constexpr float kExp0 = -0.306846411f, kExp1 = -0.0667022217f, kExp2 = -0.0108436539f, kExp3 = -0.00189521152f;

double timeCoefficient(double milliseconds, float sampleRate) {
  const double samples = static_cast<double>(sampleRate) * milliseconds * 0.001;
  if (!(samples > 0.0)) return 1.0;  // no time, or not a number: at once
  return -std::expm1(-1.0 / samples);
}

}  // namespace

double rmsMilliseconds(double attackMilliseconds) {
  return attackMilliseconds < 1.0 ? 1.0 : (attackMilliseconds > 10.0 ? 10.0 : attackMilliseconds);
}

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
  law.peak = attack == 0.0f;
  const double attackMs = mapping::attackMilliseconds(attack), releaseMs = mapping::releaseMilliseconds(release);
  law.rmsCoefficient = static_cast<float>(timeCoefficient(rmsMilliseconds(attackMs), sampleRate));
  // Attack smooths the falling gain when compressing and the rising gain
  // when expanding; with the peak detector a compressor's gain falls at once.
  const auto attackStep = static_cast<float>(law.peak && !expand ? 1.0 : timeCoefficient(attackMs, sampleRate));
  const auto releaseStep = static_cast<float>(timeCoefficient(releaseMs, sampleRate));
  law.fall = expand ? releaseStep : attackStep;
  law.rise = expand ? attackStep : releaseStep;
  law.releasesUp = !expand;

  auto within = [](double value, double low, double high) { return value > low ? (value < high ? value : high) : low; };
  constexpr double kDbPerLog2Power = 3.0102999566398120;  // 10 log10(2)
  law.kneeHalf = static_cast<float>(within(options.kneeDb, 0.0, 24.0) / kDbPerLog2Power / 2.0);
  const double range = within(options.rangeDb, -90.0, 0.0);
  law.rangeLog2 = range <= -90.0 ? -INFINITY : static_cast<float>(range / (2.0 * kDbPerLog2Power));
  law.wet = static_cast<float>(within(options.mixPercent, 0.0, 100.0) / 100.0);
  auto samples = [sampleRate](double ms) {
    const double n = static_cast<double>(sampleRate) * ms * 0.001;
    return n >= 1.0 ? static_cast<int32_t>(n < 1e9 ? n : 1e9) : 0;
  };
  law.lookahead = samples(within(options.lookaheadMs, 0.0, 10.0));
  if (law.lookahead > kLongestLookahead) law.lookahead = kLongestLookahead;
  law.hold = samples(within(options.holdMs, 0.0, 500.0));
  law.unlinked = options.unlinked;
  // A lookahead limiter works on peaks: it sees each one coming.
  law.limitAhead = !expand && law.above <= -0.5f && law.lookahead > 0;
  if (law.limitAhead) law.peak = true;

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
  kneeHalf = law.kneeHalf;
  rangeLog2 = law.rangeLog2;
  wet = law.wet;
  lookahead = law.lookahead;
  hold = law.hold;
  peak = law.peak;
  unlinked = law.unlinked;
  limitAhead = law.limitAhead;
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
  law.kneeHalf = kneeHalf;
  law.rangeLog2 = rangeLog2;
  law.wet = wet;
  law.lookahead = lookahead;
  law.hold = hold;
  law.peak = peak;
  law.unlinked = unlinked;
  law.limitAhead = limitAhead;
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

float fastLog2(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const auto exponent = static_cast<float>(static_cast<int32_t>((bits >> 23) & 0xFF) - 127);
  bits = (bits & 0x007FFFFFu) | 0x3F800000u;
  float m;
  std::memcpy(&m, &bits, sizeof m);
  const float t = m - 1.0f;
  return exponent + (t + t * (1.0f - t) * (kLog0 + t * (kLog1 + t * (kLog2 + t * kLog3))));
}

float fastExp2(float x) {
  if (!(x >= kLowestExponent)) return 0.0f;  // and not a number
  if (x > kHighestExponent) x = kHighestExponent;
  const float whole = std::floor(x);
  const float f = x - whole;
  const float p = 1.0f + f + f * (1.0f - f) * (kExp0 + f * (kExp1 + f * (kExp2 + f * kExp3)));
  uint32_t bits;
  std::memcpy(&bits, &p, sizeof bits);
  bits += static_cast<uint32_t>(static_cast<int32_t>(whole)) << 23;
  float result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

void targets(const Law& law, const float* levels, float* gains, int32_t count, bool amplitudes) {
  // log2 of a magnitude, doubled (exactly), is log2 of its power.
  const float toPower = amplitudes ? 2.0f : 1.0f;
  const bool knee = law.kneeHalf > 0.0f;
  const float quarter = knee ? 1.0f / (4.0f * law.kneeHalf) : 0.0f;
  // The same operations as the vector lanes, one sample at a time.
  auto larger = [](float a, float b) { return a > b ? a : b; };
  auto smaller = [](float a, float b) { return a < b ? a : b; };
  int32_t i = 0;
#if defined(SORVEX_PRECISE_SSE)
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  const __m128 threshold = _mm_set1_ps(law.thresholdLog2), above = _mm_set1_ps(law.above), below = _mm_set1_ps(law.below);
  const __m128i mantissaMask = _mm_set1_epi32(0x007FFFFF), oneBits = _mm_set1_epi32(0x3F800000);
  const __m128 lowest = _mm_set1_ps(kLowestExponent), highest = _mm_set1_ps(kHighestExponent);
  const __m128 half = _mm_set1_ps(law.kneeHalf), width = _mm_set1_ps(2.0f * law.kneeHalf);
  const __m128 quarterInverse = _mm_set1_ps(quarter), range = _mm_set1_ps(law.rangeLog2);
  for (; i + 4 <= count; i += 4) {
    // log2: the exponent, and the polynomial in the mantissa.
    const __m128i bits = _mm_castps_si128(_mm_loadu_ps(levels + i));
    const __m128 exponent =
        _mm_cvtepi32_ps(_mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF)), _mm_set1_epi32(127)));
    const __m128 t = _mm_sub_ps(_mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, mantissaMask), oneBits)), one);
    __m128 r = _mm_add_ps(_mm_set1_ps(kLog2), _mm_mul_ps(t, _mm_set1_ps(kLog3)));
    r = _mm_add_ps(_mm_set1_ps(kLog1), _mm_mul_ps(t, r));
    r = _mm_add_ps(_mm_set1_ps(kLog0), _mm_mul_ps(t, r));
    const __m128 log2 = _mm_add_ps(exponent, _mm_add_ps(t, _mm_mul_ps(_mm_mul_ps(t, _mm_sub_ps(one, t)), r)));
    // The curve, in log2 of the gain.
    const __m128 y = _mm_sub_ps(_mm_mul_ps(log2, _mm_set1_ps(toPower)), threshold);
    __m128 soft = _mm_max_ps(y, zero);
    if (knee) {
      const __m128 t = _mm_min_ps(_mm_max_ps(_mm_add_ps(y, half), zero), width);
      const __m128 beyond = _mm_cmpge_ps(y, half);
      soft = _mm_or_ps(_mm_and_ps(beyond, y), _mm_andnot_ps(beyond, _mm_mul_ps(_mm_mul_ps(t, t), quarterInverse)));
    }
    __m128 x = _mm_add_ps(_mm_mul_ps(above, soft), _mm_max_ps(_mm_mul_ps(below, _mm_sub_ps(y, soft)), range));
    // 2^x: the whole part into the exponent, the polynomial in the rest;
    // zero below the lowest normal power.
    const __m128 audible = _mm_cmpge_ps(x, lowest);
    x = _mm_min_ps(_mm_max_ps(x, lowest), highest);
    __m128i whole = _mm_cvttps_epi32(x);
    // Truncation rounds negative values up: one less where it did.
    const __m128 truncated = _mm_cvtepi32_ps(whole);
    const __m128 roundedUp = _mm_cmpgt_ps(truncated, x);
    whole = _mm_add_epi32(whole, _mm_castps_si128(roundedUp));  // the mask is -1 where true
    const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(whole));
    __m128 q = _mm_add_ps(_mm_set1_ps(kExp2), _mm_mul_ps(f, _mm_set1_ps(kExp3)));
    q = _mm_add_ps(_mm_set1_ps(kExp1), _mm_mul_ps(f, q));
    q = _mm_add_ps(_mm_set1_ps(kExp0), _mm_mul_ps(f, q));
    const __m128 p = _mm_add_ps(_mm_add_ps(one, f), _mm_mul_ps(_mm_mul_ps(f, _mm_sub_ps(one, f)), q));
    const __m128 scaled = _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(p), _mm_slli_epi32(whole, 23)));
    _mm_storeu_ps(gains + i, _mm_and_ps(scaled, audible));
  }
#endif
  for (; i < count; ++i) {
    const float y = fastLog2(levels[i]) * toPower - law.thresholdLog2;
    float soft = larger(y, 0.0f);
    if (knee) {
      const float t = smaller(larger(y + law.kneeHalf, 0.0f), 2.0f * law.kneeHalf);
      soft = y >= law.kneeHalf ? y : (t * t) * quarter;
    }
    gains[i] = fastExp2(law.above * soft + larger(law.below * (y - soft), law.rangeLog2));
  }
}

}  // namespace precise
