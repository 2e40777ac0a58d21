#include "engine/precise/limiter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/base/kernels.h"
#include "engine/precise/curve.h"

namespace precise {
namespace {

// Gains a hair under the exact ceiling over the peak, so that the product's
// rounding cannot carry a sample past the ceiling (a sample at the ceiling
// itself passes untouched).
constexpr float kShade = 1.0f - 0x1p-20f;

// The interpolator reads a waveform's crest within about a tenth of a dB
// either way (measured against an ideal 8x interpolation on noise, drums and
// tones up to 20 kHz); the limiter aims this much lower, so that its output
// measures at or below the ceiling.
constexpr float kTruePeakMargin = 1.0174f;  // 0.15 dB, applied to the ceiling

// The gains that bring each peak to `ceiling`, at most one (a key that is
// not a number asks for none).
void gainsFor(float ceiling, const float* peaks, float* gains, int32_t n) {
  int32_t i = 0;
#if defined(SORVEX_SSE)
  const __m128 top = _mm_set1_ps(ceiling), shade = _mm_set1_ps(kShade), one = _mm_set1_ps(1.0f);
  for (; i + 4 <= n; i += 4) {
    const __m128 gain = _mm_div_ps(top, _mm_loadu_ps(peaks + i));
    const __m128 under = _mm_cmplt_ps(gain, one);
    _mm_storeu_ps(gains + i, _mm_or_ps(_mm_and_ps(under, _mm_mul_ps(gain, shade)), _mm_andnot_ps(under, one)));
  }
#endif
  for (; i < n; ++i) {
    const float gain = ceiling / peaks[i];
    gains[i] = gain < 1.0f ? gain * kShade : 1.0f;
  }
}

// The release over a group of four samples. Within a group the least gain
// only falls (a group lies within one of the window's blocks), so the gain,
// which falls to the least at once and otherwise rises toward it as
// r' = k r + (1 - k) least, is at each sample the smaller of that sample's
// least and the rise from where the group set out, had nothing clamped it:
// k^m r0 + the leasts so far, weighted. The four samples side by side, with
// the same operations whether the group arrives whole or in pieces.
struct Release {
  // A rise within rounding of its least has arrived there: a gain held at
  // one stays exactly one.
  static constexpr float kArrived = 1.0f - 0x1p-21f;
  float decay[4];       // k^1 to k^4
  float weight[4][4];   // of the jth least in the mth sample: (1 - k) k^(m - j), m >= j
  explicit Release(float rise) {
    const float k = 1.0f - rise;
    float power[4] = {1.0f, k, k * k, k * k * k};
    for (int m = 0; m < 4; ++m) decay[m] = power[m] * k;
    for (int j = 0; j < 4; ++j)
      for (int m = 0; m < 4; ++m) weight[j][m] = m >= j ? rise * power[m - j] : 0.0f;
  }
  // Gains for the group's samples from its leasts (later ones may be
  // anything where only earlier samples are wanted); returns the last.
  float group(float anchor, const float* leasts, float* gains) const {
#if defined(SORVEX_SSE)
    const __m128 least = _mm_loadu_ps(leasts);
    // The leasts' share first, off the chain from group to group.
    const __m128 share = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(weight[0]), _mm_shuffle_ps(least, least, _MM_SHUFFLE(0, 0, 0, 0))),
                   _mm_mul_ps(_mm_loadu_ps(weight[1]), _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 1, 1, 1)))),
        _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(weight[2]), _mm_shuffle_ps(least, least, _MM_SHUFFLE(2, 2, 2, 2))),
                   _mm_mul_ps(_mm_loadu_ps(weight[3]), _mm_shuffle_ps(least, least, _MM_SHUFFLE(3, 3, 3, 3)))));
    const __m128 rise = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(decay), _mm_set1_ps(anchor)), share);
    const __m128 arrived = _mm_cmpge_ps(rise, _mm_mul_ps(least, _mm_set1_ps(kArrived)));
    const __m128 out = _mm_or_ps(_mm_and_ps(arrived, least), _mm_andnot_ps(arrived, rise));
    _mm_storeu_ps(gains, out);
    return _mm_cvtss_f32(_mm_shuffle_ps(out, out, _MM_SHUFFLE(3, 3, 3, 3)));
#else
    for (int m = 0; m < 4; ++m) {
      const float share = (weight[0][m] * leasts[0] + weight[1][m] * leasts[1]) +
                          (weight[2][m] * leasts[2] + weight[3][m] * leasts[3]);
      const float rise = decay[m] * anchor + share;
      gains[m] = rise >= leasts[m] * kArrived ? leasts[m] : rise;
    }
    return gains[3];
#endif
  }
};

}  // namespace

Limiter::Limiter() {
  for (Channel& c : channels) {
    c.required.assign(kRing, 1.0f);
    c.ceilings.assign(kRing, 1.0f);
    c.minimumAt.assign(kWindowBlocks, 0u);
    c.minimumOf.assign(kWindowBlocks, 1.0f);
    c.history.assign(kRing, 1.0f);
  }
}

void Limiter::reset(float gain) {
  if (!(gain >= 0.0f && gain <= 1.0f)) gain = 1.0f;
  for (Channel& c : channels) {
    c.interpolator.reset();
    std::fill(c.required.begin(), c.required.end(), 1.0f);
    std::fill(c.ceilings.begin(), c.ceilings.end(), 1.0f);
    std::fill(c.history.begin(), c.history.end(), gain);
    c.minimumFirst = c.minimumEnd = 0;
    c.blockLeast = c.heldLeast = 1.0f;
    c.anchor = gain;
    std::fill(std::begin(c.groupLeasts), std::end(c.groupLeasts), gain);
    c.averaged = 1;
    c.sum = gain;
  }
}

void Limiter::run(const Law& law, const float* keyL, const float* keyR, int32_t n, float* gainsL, float* gainsR) {
  const int groups = law.unlinked ? 2 : 1;
  // Each group's sample peaks (linked, the louder channel's), and with the
  // true-peak detector the peaks between the samples.
  float magnitudes[2][kernels::kChunk], peaks[2][kernels::kChunk];
  if (groups == 1) {
    kernels::detectorInputs<true, false>(keyL, keyR, n, magnitudes[0]);
  } else {
    kernels::detectorInputs<true>(keyL, n, magnitudes[0]);
    kernels::detectorInputs<true>(keyR, n, magnitudes[1]);
  }
  if (law.truePeak) {
    // Peaks below where the gain starts to fall need not be worked out.
    const float floor = law.ceiling / kTruePeakMargin * kShade * 0.999f * std::exp2(-0.5f * law.kneeHalf);
    channels[0].interpolator.run(keyL, n, peaks[0], floor);
    channels[1].interpolator.run(keyR, n, peaks[1], floor);
    if (groups == 1) kernels::largest(peaks[0], peaks[1], n);
  }
  float* gains[2] = {gainsL, gainsR};
  for (int g = 0; g < groups; ++g) {
    // Each sample's own ceiling; what it asks of the window is the same on
    // sample peaks, and with the true-peak detector its interval's.
    float ceilings[kernels::kChunk], required[kernels::kChunk];
    gainsFor(law.ceiling, magnitudes[g], ceilings, n);
    const float* peak = law.truePeak ? peaks[g] : magnitudes[g];
    if (law.truePeak) {
      gainsFor(law.ceiling / kTruePeakMargin, peak, required, n);
    } else {
      std::copy(ceilings, ceilings + n, required);
    }
    if (law.kneeHalf > 0.0f) {
      // Within the knee the curve asks for more than the ceiling does.
      float curve[kernels::kChunk];
      CurveKernel(law, true).run(peak, curve, n);
      for (int32_t i = 0; i < n; ++i) required[i] = std::min(required[i], curve[i]);
    }
    follow(law, channels[g], required, ceilings, gains[g], n);
  }
  position += static_cast<uint32_t>(n);
}

void Limiter::follow(const Law& law, Channel& c, const float* required, const float* ceilings, float* gains,
                     int32_t n) {
  constexpr uint32_t kMask = kRing - 1, kWindowMask = kWindowBlocks - 1;
  const int32_t lag = law.lookahead;
  // The true peak of the interval on either side of a sample, reported
  // kLatency samples late: the window takes one more, and has that much
  // less time ahead.
  const int32_t late = law.truePeak ? TruePeak::kLatency : 0, extra = law.truePeak ? 1 : 0;
  const int32_t room = lag - late - extra + 1;
  const int32_t average = std::max(1, std::min(law.attack, room));
  const auto feed = static_cast<uint32_t>(std::max(0, room - average));
  // The hold lengthens the window into the past (as far as it reaches).
  const auto window = static_cast<uint32_t>(std::min<int64_t>(int64_t{average} + extra + law.hold, kLongestWindow));
  if (average != c.averaged) {
    c.averaged = average;
    c.sum = 0.0;
    for (int32_t k = 1; k <= average; ++k) c.sum += c.history[(position - static_cast<uint32_t>(k)) & kMask];
  }
  // Into the rings, and out of them what this chunk reads: each sample's
  // need as the window takes it, and the ceiling of the audio leaving the
  // delay line.
  float needs[kernels::kChunk], leaving[kernels::kChunk];
  kernels::intoRing<kRing>(c.required.data(), position, required, n);
  kernels::intoRing<kRing>(c.ceilings.data(), position, ceilings, n);
  kernels::outOfRing<kRing>(c.required.data(), position - feed, needs, n);
  kernels::outOfRing<kRing>(c.ceilings.data(), position - static_cast<uint32_t>(lag), leaving, n);

  // The least need in the window, held, then released. The window's
  // minimum is the least of the block under way (exact to the newest
  // sample) and of the whole blocks before it that reach back as far as the
  // window: a run of rising minima of blocks, in locals (the rings could
  // alias the channel's members). The oldest block may reach a little
  // further back, which only holds a little longer.
  const uint32_t blocksHeld = (window + kBlock - 2) / kBlock;
  uint32_t* minimumAt = c.minimumAt.data();
  float* minimumOf = c.minimumOf.data();
  uint32_t first = c.minimumFirst, end = c.minimumEnd;
  float blockLeast = c.blockLeast, heldLeast = c.heldLeast;
  // Block ends: the block's least joins the run, and what the window no
  // longer reaches leaves it.
  auto endBlock = [&](uint32_t at) {
    const uint32_t block = at / kBlock;
    while (end != first && minimumOf[(end - 1) & kWindowMask] >= blockLeast) --end;
    minimumAt[end & kWindowMask] = block;
    minimumOf[end & kWindowMask] = blockLeast;
    ++end;
    while (first != end && block + 1 - minimumAt[first & kWindowMask] > blocksHeld) ++first;
    heldLeast = first != end ? minimumOf[first & kWindowMask] : 1.0f;
    blockLeast = 1.0f;
  };
  float leasts[kernels::kChunk];
  for (int32_t i = 0; i < n;) {
    const uint32_t at = position + static_cast<uint32_t>(i);
#if defined(SORVEX_SSE)
    if (at % kBlock == 0 && i + static_cast<int32_t>(kBlock) <= n) {
      // A whole block: running minima side by side (a minimum is exact, so
      // any order gives the same bits).
      const __m128 one = _mm_set1_ps(1.0f);
      auto runningMinimum = [&](__m128 v) {
        v = _mm_min_ps(v, _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), one));
        return _mm_min_ps(v, _mm_shuffle_ps(one, v, _MM_SHUFFLE(1, 0, 0, 0)));
      };
      const __m128 early = runningMinimum(_mm_loadu_ps(needs + i));
      const __m128 late = _mm_min_ps(runningMinimum(_mm_loadu_ps(needs + i + 4)),
                                     _mm_shuffle_ps(early, early, _MM_SHUFFLE(3, 3, 3, 3)));
      const __m128 held = _mm_set1_ps(heldLeast);
      _mm_storeu_ps(leasts + i, _mm_min_ps(early, held));
      _mm_storeu_ps(leasts + i + 4, _mm_min_ps(late, held));
      blockLeast = _mm_cvtss_f32(_mm_shuffle_ps(late, late, _MM_SHUFFLE(3, 3, 3, 3)));
      endBlock(at + kBlock - 1);
      i += static_cast<int32_t>(kBlock);
      continue;
    }
#endif
    blockLeast = std::min(blockLeast, needs[i]);
    leasts[i] = std::min(blockLeast, heldLeast);
    if ((at + 1) % kBlock == 0) endBlock(at);
    ++i;
  }
  c.minimumFirst = first;
  c.minimumEnd = end;
  c.blockLeast = blockLeast;
  c.heldLeast = heldLeast;

  // Released: the gain falls to the least at once and rises toward it with
  // the release, group by group (see Release); then averaged over the
  // attack, from the released gains before: the two in one loop, so that
  // their chains overlap.
  const Release release(law.rise);
  float* history = c.history.data();
  float releasedGains[kernels::kChunk], leavingAverage[kernels::kChunk];
  const int32_t fromRing = std::min(n, average);  // the rest leave from this chunk
  kernels::outOfRing<kRing>(history, position - static_cast<uint32_t>(average), leavingAverage, fromRing);
  const double inverse = 1.0 / average;
  double sum = c.sum;
  for (int32_t i = 0; i < n;) {
    const auto phase = static_cast<int32_t>((position + static_cast<uint32_t>(i)) & 3u);
    const int32_t count = std::min(4 - phase, n - i);
    if (count == 4) {
      c.anchor = release.group(c.anchor, leasts + i, releasedGains + i);
    } else {
      // A group split between blocks: its leasts so far are kept, and it is
      // worked out again from where it set out.
      std::copy(leasts + i, leasts + i + count, c.groupLeasts + phase);
      float lanes[4];
      const float last = release.group(c.anchor, c.groupLeasts, lanes);
      std::copy(lanes + phase, lanes + phase + count, releasedGains + i);
      if (phase + count == 4) c.anchor = last;
    }
    for (int32_t j = i; j < i + count; ++j) {
      const float leavingGain = j < fromRing ? leavingAverage[j] : releasedGains[j - average];
      sum += static_cast<double>(releasedGains[j]) - static_cast<double>(leavingGain);
      // The sample leaving the delay line now, whatever the rounding.
      const float averaged = average == 1 ? releasedGains[j] : static_cast<float>(sum * inverse);
      gains[j] = std::min(averaged, leaving[j]);
    }
    i += count;
  }
  c.sum = sum;
  kernels::intoRing<kRing>(history, position, releasedGains, n);
}

}  // namespace precise
