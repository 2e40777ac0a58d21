#include "engine/precise/key_filter.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/base/kernels.h"
#include "engine/base/inline.h"

namespace precise {

void KeyFilter::design(float b0, float a1, float a2) {
  if (b0 == gain && a1 == feedback[0] && a2 == feedback[1]) return;
  gain = b0;
  feedback[0] = a1;
  feedback[1] = a2;
  // In double, from the section's own (float) coefficients.
  const double p = a1, q = a2;
  const double impulse[4] = {1.0, -p, p * p - q, -p * (p * p - q) + q * p};
  for (int j = 0; j < 4; ++j) h[j] = static_cast<float>(impulse[j]);
  auto response = [&](double y1, double y2, float* to) {
    for (int j = 0; j < 4; ++j) {
      const double y = -p * y1 - q * y2;
      to[j] = static_cast<float>(y);
      y2 = y1;
      y1 = y;
    }
  };
  response(1.0, 0.0, fromY1);
  response(0.0, 1.0, fromY2);
}

namespace {

using Output = KeyFilter::Output;

// Whether the run writes one array, the louder channel's.
constexpr bool louderAlone(Output output) {
  return output == Output::kLouderPower || output == Output::kLouderMagnitude;
}

// What the run writes for a group's filtered samples: the samples, or the
// detector's input from them, a lane at a time or four (`Value` a float or
// a vector of four).
template <Output kOutput, typename Value>
void write(Value yL, Value yR, Value& outL, Value& outR) {
  constexpr bool kPeak = kOutput == Output::kMagnitudes || kOutput == Output::kLouderMagnitude;
  if (kOutput == Output::kSamples) {
    outL = yL, outR = yR;
  } else if (!louderAlone(kOutput)) {
    outL = kernels::detectorValue<kPeak>(yL), outR = kernels::detectorValue<kPeak>(yR);
  } else {
    outL = kernels::louder<kPeak>(kernels::detectorValue<kPeak>(yL), kernels::detectorValue<kPeak>(yR));
  }
}

// Lane `j` of a group's filtered samples `yL` and `yR`.
template <Output kOutput>
void writeLane(const float* yL, const float* yR, int j, float* outL, float* outR) {
  float l, r;
  write<kOutput>(yL[j], yR[j], l, r);
  *outL = l;
  if (!louderAlone(kOutput)) *outR = r;
}

}  // namespace

#if defined(SORVEX_SSE)
namespace {

// A whole group's filtered samples.
template <Output kOutput>
void writeGroup(__m128 yL, __m128 yR, float* outL, float* outR) {
  __m128 l, r;
  write<kOutput>(yL, yR, l, r);
  _mm_storeu_ps(outL, l);
  if (!louderAlone(kOutput)) _mm_storeu_ps(outR, r);
}

// The four-sample step in vector lanes: inputs `x` after the group `inputs`,
// `outputs` before them.
struct FourSamples {
  __m128 gain, h1, h2, h3, fromY1, fromY2;

  __m128 operator()(__m128 x, __m128 inputs, __m128 outputs) const {
    // The inputs one and two samples earlier.
    const __m128 lastAndFirst = _mm_shuffle_ps(inputs, x, _MM_SHUFFLE(0, 0, 3, 3));
    const __m128 x1 = _mm_shuffle_ps(lastAndFirst, x, _MM_SHUFFLE(2, 1, 2, 0));
    const __m128 x2 = _mm_shuffle_ps(inputs, x, _MM_SHUFFLE(1, 0, 3, 2));
    return (*this)(x, x1, x2, outputs);
  }
  // The same with the inputs one and two samples earlier at hand.
  __m128 operator()(__m128 x, __m128 x1, __m128 x2, __m128 outputs) const {
    const __m128 v = _mm_mul_ps(gain, _mm_sub_ps(_mm_sub_ps(x, x1), _mm_sub_ps(x1, x2)));
    // The recursion from rest: v convolved with the impulse response.
    auto later = [](__m128 lanes, auto shift) {
      return _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(lanes), decltype(shift)::value));
    };
    const __m128 w = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(v, _mm_mul_ps(h1, later(v, std::integral_constant<int, 4>{}))),
                   _mm_mul_ps(h2, later(v, std::integral_constant<int, 8>{}))),
        _mm_mul_ps(h3, later(v, std::integral_constant<int, 12>{})));
    // Plus the response to the two outputs before.
    const __m128 y1 = _mm_shuffle_ps(outputs, outputs, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 y2 = _mm_shuffle_ps(outputs, outputs, _MM_SHUFFLE(2, 2, 2, 2));
    return _mm_add_ps(w, _mm_add_ps(_mm_mul_ps(fromY1, y1), _mm_mul_ps(fromY2, y2)));
  }
};

}  // namespace

template <Output kOutput>
void KeyFilter::run(const float* inL, const float* inR, int32_t n, float* outL, float* outR) {
  ranSinceCheck = true;
  const FourSamples four{_mm_set1_ps(gain),  _mm_set1_ps(h[1]),    _mm_set1_ps(h[2]),
                         _mm_set1_ps(h[3]), _mm_loadu_ps(fromY1), _mm_loadu_ps(fromY2)};
  const float* in[2] = {inL, inR};
  __m128 inputs[2], outputs[2];
  for (int c = 0; c < 2; ++c) {
    inputs[c] = _mm_loadu_ps(before[c].x);
    outputs[c] = _mm_loadu_ps(before[c].y);
  }
  // A group with `count` samples so far, from `at` in the chunk, `phase`
  // samples into it: worked out again from its beginning.
  auto partGroup = [&](int32_t at, int32_t count) {
    float y[2][4];
    for (int c = 0; c < 2; ++c) {
      std::copy(in[c] + at, in[c] + at + count, pending[c] + phase);
      _mm_storeu_ps(y[c], four(_mm_loadu_ps(pending[c]), inputs[c], outputs[c]));
      if (phase + count == 4) {
        inputs[c] = _mm_loadu_ps(pending[c]);
        outputs[c] = _mm_loadu_ps(y[c]);
      }
    }
    for (int32_t j = 0; j < count; ++j) writeLane<kOutput>(y[0], y[1], phase + j, outL + at + j, outR + at + j);
    phase = (phase + count) & 3;
    if (phase == 0)
      for (auto& samples : pending) std::fill(samples, samples + 4, 0.0f);
  };
  int32_t i = 0;
  if (phase > 0) {
    i = std::min(4 - phase, n);
    partGroup(0, i);
  }
  // A whole group from `at`; `loaded`, the inputs one and two samples
  // earlier are loads rather than shuffles, for a group past this run's
  // first whose inputs are not overwritten by the outputs.
  auto whole = [&](int32_t at, bool loaded) SORVEX_INLINE_LAMBDA {
    for (int c = 0; c < 2; ++c) {
      const __m128 x = _mm_loadu_ps(in[c] + at);
      outputs[c] = loaded ? four(x, _mm_loadu_ps(in[c] + at - 1), _mm_loadu_ps(in[c] + at - 2), outputs[c])
                          : four(x, inputs[c], outputs[c]);
      inputs[c] = x;
    }
    writeGroup<kOutput>(outputs[0], outputs[1], outL + at, outR + at);
  };
  if (inL != outL && inR != outR && i + 4 <= n) {
    whole(i, false);
    for (i += 4; i + 4 <= n; i += 4) whole(i, true);
  }
  for (; i + 4 <= n; i += 4) whole(i, false);
  if (i < n) partGroup(i, n - i);
  for (int c = 0; c < 2; ++c) {
    _mm_storeu_ps(before[c].x, inputs[c]);
    _mm_storeu_ps(before[c].y, outputs[c]);
  }
}

#else

// The same operations, in the same order, one lane at a time.
template <Output kOutput>
void KeyFilter::run(const float* inL, const float* inR, int32_t n, float* outL, float* outR) {
  ranSinceCheck = true;
  const float* in[2] = {inL, inR};
  for (int32_t i = 0; i < n;) {
    const int32_t count = std::min(4 - phase, n - i);
    float y[2][4];
    for (int c = 0; c < 2; ++c) {
      std::copy(in[c] + i, in[c] + i + count, pending[c] + phase);
      const float* x = pending[c];
      const Group& last = before[c];
      const float x1[4] = {last.x[3], x[0], x[1], x[2]}, x2[4] = {last.x[2], last.x[3], x[0], x[1]};
      float v[4];
      for (int j = 0; j < 4; ++j) v[j] = gain * ((x[j] - x1[j]) - (x1[j] - x2[j]));
      for (int j = 0; j < 4; ++j) {
        const float earlier[3] = {j >= 1 ? v[j - 1] : 0.0f, j >= 2 ? v[j - 2] : 0.0f, j >= 3 ? v[j - 3] : 0.0f};
        const float w = ((v[j] + h[1] * earlier[0]) + h[2] * earlier[1]) + h[3] * earlier[2];
        y[c][j] = w + (fromY1[j] * last.y[3] + fromY2[j] * last.y[2]);
      }
      if (phase + count == 4) {
        std::copy(x, x + 4, before[c].x);
        std::copy(y[c], y[c] + 4, before[c].y);
        std::fill(pending[c], pending[c] + 4, 0.0f);
      }
    }
    for (int32_t j = 0; j < count; ++j) writeLane<kOutput>(y[0], y[1], phase + j, outL + i + j, outR + i + j);
    phase = (phase + count) & 3;
    i += count;
  }
}

#endif

template void KeyFilter::run<Output::kSamples>(const float*, const float*, int32_t, float*, float*);
template void KeyFilter::run<Output::kPowers>(const float*, const float*, int32_t, float*, float*);
template void KeyFilter::run<Output::kMagnitudes>(const float*, const float*, int32_t, float*, float*);
template void KeyFilter::run<Output::kLouderPower>(const float*, const float*, int32_t, float*, float*);
template void KeyFilter::run<Output::kLouderMagnitude>(const float*, const float*, int32_t, float*, float*);

void KeyFilter::reset() {
  for (Group& group : before) group = Group{};
  for (auto& samples : pending) std::fill(samples, samples + 4, 0.0f);
  phase = 0;
}

void KeyFilter::recoverIfNotFinite() {
  if (!ranSinceCheck) return;
  ranSinceCheck = false;
  for (int c = 0; c < 2; ++c) {
    const Group& group = before[c];
    const bool finite = std::all_of(group.x, group.x + 4, [](float v) { return std::isfinite(v); }) &&
                        std::all_of(group.y, group.y + 4, [](float v) { return std::isfinite(v); }) &&
                        std::all_of(pending[c], pending[c] + 4, [](float v) { return std::isfinite(v); });
    if (!finite) {
      before[c] = Group{};
      std::fill(pending[c], pending[c] + 4, 0.0f);
    }
  }
}

}  // namespace precise
