#include "engine/precise/true_peak.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/base/kernels.h"

#if defined(SORVEX_SSE) && defined(__GNUC__) && defined(__x86_64__)
#define SORVEX_WIDE 1
#include <immintrin.h>
#endif

namespace precise {
namespace {

constexpr int32_t kPhases = 3;  // the points between two samples
// The interpolator's cutoff, in cycles a sample: above the Nyquist frequency,
// so that the passband is flat to 20 kHz at 44.1 kHz (within 0.1 dB).
constexpr double kCutoff = 0.5;
constexpr double kKaiserBeta = 4.0;

// The zeroth-order modified Bessel function, by its series.
double besselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 50 && term > 1e-12 * sum; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

// The coefficients of the three phases, each summing to one; tap k of phase
// p weighs the kth of the kTaps newest samples, oldest first.
struct Coefficients {
  float of[kPhases][TruePeak::kTaps];
  // Folded: phase 1's taps k and kTaps-1-k, half their sum and half their
  // difference (phase 1 is outer + skew, phase 3 outer - skew).
  float outerOf[TruePeak::kTaps / 2], skewOf[TruePeak::kTaps / 2];
#if defined(SORVEX_SSE)
  __m128 middle[TruePeak::kTaps / 2], outer[TruePeak::kTaps / 2], skew[TruePeak::kTaps / 2];  // in every lane
#endif
  // The most an output can be over its window's largest magnitude: the
  // phases' sum of magnitudes, and the raise (at most a quarter more).
  float bound = 1.0f;
  Coefficients() {
    constexpr double kPi = 3.14159265358979323846;
    constexpr double half = TruePeak::kTaps / 2.0;
    for (int p = 0; p < kPhases; ++p) {
      double sum = 0.0, taps[TruePeak::kTaps];
      for (int k = 0; k < TruePeak::kTaps; ++k) {
        // The point's distance from the sample, in samples.
        const double t = (p + 1) / 4.0 + half - 1.0 - k;
        const double a = 2.0 * kCutoff * t;
        const double sinc = a == 0.0 ? 1.0 : std::sin(kPi * a) / (kPi * a);
        const double edge = 1.0 - (t / half) * (t / half);
        taps[k] = sinc * besselI0(kKaiserBeta * std::sqrt(edge > 0.0 ? edge : 0.0));
        sum += taps[k];
      }
      double magnitudes = 0.0;
      for (int k = 0; k < TruePeak::kTaps; ++k) {
        of[p][k] = static_cast<float>(taps[k] / sum);
        magnitudes += std::fabs(taps[k] / sum);
      }
      bound = std::max(bound, static_cast<float>(1.25 * magnitudes * 1.001));
    }
    for (int k = 0; k < TruePeak::kTaps / 2; ++k) {
      const float first = of[0][k], last = of[0][TruePeak::kTaps - 1 - k];
      outerOf[k] = 0.5f * (first + last);
      skewOf[k] = 0.5f * (first - last);
#if defined(SORVEX_SSE)
      middle[k] = _mm_set1_ps(of[1][k]);
      outer[k] = _mm_set1_ps(outerOf[k]);
      skew[k] = _mm_set1_ps(skewOf[k]);
#endif
    }
  }
};
const Coefficients kCoefficients;

// A point raised by an eighth of its curvature where it bulges.
inline float raised(float point, float left, float right) {
  const float bulge = 2.0f * point - left - right;
  return point + (bulge > 0.0f ? bulge : 0.0f) * 0.125f;
}

// The three points of the output whose window starts at `window` (its
// kTaps samples from window[1]). Phase 2 is symmetric and phase 3 is phase
// 1 reversed: each pair of taps k and kTaps-1-k is folded into its sum and
// its difference first, which halves the multiplications. The vector forms
// below do the same operations lane by lane, so an output gets the same
// bits whichever works it out.
constexpr int32_t kTaps = TruePeak::kTaps;
inline void interpolateOne(const float* window, float& a, float& b, float& c) {
  float middle = 0.0f, outer = 0.0f, skew = 0.0f;
  for (int k = 0; k < kTaps / 2; ++k) {
    const float early = window[1 + k], late = window[kTaps - k];
    middle = middle + kCoefficients.of[1][k] * (early + late);
    outer = outer + kCoefficients.outerOf[k] * (early + late);
    skew = skew + kCoefficients.skewOf[k] * (early - late);
  }
  a = outer + skew;
  b = middle;
  c = outer - skew;
}

#if defined(SORVEX_SSE)
inline void interpolateFour(const float* window, float* a, float* b, float* c) {
  __m128 middle = _mm_setzero_ps(), outer = _mm_setzero_ps(), skew = _mm_setzero_ps();
  for (int k = 0; k < kTaps / 2; ++k) {
    const __m128 early = _mm_loadu_ps(window + 1 + k), late = _mm_loadu_ps(window + kTaps - k);
    const __m128 sum = _mm_add_ps(early, late), difference = _mm_sub_ps(early, late);
    middle = _mm_add_ps(middle, _mm_mul_ps(kCoefficients.middle[k], sum));
    outer = _mm_add_ps(outer, _mm_mul_ps(kCoefficients.outer[k], sum));
    skew = _mm_add_ps(skew, _mm_mul_ps(kCoefficients.skew[k], difference));
  }
  _mm_storeu_ps(a, _mm_add_ps(outer, skew));
  _mm_storeu_ps(b, middle);
  _mm_storeu_ps(c, _mm_sub_ps(outer, skew));
}
#endif

#if defined(SORVEX_WIDE)
// Eight outputs at a time where the processor has AVX (no fused
// multiply-adds: the same bits as four at a time). Returns the outputs
// done.
__attribute__((target("avx"))) int32_t interpolateEights(const float* line, const float* bounds, float floor,
                                                          int32_t n, float* a, float* b, float* c) {
  const __m256 below = _mm256_set1_ps(floor);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(bounds + i), below, _CMP_LT_OQ)) == 0xFF) continue;
    __m256 middle = _mm256_setzero_ps(), outer = _mm256_setzero_ps(), skew = _mm256_setzero_ps();
    for (int k = 0; k < kTaps / 2; ++k) {
      const __m256 early = _mm256_loadu_ps(line + i + 1 + k), late = _mm256_loadu_ps(line + i + kTaps - k);
      const __m256 sum = _mm256_add_ps(early, late), difference = _mm256_sub_ps(early, late);
      middle = _mm256_add_ps(middle, _mm256_mul_ps(_mm256_set1_ps(kCoefficients.of[1][k]), sum));
      outer = _mm256_add_ps(outer, _mm256_mul_ps(_mm256_set1_ps(kCoefficients.outerOf[k]), sum));
      skew = _mm256_add_ps(skew, _mm256_mul_ps(_mm256_set1_ps(kCoefficients.skewOf[k]), difference));
    }
    _mm256_storeu_ps(a + i, _mm256_add_ps(outer, skew));
    _mm256_storeu_ps(b + i, middle);
    _mm256_storeu_ps(c + i, _mm256_sub_ps(outer, skew));
  }
  return i;
}
#endif

// As many outputs as the widest vectors take; returns how many.
int32_t interpolateWide(const float* line, const float* bounds, float floor, int32_t n, float* a, float* b,
                        float* c) {
#if defined(SORVEX_WIDE)
  static const bool wide = __builtin_cpu_supports("avx");
  if (wide) return interpolateEights(line, bounds, floor, n, a, b, c);
#else
  (void)line, (void)bounds, (void)floor, (void)n, (void)a, (void)b, (void)c;
#endif
  return 0;
}

}  // namespace

TruePeak::TruePeak() { reset(); }

void TruePeak::reset() {
  std::fill(std::begin(line), std::end(line), 0.0f);
  lastPoint = 0.0f;
  seen = 0;
  blockPeak = recentPeak = 0.0f;
  std::fill(std::begin(recentBlocks), std::end(recentBlocks), 0.0f);
}

float TruePeak::latestSamplePeak() const {
  float peak = 0.0f;
  for (int32_t i = kTaps - kLatency - 1; i < kTaps; ++i) peak = std::max(peak, std::fabs(line[i]));
  return peak;
}

void TruePeak::run(const float* x, int32_t n, float* peaks, float floor) {
  n = std::max(0, std::min(n, kMostFrames));
  std::copy(x, x + n, line + kTaps);
  // How loud each output's window is, at most: the newest samples' block
  // (counted from the first sample seen) and the three whole blocks before
  // it. Where even the interpolator's bound over that stays under `floor`,
  // the bound stands in for the output, and the output is not worked out.
  float bounds[kMostFrames];
  for (int32_t i = 0; i < n; ++i) {
#if defined(SORVEX_SSE)
    if (seen % kBlock == 0 && i + static_cast<int32_t>(kBlock) <= n) {
      // A whole block: running maxima side by side (not-a-number counts as
      // silence, as below).
      auto runningMaximum = [](__m128 v) {
        v = _mm_and_ps(_mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))), _mm_cmpord_ps(v, v));
        v = _mm_max_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)));
        return _mm_max_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 8)));
      };
      const __m128 early = runningMaximum(_mm_loadu_ps(x + i));
      const __m128 late = _mm_max_ps(runningMaximum(_mm_loadu_ps(x + i + 4)),
                                     _mm_shuffle_ps(early, early, _MM_SHUFFLE(3, 3, 3, 3)));
      const __m128 recent = _mm_set1_ps(recentPeak), scale = _mm_set1_ps(kCoefficients.bound);
      _mm_storeu_ps(bounds + i, _mm_mul_ps(_mm_max_ps(early, recent), scale));
      _mm_storeu_ps(bounds + i + 4, _mm_mul_ps(_mm_max_ps(late, recent), scale));
      blockPeak = _mm_cvtss_f32(_mm_shuffle_ps(late, late, _MM_SHUFFLE(3, 3, 3, 3)));
      seen += kBlock - 1;
      i += static_cast<int32_t>(kBlock) - 1;
    } else
#endif
    {
      if (seen % kBlock == 0) blockPeak = 0.0f;
      blockPeak = std::max(blockPeak, std::fabs(x[i]));
      bounds[i] = std::max(blockPeak, recentPeak) * kCoefficients.bound;
    }
    if (seen % kBlock == kBlock - 1) {
      recentBlocks[(seen / kBlock) % kRecentBlocks] = blockPeak;
      recentPeak = std::max(std::max(recentBlocks[0], recentBlocks[1]), recentBlocks[2]);
    }
    ++seen;
  }
  // The three points between each output's two samples (worked out for a
  // quiet output too when its neighbours need them), then the output.
  float a[kMostFrames], b[kMostFrames], c3[kMostFrames];
  int32_t i = interpolateWide(line, bounds, floor, n, a, b, c3);
#if defined(SORVEX_SSE)
  const __m128 below = _mm_set1_ps(floor);
  for (; i + 4 <= n; i += 4) {
    if (_mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(bounds + i), below)) == 0xF) continue;
    interpolateFour(line + i, a + i, b + i, c3 + i);
  }
#endif
  for (; i < n; ++i) interpolateOne(line + i, a[i], b[i], c3[i]);

  // Output i's interval lies between the samples at line positions
  // i + kTaps/2 and i + kTaps/2 + 1: the magnitudes of both, and of the
  // three points between them; c is the third point of the output before.
  float c = lastPoint;
  i = 0;
#if defined(SORVEX_SSE)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 zero = _mm_setzero_ps(), eighth = _mm_set1_ps(0.125f);
  // The same operations as raised(), four outputs at a time.
  auto raise = [&](__m128 point, __m128 left, __m128 right) {
    const __m128 bulge = _mm_sub_ps(_mm_sub_ps(_mm_add_ps(point, point), left), right);
    return _mm_add_ps(point, _mm_mul_ps(_mm_max_ps(bulge, zero), eighth));
  };
  auto select = [](__m128 mask, __m128 ifTrue, __m128 ifFalse) {
    return _mm_or_ps(_mm_and_ps(mask, ifTrue), _mm_andnot_ps(mask, ifFalse));
  };
  for (; i + 4 <= n; i += 4) {
    const __m128 bound = _mm_loadu_ps(bounds + i);
    const __m128 quiet = _mm_cmplt_ps(bound, below);
    if (_mm_movemask_ps(quiet) == 0xF) {
      _mm_storeu_ps(peaks + i, bound);
      c = bounds[i + 3];
      continue;
    }
    const __m128 pa = _mm_and_ps(_mm_loadu_ps(a + i), magnitude), pb = _mm_and_ps(_mm_loadu_ps(b + i), magnitude);
    const __m128 pc = select(quiet, bound, _mm_and_ps(_mm_loadu_ps(c3 + i), magnitude));
    // The third points of the outputs before: the last one's, then these.
    const __m128 left = _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(pc), 4)), _mm_set_ss(c));
    const __m128 x0 = _mm_and_ps(_mm_loadu_ps(line + i + kTaps / 2), magnitude);
    const __m128 x1 = _mm_and_ps(_mm_loadu_ps(line + i + kTaps / 2 + 1), magnitude);
    const __m128 largest = _mm_max_ps(_mm_max_ps(raise(x0, left, pa), raise(pa, x0, pb)),
                                      _mm_max_ps(_mm_max_ps(raise(pb, pa, pc), raise(pc, pb, x1)), x1));
    _mm_storeu_ps(peaks + i, select(quiet, bound, largest));
    c = _mm_cvtss_f32(_mm_shuffle_ps(pc, pc, _MM_SHUFFLE(3, 3, 3, 3)));
  }
#endif
  for (; i < n; ++i) {
    if (bounds[i] < floor) {
      peaks[i] = c = bounds[i];
      continue;
    }
    const float pa = std::fabs(a[i]), pb = std::fabs(b[i]), pc = std::fabs(c3[i]);
    const float x0 = std::fabs(line[i + kTaps / 2]), x1 = std::fabs(line[i + kTaps / 2 + 1]);
    peaks[i] = std::max(std::max(raised(x0, c, pa), raised(pa, x0, pb)),
                        std::max(std::max(raised(pb, pa, pc), raised(pc, pb, x1)), x1));
    c = pc;
  }
  lastPoint = c;
  std::copy(line + n, line + n + kTaps, line);
}

void TruePeakMeter::add(const float* x, int32_t n) {
  float peaks[TruePeak::kMostFrames];
  for (int32_t start = 0; start < n; start += TruePeak::kMostFrames) {
    const int32_t count = std::min(TruePeak::kMostFrames, n - start);
    interpolator.run(x + start, count, peaks);
    for (int32_t i = 0; i < count; ++i) largest = std::max(largest, peaks[i]);
  }
}

float TruePeakMeter::peak() const { return std::max(largest, interpolator.latestSamplePeak()); }

}  // namespace precise
