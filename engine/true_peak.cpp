#include "engine/true_peak.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/kernels.h"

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
      for (int k = 0; k < TruePeak::kTaps; ++k) of[p][k] = static_cast<float>(taps[k] / sum);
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

}  // namespace

TruePeak::TruePeak() { reset(); }

void TruePeak::reset() {
  std::fill(std::begin(line), std::end(line), 0.0f);
  lastPoint = 0.0f;
}

void TruePeak::run(const float* x, int32_t n, float* peaks) {
  n = std::max(0, std::min(n, kMostFrames));
  std::copy(x, x + n, line + kTaps);
  // Output i's interval lies between the samples at line positions
  // i + kTaps/2 and i + kTaps/2 + 1: the magnitudes of both, and of the
  // three points between them.
  float before[kMostFrames + 1], a[kMostFrames], b[kMostFrames], c[kMostFrames + 1];
  c[0] = lastPoint;  // c[i + 1] is output i's third point
  int32_t i = 0;
#if defined(SORVEX_SSE)
  // Phase 2 is symmetric and phase 3 is phase 1 reversed: each pair of taps
  // k and kTaps-1-k is folded into its sum and its difference first, which
  // halves the multiplications.
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  for (; i + 4 <= n; i += 4) {
    __m128 middle = _mm_setzero_ps(), outer = _mm_setzero_ps(), skew = _mm_setzero_ps();
    for (int k = 0; k < kTaps / 2; ++k) {
      const __m128 early = _mm_loadu_ps(line + i + 1 + k), late = _mm_loadu_ps(line + i + kTaps - k);
      const __m128 sum = _mm_add_ps(early, late), difference = _mm_sub_ps(early, late);
      middle = _mm_add_ps(middle, _mm_mul_ps(kCoefficients.middle[k], sum));
      outer = _mm_add_ps(outer, _mm_mul_ps(kCoefficients.outer[k], sum));
      skew = _mm_add_ps(skew, _mm_mul_ps(kCoefficients.skew[k], difference));
    }
    _mm_storeu_ps(a + i, _mm_and_ps(_mm_add_ps(outer, skew), magnitude));
    _mm_storeu_ps(b + i, _mm_and_ps(middle, magnitude));
    _mm_storeu_ps(c + i + 1, _mm_and_ps(_mm_sub_ps(outer, skew), magnitude));
    _mm_storeu_ps(before + i, _mm_and_ps(_mm_loadu_ps(line + i + kTaps / 2), magnitude));
  }
#endif
  for (; i < n; ++i) {
    float middle = 0.0f, outer = 0.0f, skew = 0.0f;
    for (int k = 0; k < kTaps / 2; ++k) {
      const float early = line[i + 1 + k], late = line[i + kTaps - k];
      middle += kCoefficients.of[1][k] * (early + late);
      outer += kCoefficients.outerOf[k] * (early + late);
      skew += kCoefficients.skewOf[k] * (early - late);
    }
    a[i] = std::fabs(outer + skew);
    b[i] = std::fabs(middle);
    c[i + 1] = std::fabs(outer - skew);
    before[i] = std::fabs(line[i + kTaps / 2]);
  }
  before[n] = std::fabs(line[n + kTaps / 2]);
  i = 0;
#if defined(SORVEX_SSE)
  const __m128 zero = _mm_setzero_ps(), eighth = _mm_set1_ps(0.125f);
  // The same operations as raised(), four outputs at a time.
  auto raise = [&](__m128 point, __m128 left, __m128 right) {
    const __m128 bulge = _mm_sub_ps(_mm_sub_ps(_mm_add_ps(point, point), left), right);
    return _mm_add_ps(point, _mm_mul_ps(_mm_max_ps(bulge, zero), eighth));
  };
  for (; i + 4 <= n; i += 4) {
    const __m128 x0 = _mm_loadu_ps(before + i), x1 = _mm_loadu_ps(before + i + 1);
    const __m128 pa = _mm_loadu_ps(a + i), pb = _mm_loadu_ps(b + i), pc = _mm_loadu_ps(c + i + 1);
    const __m128 largest = _mm_max_ps(_mm_max_ps(raise(x0, _mm_loadu_ps(c + i), pa), raise(pa, x0, pb)),
                                      _mm_max_ps(_mm_max_ps(raise(pb, pa, pc), raise(pc, pb, x1)), x1));
    _mm_storeu_ps(peaks + i, largest);
  }
#endif
  for (; i < n; ++i) {
    const float largest = std::max(std::max(raised(before[i], c[i], a[i]), raised(a[i], before[i], b[i])),
                                   std::max(std::max(raised(b[i], a[i], c[i + 1]), raised(c[i + 1], b[i], before[i + 1])),
                                            before[i + 1]));
    peaks[i] = largest;
  }
  if (n > 0) lastPoint = c[n];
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

float TruePeakMeter::peak() const {
  // The last samples' intervals are still inside the interpolator: silence
  // after them brings them out, on a copy.
  TruePeak tail = interpolator;
  float silence[TruePeak::kLatency + 1] = {}, peaks[TruePeak::kLatency + 1];
  tail.run(silence, TruePeak::kLatency + 1, peaks);
  float result = largest;
  for (float p : peaks) result = std::max(result, p);
  return result;
}

}  // namespace precise
