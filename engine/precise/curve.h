// The precise curve as the audio loop evaluates it: log2 of the detector's
// level and 2 to the gain's power as polynomials on the float's bits, four
// samples at a time or one, with the same operations in the same order either
// way, so a sample gets the same bits whichever path it takes. Inline, so
// that the signal path can interleave it with its serial work.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/precise/law.h"
#include "engine/base/inline.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define SORVEX_PRECISE_SSE 1
#include <emmintrin.h>
#endif

namespace precise {

constexpr float kHighestExponent = 127.0f;

// log2(1 + t) = t + t (1 - t) r(t) on [0, 1): exact at both ends, so the
// logarithm is continuous and monotone across octaves; within 2e-5 octaves.
constexpr float kLog0 = 0.441740303f, kLog1 = -0.266029877f, kLog2 = 0.146314338f, kLog3 = -0.0440046897f;
// 2^f = 1 + f + f (1 - f) r(f) on [0, 1), the same way; within 3e-7 relative.
constexpr float kExp0 = -0.306846411f, kExp1 = -0.0667022217f, kExp2 = -0.0108436539f, kExp3 = -0.00189521152f;

inline float fastLog2(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const auto exponent = static_cast<float>(static_cast<int32_t>((bits >> 23) & 0xFF) - 127);
  bits = (bits & 0x007FFFFFu) | 0x3F800000u;
  float m;
  std::memcpy(&m, &bits, sizeof m);
  const float t = m - 1.0f;
  return exponent + (t + t * (1.0f - t) * (kLog0 + t * (kLog1 + t * (kLog2 + t * kLog3))));
}

inline float fastExp2(float x) {
  if (!(x >= kLowestExponent)) return 0.0f;  // and not a number
  if (x > kHighestExponent) x = kHighestExponent;
  const auto whole = static_cast<float>(static_cast<int32_t>(x) - (static_cast<float>(static_cast<int32_t>(x)) > x ? 1 : 0));
  const float f = x - whole;
  const float p = 1.0f + f + f * (1.0f - f) * (kExp0 + f * (kExp1 + f * (kExp2 + f * kExp3)));
  uint32_t bits;
  std::memcpy(&bits, &p, sizeof bits);
  bits += static_cast<uint32_t>(static_cast<int32_t>(whole)) << 23;
  float result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

// Target gains from detector levels for one law: powers, or with
// `amplitudes` magnitudes (log2 doubled, exactly).
class CurveKernel {
 public:
  // With `logarithmic`, the gains come out as log2 of the gain, no lower
  // than the law's floor.
  CurveKernel(const Law& law, bool amplitudes, bool logarithmic = false)
      : law(law), toPower(amplitudes ? 2.0f : 1.0f), knee(law.kneeHalf > 0.0f), expands(law.below != 0.0f),
        logarithmic(logarithmic), quarter(knee ? 1.0f / (4.0f * law.kneeHalf) : 0.0f) {
    // Below the knee's foot a compressor's gain is exactly one. The bound
    // sits a thousandth of an octave under it, far more than the errors of
    // the logarithm and of the power of two, so that no level below it
    // would have come out otherwise.
    const float foot = (law.thresholdLog2 - law.kneeHalf) / toPower - 1e-3f;
    if (!expands && foot > -125.0f) quiet = fastExp2(foot);
  }

  float one(float level) const {
    // The vector lanes' operations: max and min as the instructions do them.
    auto larger = [](float a, float b) { return a > b ? a : b; };
    auto smaller = [](float a, float b) { return a < b ? a : b; };
    const float y = fastLog2(level) * toPower - law.thresholdLog2;
    // Within the knee the parabola lies above y and touches it at the knee's
    // top; past the top it stays at that height, below y: the larger of the
    // two is the curve.
    float soft = larger(y, 0.0f);
    if (knee) {
      const float t = smaller(larger(y + law.kneeHalf, 0.0f), 2.0f * law.kneeHalf);
      soft = larger(y, (t * t) * quarter);
    }
    float x = law.above * soft;
    if (expands) x = x + larger(law.below * (y - soft), law.rangeLog2);
    return logarithmic ? larger(x, law.floorLog2) : fastExp2(x);
  }

#if defined(SORVEX_PRECISE_SSE)
  void four(const float* levels, float* gains) const { four(_mm_loadu_ps(levels), gains); }
  // Four levels just computed, from registers: a vector load of four scalar
  // stores would wait for them to reach the cache.
  void four(float a, float b, float c, float d, float* gains) const { four(_mm_setr_ps(a, b, c, d), gains); }
  void four(__m128 levels, float* gains) const { many<1>(&levels, gains); }
  // `kVectors` vectors of levels, their operations interleaved: one vector's
  // chain of dependent operations is long, and the processor overlaps
  // independent ones only as far as it sees ahead.
  template <int kVectors>
  SORVEX_INLINE void many(const __m128* levels, float* gains) const {
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    __m128 y[kVectors] = {}, x[kVectors] = {};
    for (int v = 0; v < kVectors; ++v) {
      // log2: the exponent, and the polynomial in the mantissa.
      const __m128i bits = _mm_castps_si128(levels[v]);
      const __m128 exponent = _mm_cvtepi32_ps(
          _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF)), _mm_set1_epi32(127)));
      const __m128 t = _mm_sub_ps(
          _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000))),
          one);
      __m128 r = _mm_add_ps(_mm_set1_ps(kLog2), _mm_mul_ps(t, _mm_set1_ps(kLog3)));
      r = _mm_add_ps(_mm_set1_ps(kLog1), _mm_mul_ps(t, r));
      r = _mm_add_ps(_mm_set1_ps(kLog0), _mm_mul_ps(t, r));
      const __m128 log2 = _mm_add_ps(exponent, _mm_add_ps(t, _mm_mul_ps(_mm_mul_ps(t, _mm_sub_ps(one, t)), r)));
      // The curve, in log2 of the gain.
      y[v] = _mm_sub_ps(_mm_mul_ps(log2, _mm_set1_ps(toPower)), _mm_set1_ps(law.thresholdLog2));
    }
    for (int v = 0; v < kVectors; ++v) {
      __m128 soft = _mm_max_ps(y[v], zero);
      if (knee) {
        const __m128 half = _mm_set1_ps(law.kneeHalf);
        const __m128 inKnee =
            _mm_min_ps(_mm_max_ps(_mm_add_ps(y[v], half), zero), _mm_set1_ps(2.0f * law.kneeHalf));
        soft = _mm_max_ps(y[v], _mm_mul_ps(_mm_mul_ps(inKnee, inKnee), _mm_set1_ps(quarter)));
      }
      x[v] = _mm_mul_ps(_mm_set1_ps(law.above), soft);
      if (expands)
        x[v] = _mm_add_ps(x[v], _mm_max_ps(_mm_mul_ps(_mm_set1_ps(law.below), _mm_sub_ps(y[v], soft)),
                                           _mm_set1_ps(law.rangeLog2)));
    }
    for (int v = 0; v < kVectors; ++v)
      _mm_storeu_ps(gains + 4 * v, logarithmic ? _mm_max_ps(x[v], _mm_set1_ps(law.floorLog2)) : exp2(x[v]));
  }
  // 2^x: the whole part into the exponent, the polynomial in the rest; zero
  // below the lowest normal power. The same operations as fastExp2.
  static __m128 exp2(__m128 x) {
    const __m128 one = _mm_set1_ps(1.0f), lowest = _mm_set1_ps(kLowestExponent);
    const __m128 audible = _mm_cmpge_ps(x, lowest);
    const __m128 within = _mm_min_ps(_mm_max_ps(x, lowest), _mm_set1_ps(kHighestExponent));
    __m128i whole = _mm_cvttps_epi32(within);
    // Truncation rounds negative values up: one less where it did.
    const __m128 roundedUp = _mm_cmpgt_ps(_mm_cvtepi32_ps(whole), within);
    whole = _mm_add_epi32(whole, _mm_castps_si128(roundedUp));  // the mask is -1 where true
    const __m128 f = _mm_sub_ps(within, _mm_cvtepi32_ps(whole));
    __m128 q = _mm_add_ps(_mm_set1_ps(kExp2), _mm_mul_ps(f, _mm_set1_ps(kExp3)));
    q = _mm_add_ps(_mm_set1_ps(kExp1), _mm_mul_ps(f, q));
    q = _mm_add_ps(_mm_set1_ps(kExp0), _mm_mul_ps(f, q));
    const __m128 p = _mm_add_ps(_mm_add_ps(one, f), _mm_mul_ps(_mm_mul_ps(f, _mm_sub_ps(one, f)), q));
    const __m128 scaled = _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(p), _mm_slli_epi32(whole, 23)));
    return _mm_and_ps(scaled, audible);
  }
#else
  void four(const float* levels, float* gains) const {
    for (int k = 0; k < 4; ++k) gains[k] = one(levels[k]);
  }
  void four(float a, float b, float c, float d, float* gains) const {
    const float levels[4] = {a, b, c, d};
    four(levels, gains);
  }
#endif

  void run(const float* levels, float* gains, int32_t count) const {
    int32_t i = 0;
#if defined(SORVEX_PRECISE_SSE)
    // Whether every lane of the first `vectors` is quiet (its magnitude:
    // the logarithm ignores the sign); if so, their gains are ones.
    auto passedOver = [this](const __m128* lanes, int vectors, float* out) {
      const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)), bound = _mm_set1_ps(quiet);
      __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
      for (int v = 0; v < vectors; ++v) all = _mm_and_ps(all, _mm_cmple_ps(_mm_and_ps(lanes[v], magnitude), bound));
      if (_mm_movemask_ps(all) != 0xF) return false;
      for (int v = 0; v < vectors; ++v) _mm_storeu_ps(out + 4 * v, _mm_set1_ps(logarithmic ? 0.0f : 1.0f));
      return true;
    };
    for (; i + 16 <= count; i += 16) {
      const __m128 lanes[4] = {_mm_loadu_ps(levels + i), _mm_loadu_ps(levels + i + 4), _mm_loadu_ps(levels + i + 8),
                               _mm_loadu_ps(levels + i + 12)};
      const bool firstQuiet = passedOver(lanes, 2, gains + i), secondQuiet = passedOver(lanes + 2, 2, gains + i + 8);
      if (!firstQuiet && !secondQuiet) {
        many<4>(lanes, gains + i);
      } else if (!firstQuiet) {
        many<2>(lanes, gains + i);
      } else if (!secondQuiet) {
        many<2>(lanes + 2, gains + i + 8);
      }
    }
    for (; i + 8 <= count; i += 8) {
      const __m128 lanes[2] = {_mm_loadu_ps(levels + i), _mm_loadu_ps(levels + i + 4)};
      if (!passedOver(lanes, 2, gains + i)) many<2>(lanes, gains + i);
    }
#endif
    for (; i + 4 <= count; i += 4) four(levels + i, gains + i);
    for (; i < count; ++i) gains[i] = one(levels[i]);
  }

 private:
  Law law;
  float toPower;
  bool knee;
  // Whether the curve falls below the threshold. A compressor's does not,
  // and skips that term, which adds a zero to it: the logarithm reads any
  // bit pattern as a number, so y is never one that a zero would change.
  bool expands;
  bool logarithmic;
  float quarter;
  // The loudest level whose gain is surely one; not a number, which no
  // level lies below, when the curve has no such floor.
  float quiet = NAN;
};

// The law only ever takes gain away: whatever its state, no gain it applies
// is above one (log2 0). Output's make-up comes after it.
constexpr float kCeilingLog2 = 0.0f;

// A gain from its log2: 2^x, at most the ceiling, and zero below `muteBelow`.
inline float gainOf(float log2Gain, float muteBelow) {
  return log2Gain >= muteBelow ? fastExp2(std::min(log2Gain, kCeilingLog2)) : 0.0f;
}

// Gains from their log2 in place, as gainOf.
inline void powersOfTwo(float* gains, int32_t n, float muteBelow) {
  int32_t i = 0;
#if defined(SORVEX_PRECISE_SSE)
  const __m128 mute = _mm_set1_ps(muteBelow), ceiling = _mm_set1_ps(kCeilingLog2);
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(gains + i);
    _mm_storeu_ps(gains + i, _mm_and_ps(CurveKernel::exp2(_mm_min_ps(x, ceiling)), _mm_cmpge_ps(x, mute)));
  }
#endif
  for (; i < n; ++i) gains[i] = gainOf(gains[i], muteBelow);
}

}  // namespace precise
