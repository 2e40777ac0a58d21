#include "engine/precise/envelope.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define SORVEX_ENVELOPE_SSE 1
#include <emmintrin.h>
#if defined(__GNUC__) && defined(__x86_64__)
#define SORVEX_ENVELOPE_WIDE 1
#include <immintrin.h>
#endif
#endif

namespace precise {

// The two chains are the polyphase halves of an elliptic half-band lowpass,
// shifted by a quarter of the sample rate; its poles follow from the
// transition band in closed form (theta functions as quickly converging
// series).
void designEnvelope(double sampleRate, float* coefficients) {
  constexpr double kPi = 3.14159265358979323846, kLowestHz = 20.0;
  const double rate = sampleRate > 4.0 * kLowestHz ? sampleRate : 4.0 * kLowestHz;  // any rate, finite
  const double transition = 2.0 * kLowestHz / (rate < 1e7 ? rate : 1e7);
  double k = std::tan((1.0 - 2.0 * transition) * kPi / 4.0);
  k *= k;
  const double root = std::sqrt(std::sqrt(1.0 - k * k));
  const double e = 0.5 * (1.0 - root) / (1.0 + root), e4 = e * e * e * e;
  const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
  const int order = 2 * kEnvelopeSections + 1;
  for (int i = 0; i < kEnvelopeSections; ++i) {
    const double c = i + 1;
    double numerator = 0.0, denominator = 0.0;
    for (int m = 0; m < 16; ++m) {
      const double sign = m % 2 ? -1.0 : 1.0;
      numerator += sign * std::pow(q, m * (m + 1.0)) * std::sin((2 * m + 1) * c * kPi / order);
      if (m > 0) denominator += sign * std::pow(q, static_cast<double>(m * m)) * std::cos(2 * m * c * kPi / order);
    }
    const double w = 2.0 * std::pow(q, 0.25) * numerator / (1.0 + 2.0 * denominator), w2 = w * w;
    const double x = std::sqrt((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
    coefficients[i] = static_cast<float>((1.0 - x) / (1.0 + x));
  }
}

namespace {
// 300 dB above full scale: no audio, but a sample beyond it (or one that is
// not a number) would leave the chains ringing above every level for
// seconds, or not a number for good. It reads as silence.
constexpr float kBeyondAudio = 1e15f;
}  // namespace

void Envelope::run(const float* coefficients, const float* inL, const float* inR, int32_t n, float* powerL,
                   float* powerR) {
  int32_t done = 0;
#if defined(SORVEX_ENVELOPE_WIDE)
  static const bool wide = __builtin_cpu_supports("avx");
  if (wide) done = runPairs(coefficients, inL, inR, n, powerL, powerR);
#endif
  runOnes(coefficients, inL + done, inR + done, n - done, powerL + done, powerR + done);
}

#if defined(SORVEX_ENVELOPE_WIDE)
// Two samples at a time where the processor has AVX: a section's output two
// samples back is all its recursion needs, so a sample and the next run side
// by side, their lanes the pair before as state. The same operations in the
// same order as one at a time, so the same bits. Returns the samples done
// (whole pairs).
__attribute__((target("avx"))) int32_t Envelope::runPairs(const float* coefficients, const float* inL,
                                                         const float* inR, int32_t n, float* powerL,
                                                         float* powerR) {
  constexpr int kStages = kEnvelopeSections / 2;
  constexpr int32_t kPiece = 128;
  __m256 c[kStages], xs[kStages], ys[kStages];
  for (int s = 0; s < kStages; ++s) {
    const __m128 pair = _mm_setr_ps(coefficients[2 * s], coefficients[2 * s], coefficients[2 * s + 1],
                                    coefficients[2 * s + 1]);
    c[s] = _mm256_insertf128_ps(_mm256_castps128_ps256(pair), pair, 1);
    // The pair before: two samples back in the low lanes, one in the high.
    xs[s] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(x2[s])), _mm_loadu_ps(x1[s]), 1);
    ys[s] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(y2[s])), _mm_loadu_ps(y1[s]), 1);
  }
  const __m128 bound = _mm_set1_ps(kBeyondAudio), magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m256 half = _mm256_set1_ps(0.5f);
  const int32_t whole = n & ~1;
  // Left and right interleaved, the sample before first; powers the same way.
  float lr[2 * kPiece + 2], powers[2 * kPiece];
  lr[0] = previous[0], lr[1] = previous[1];
  for (int32_t start = 0; start < whole; start += kPiece) {
    const int32_t count = std::min(kPiece, whole - start);
    for (int32_t j = 0; j < count; j += 2) {
      const __m128 left = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(inL + start + j));
      const __m128 right = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(inR + start + j));
      const __m128 both = _mm_unpacklo_ps(left, right);
      _mm_storeu_ps(lr + 2 + 2 * j, _mm_and_ps(both, _mm_cmple_ps(_mm_and_ps(both, magnitude), bound)));
    }
    for (int32_t j = 0; j < count; j += 2) {
      // Lanes: the first chain's left and right, the second's (a sample late).
      const __m256 pairs = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lr + 2 * j)),
                                                _mm_loadu_ps(lr + 2 * j + 2), 1);
      __m256 x = _mm256_permute_ps(pairs, _MM_SHUFFLE(1, 0, 3, 2));
      for (int s = 0; s < kStages; ++s) {
        const __m256 y = _mm256_sub_ps(_mm256_mul_ps(c[s], _mm256_add_ps(x, ys[s])), xs[s]);
        xs[s] = x, ys[s] = y;
        x = y;
      }
      const __m256 squares = _mm256_mul_ps(x, x);
      const __m256 sum =
          _mm256_mul_ps(_mm256_add_ps(squares, _mm256_permute_ps(squares, _MM_SHUFFLE(1, 0, 3, 2))), half);
      _mm_storeu_ps(powers + 2 * j, _mm_movelh_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1)));
    }
    for (int32_t j = 0; j < count; j += 2) {
      const __m128 four = _mm_loadu_ps(powers + 2 * j);
      _mm_storel_pi(reinterpret_cast<__m64*>(powerL + start + j), _mm_shuffle_ps(four, four, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storel_pi(reinterpret_cast<__m64*>(powerR + start + j), _mm_shuffle_ps(four, four, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    lr[0] = lr[2 * count], lr[1] = lr[2 * count + 1];
  }
  for (int s = 0; s < kStages; ++s) {
    _mm_storeu_ps(x2[s], _mm256_castps256_ps128(xs[s])), _mm_storeu_ps(x1[s], _mm256_extractf128_ps(xs[s], 1));
    _mm_storeu_ps(y2[s], _mm256_castps256_ps128(ys[s])), _mm_storeu_ps(y1[s], _mm256_extractf128_ps(ys[s], 1));
  }
  previous[0] = lr[0], previous[1] = lr[1];
  return whole;
}
#endif

void Envelope::runOnes(const float* coefficients, const float* inL, const float* inR, int32_t n, float* powerL,
                       float* powerR) {
  constexpr int kStages = kEnvelopeSections / 2;
#if defined(SORVEX_ENVELOPE_SSE)
  // The four chains side by side: lanes first left, first right, second
  // left, second right.
  __m128 c[kStages], a1[kStages], a2[kStages], b1[kStages], b2[kStages];
  for (int s = 0; s < kStages; ++s) {
    c[s] = _mm_setr_ps(coefficients[2 * s], coefficients[2 * s], coefficients[2 * s + 1], coefficients[2 * s + 1]);
    a1[s] = _mm_loadu_ps(x1[s]), a2[s] = _mm_loadu_ps(x2[s]);
    b1[s] = _mm_loadu_ps(y1[s]), b2[s] = _mm_loadu_ps(y2[s]);
  }
  float lastL = previous[0], lastR = previous[1];
  const __m128 half = _mm_set1_ps(0.5f), bound = _mm_set1_ps(kBeyondAudio);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  for (int32_t i = 0; i < n; ++i) {
    __m128 x = _mm_setr_ps(inL[i], inR[i], lastL, lastR);
    x = _mm_and_ps(x, _mm_cmple_ps(_mm_and_ps(x, magnitude), bound));  // silence beyond audio
    lastL = _mm_cvtss_f32(x), lastR = _mm_cvtss_f32(_mm_shuffle_ps(x, x, 1));
    for (int s = 0; s < kStages; ++s) {
      const __m128 y = _mm_sub_ps(_mm_mul_ps(c[s], _mm_add_ps(x, b2[s])), a2[s]);
      a2[s] = a1[s], a1[s] = x, b2[s] = b1[s], b1[s] = y;
      x = y;
    }
    const __m128 squares = _mm_mul_ps(x, x);
    const __m128 sum = _mm_mul_ps(_mm_add_ps(squares, _mm_movehl_ps(squares, squares)), half);
    _mm_store_ss(powerL + i, sum);
    _mm_store_ss(powerR + i, _mm_shuffle_ps(sum, sum, 1));
  }
  for (int s = 0; s < kStages; ++s) {
    _mm_storeu_ps(x1[s], a1[s]), _mm_storeu_ps(x2[s], a2[s]);
    _mm_storeu_ps(y1[s], b1[s]), _mm_storeu_ps(y2[s], b2[s]);
  }
  previous[0] = lastL, previous[1] = lastR;
#else
  auto audio = [](float x) { return std::fabs(x) <= kBeyondAudio ? x : 0.0f; };
  for (int32_t i = 0; i < n; ++i) {
    float x[4] = {audio(inL[i]), audio(inR[i]), previous[0], previous[1]};
    previous[0] = x[0], previous[1] = x[1];
    for (int s = 0; s < kStages; ++s)
      for (int lane = 0; lane < 4; ++lane) {
        const float y = coefficients[2 * s + lane / 2] * (x[lane] + y2[s][lane]) - x2[s][lane];
        x2[s][lane] = x1[s][lane], x1[s][lane] = x[lane], y2[s][lane] = y1[s][lane], y1[s][lane] = y;
        x[lane] = y;
      }
    powerL[i] = (x[0] * x[0] + x[2] * x[2]) * 0.5f;
    powerR[i] = (x[1] * x[1] + x[3] * x[3]) * 0.5f;
  }
#endif
}

void Envelope::reset() { *this = Envelope{}; }

}  // namespace precise
