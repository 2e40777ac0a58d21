// The vector passes over a chunk that both gain laws share: the detector's
// input from the key, and the outputs from the gains; and the small helpers
// they need. For the engine's own signal paths only.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define SORVEX_SSE 1
#include <emmintrin.h>
#endif

namespace kernels {

// The most samples a pass takes at once; the signal paths run in chunks.
constexpr int32_t kChunk = 256;

// Bounds below which a sample's, or a square's, smallness matters to the
// classic law's flush decision (see audio_process.cpp).
constexpr float kCoarseSample = 0x1p-40f;

#if defined(SORVEX_SSE)
// Whether a lane lies below `bound` (one that is not a number does not).
inline bool anyLaneBelow(__m128 lanes, float bound) {
  return _mm_movemask_ps(_mm_cmplt_ps(lanes, _mm_set1_ps(bound))) != 0;
}
#endif

// Keeps the compiler from turning a two-way choice into mask operations, so
// that it stays a branch.
template <typename T>
inline void asBranch(T& value) {
#if defined(__GNUC__) && defined(SORVEX_SSE)
  __asm__("" : "+x"(value));
#else
  (void)value;
#endif
}

// One key sample's detector input: its magnitude for the peak detector, its
// square for RMS; and the louder of two channels' inputs, as the max
// instruction picks it (see detectorInputs).
template <bool kPeak>
inline float detectorValue(float x) {
  return kPeak ? std::fabs(x) : x * x;
}
template <bool kPeak>
inline float louder(float valueL, float valueR) {
  return kPeak ? (valueR > valueL ? valueR : valueL) : (valueL > valueR ? valueL : valueR);
}
#if defined(SORVEX_SSE)
template <bool kPeak>
inline __m128 detectorValue(__m128 x) {
  return kPeak ? _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))) : _mm_mul_ps(x, x);
}
// max(a, b) is a > b ? a : b.
template <bool kPeak>
inline __m128 louder(__m128 valueL, __m128 valueR) {
  return kPeak ? _mm_max_ps(valueR, valueL) : _mm_max_ps(valueL, valueR);
}
#endif

// Detector input for `count` key samples: the larger magnitude of each pair
// for the peak detector, the larger square for RMS. The square of the sample
// with the larger magnitude (the right one on a tie) is the larger square, as
// squaring keeps the order; it is the right one when either is not a number.
// Returns whether a key sample may be tiny: the smallest magnitude, or
// square, lies below the coarse bound (zero does too, and is looked at again
// by the caller).
template <bool kPeak, bool kWatch>
inline bool detectorInputs(const float* keyL, const float* keyR, int32_t count, float* input) {
  constexpr float kCoarse = kPeak ? kCoarseSample : kCoarseSample * kCoarseSample;
  bool small = false;
  int32_t i = 0;
#if defined(SORVEX_SSE)
  // Four running minima keep their chains short.
  __m128 smallestLanes[4];
  for (__m128& lanes : smallestLanes) lanes = _mm_set1_ps(FLT_MAX);
  auto four = [&](int32_t at, __m128& smallestL, __m128& smallestR) {
    const __m128 l = _mm_loadu_ps(keyL + at), r = _mm_loadu_ps(keyR + at);
    const __m128 valueL = detectorValue<kPeak>(l), valueR = detectorValue<kPeak>(r);
    // min(new, smallest) keeps `smallest` where the new value is not a number.
    _mm_storeu_ps(input + at, louder<kPeak>(valueL, valueR));
    if (kWatch) {
      smallestL = _mm_min_ps(valueL, smallestL);
      smallestR = _mm_min_ps(valueR, smallestR);
    }
  };
  for (; i + 8 <= count; i += 8) {
    four(i, smallestLanes[0], smallestLanes[1]);
    four(i + 4, smallestLanes[2], smallestLanes[3]);
  }
  if (i + 4 <= count) {
    four(i, smallestLanes[0], smallestLanes[1]);
    i += 4;
  }
  if (kWatch)
    small = anyLaneBelow(_mm_min_ps(_mm_min_ps(smallestLanes[0], smallestLanes[1]),
                                    _mm_min_ps(smallestLanes[2], smallestLanes[3])),
                         kCoarse);
#endif
  for (; i < count; ++i) {
    const float valueL = detectorValue<kPeak>(keyL[i]), valueR = detectorValue<kPeak>(keyR[i]);
    input[i] = louder<kPeak>(valueL, valueR);
    small = small || valueL < kCoarse || valueR < kCoarse;
  }
  return kWatch && small;
}

// Detector input for one channel's `count` key samples: the magnitude for
// the peak detector, the square for RMS; the same values as the pair's when
// both samples are the same.
template <bool kPeak>
inline void detectorInputs(const float* key, int32_t count, float* input) {
  int32_t i = 0;
#if defined(SORVEX_SSE)
  for (; i + 4 <= count; i += 4) _mm_storeu_ps(input + i, detectorValue<kPeak>(_mm_loadu_ps(key + i)));
#endif
  for (; i < count; ++i) input[i] = detectorValue<kPeak>(key[i]);
}

// The larger of each pair, into `into` (where `other` is not a number,
// `into` stays).
// The largest of `count` values (0 for none; values that are not numbers are
// passed over).
inline float largestOf(const float* values, int32_t count) {
  int32_t i = 0;
  float most = 0.0f;
#if defined(SORVEX_SSE)
  __m128 lanes = _mm_setzero_ps();
  for (; i + 4 <= count; i += 4) lanes = _mm_max_ps(_mm_loadu_ps(values + i), lanes);
  lanes = _mm_max_ps(lanes, _mm_shuffle_ps(lanes, lanes, _MM_SHUFFLE(1, 0, 3, 2)));
  lanes = _mm_max_ps(lanes, _mm_shuffle_ps(lanes, lanes, _MM_SHUFFLE(2, 3, 0, 1)));
  most = _mm_cvtss_f32(lanes);
#endif
  for (; i < count; ++i) most = values[i] > most ? values[i] : most;
  return most;
}

inline void largest(float* into, const float* other, int32_t count) {
  int32_t i = 0;
#if defined(SORVEX_SSE)
  for (; i + 4 <= count; i += 4) _mm_storeu_ps(into + i, _mm_max_ps(_mm_loadu_ps(other + i), _mm_loadu_ps(into + i)));
#endif
  for (; i < count; ++i) into[i] = into[i] < other[i] ? other[i] : into[i];
}

// `count` samples into a ring of kSize (a power of two) from position `at`
// on, and out of it: in at most two pieces, around the ring's end.
template <uint32_t kSize>
inline void intoRing(float* ring, uint32_t at, const float* in, int32_t count) {
  at &= kSize - 1;
  const auto first = static_cast<int32_t>(kSize - at < static_cast<uint32_t>(count) ? kSize - at : count);
  std::copy(in, in + first, ring + at);
  std::copy(in + first, in + count, ring);
}
template <uint32_t kSize>
inline void outOfRing(const float* ring, uint32_t at, float* out, int32_t count) {
  at &= kSize - 1;
  const auto first = static_cast<int32_t>(kSize - at < static_cast<uint32_t>(count) ? kSize - at : count);
  std::copy(ring + at, ring + at + first, out);
  std::copy(ring, ring + (count - first), out + first);
}

// A finite input can exceed the float range once the output gain is applied;
// such a sample is held at the largest float instead of becoming infinite.
// Not-a-number passes unchanged.
inline float withinRange(float sample) {
  const float atLeast = sample < -FLT_MAX ? -FLT_MAX : sample;
  return atLeast > FLT_MAX ? FLT_MAX : atLeast;
}

// Output samples from the chunk's gains, one array a channel (the same one
// when linked): (gain x left) x makeup and (right x gain) x makeup, replacing
// or added to the outputs, held within the float range. Returns the largest
// output magnitude. `kMixed`, each gain is first dry + wet x gain: the dry
// signal added to the wet one in the same pass.
//
// A replacing output leaves the float range only as an infinity, which the
// chunk's largest magnitude shows; only then are the chunk's outputs held,
// afterwards.
template <bool kAdding, bool kMixed = false>
inline float writeOutputs(const float* gainsL, const float* gainsR, const float* inL, const float* inR, float* outL,
                          float* outR, int32_t length, float makeup, float outputPeak, float dry = 0.0f,
                          float wet = 1.0f) {
  auto mixed = [&](float gain) { return kMixed ? dry + wet * gain : gain; };
  float chunkPeak = 0.0f;
  int32_t i = 0;
#if defined(SORVEX_SSE)
  const __m128 gainOut = _mm_set1_ps(makeup), lowest = _mm_set1_ps(-FLT_MAX), highest = _mm_set1_ps(FLT_MAX);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  // min(highest, max(lowest, y)) with the constant first lets not-a-number through.
  auto bounded = [&](__m128 y) { return _mm_min_ps(highest, _mm_max_ps(lowest, y)); };
  const __m128 dryLanes = _mm_set1_ps(dry), wetLanes = _mm_set1_ps(wet);
  auto mixedLanes = [&](__m128 gains) {
    return kMixed ? _mm_add_ps(dryLanes, _mm_mul_ps(wetLanes, gains)) : gains;
  };
  __m128 peak = _mm_setzero_ps();
  for (; i + 4 <= length; i += 4) {
    const __m128 yL = _mm_mul_ps(_mm_mul_ps(mixedLanes(_mm_loadu_ps(gainsL + i)), _mm_loadu_ps(inL + i)), gainOut);
    const __m128 yR = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(inR + i), mixedLanes(_mm_loadu_ps(gainsR + i))), gainOut);
    if (kAdding) {
      _mm_storeu_ps(outL + i, bounded(_mm_add_ps(_mm_loadu_ps(outL + i), bounded(yL))));
      _mm_storeu_ps(outR + i, bounded(_mm_add_ps(_mm_loadu_ps(outR + i), bounded(yR))));
    } else {
      _mm_storeu_ps(outL + i, yL);
      _mm_storeu_ps(outR + i, yR);
    }
    peak = _mm_max_ps(_mm_max_ps(_mm_and_ps(yL, magnitude), _mm_and_ps(yR, magnitude)), peak);
  }
  // The largest lane (none is not a number).
  peak = _mm_max_ps(peak, _mm_shuffle_ps(peak, peak, _MM_SHUFFLE(1, 0, 3, 2)));
  peak = _mm_max_ps(peak, _mm_shuffle_ps(peak, peak, _MM_SHUFFLE(2, 3, 0, 1)));
  chunkPeak = _mm_cvtss_f32(peak);
#endif
  for (; i < length; ++i) {
    const float yL = (mixed(gainsL[i]) * inL[i]) * makeup;
    const float yR = (inR[i] * mixed(gainsR[i])) * makeup;
    if (kAdding) {
      outL[i] = withinRange(outL[i] + withinRange(yL));
      outR[i] = withinRange(outR[i] + withinRange(yR));
    } else {
      outL[i] = yL;
      outR[i] = yR;
    }
    const float magnitudeL = std::fabs(yL), magnitudeR = std::fabs(yR);
    chunkPeak = magnitudeL > chunkPeak ? magnitudeL : chunkPeak;
    chunkPeak = magnitudeR > chunkPeak ? magnitudeR : chunkPeak;
  }
  if (!kAdding && chunkPeak > FLT_MAX) {
    for (i = 0; i < length; ++i) {
      outL[i] = withinRange(outL[i]);
      outR[i] = withinRange(outR[i]);
    }
  }
  return chunkPeak > outputPeak ? chunkPeak : outputPeak;
}

}  // namespace kernels
