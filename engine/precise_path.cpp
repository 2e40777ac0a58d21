#include "engine/precise_path.h"

#include <algorithm>
#include <cmath>

#include "engine/kernels.h"
#include "engine/precise_curve.h"
#include "engine/sensor.h"

namespace precise {
namespace {

using kernels::kChunk;

// The serial work of one channel, one sample at a time: the RMS detector's
// two one-pole stages, and the gain's one-pole smoothing toward its target
// with the fall or the rise coefficient. Each is written as y = k y + x with
// x known beforehand, so its dependency chain is one multiply and one add;
// the coefficient's choice is a branch, off the chain.
struct Steps {
  float stage1, stage2, gain;
  void rms(float keep, float take, float power, float& level) {
    stage1 = keep * stage1 + take * power;
    stage2 = keep * stage2 + take * stage1;
    level = stage2;
  }
  void smooth(const Law& law, float target, float& out) {
    float keep = 1.0f - law.rise, take = law.rise;
    if (target < gain) {
      kernels::asBranch(keep);
      keep = 1.0f - law.fall;
      take = law.fall;
    }
    gain = keep * gain + take * target;
    out = gain;
  }
};

// Dry plus wet: the mix folded into the gain, which applies to the dry
// signal as the wet one.
void mix(const Law& law, float* gains, int32_t n) {
  if (law.wet == 1.0f) return;
  const float dry = 1.0f - law.wet;
  for (int32_t i = 0; i < n; ++i) gains[i] = dry + law.wet * gains[i];
}

// One channel's outputs from its own gains.
template <bool kAdding>
float writeChannel(const float* gains, const float* in, float* out, int32_t n, float makeup, float peak) {
  for (int32_t i = 0; i < n; ++i) {
    const float y = kernels::withinRange((gains[i] * in[i]) * makeup);
    out[i] = kAdding ? kernels::withinRange(out[i] + y) : y;
    peak = std::max(peak, std::fabs(y));
  }
  return peak;
}

}  // namespace

Path::Path() {
  for (int c = 0; c < 2; ++c) {
    audio[c].assign(kRing, 0.0f);
    required[c].assign(kRing, 1.0f);
    minimumAt[c].assign(kRing, 0u);
    minimumOf[c].assign(kRing, 1.0f);
  }
}

template <bool kAdding>
float Path::process(const SharedLaw& shared, const float* inL, const float* inR, const float* keyL, const float* keyR,
                    float* outL, float* outR, int32_t frames, float makeup, float& gain) {
  channels[0].gain = gain;
  float outputPeak = 0.0f;
  if (shared.load().plain()) {
    delayInUse = 0;  // a lookahead set again starts afresh
    outputPeak = plain<kAdding>(shared, inL, inR, keyL, keyR, outL, outR, frames, makeup);
  } else {
    for (int32_t start = 0; start < frames; start += kChunk) {
      const int32_t n = std::min(kChunk, frames - start);
      outputPeak = everyday<kAdding>(shared.load(), inL + start, inR + start, keyL + start, keyR + start, outL + start,
                                     outR + start, n, makeup, outputPeak);
    }
  }
  // A key sample that is not finite leaves a detector or the filter so for
  // good: they start again from silence.
  for (Channel& channel : channels)
    if (!std::isfinite(channel.stage1) || !std::isfinite(channel.stage2)) channel.stage1 = channel.stage2 = 0.0f;
  for (auto& state : highPassState)
    if (!std::isfinite(state[2]) || !std::isfinite(state[3]))
      for (float& value : state) value = 0.0f;
  gain = channels[0].gain;
  return outputPeak;
}

// The common case, in chunks: a vector pass prepares the detector's input,
// a vector pass turns levels into target gains, and a vector pass writes the
// outputs. The two serial passes are interleaved one chunk apart: while the
// detector runs over chunk k, the gain follows the targets of chunk k - 1, so
// that the two dependency chains overlap.
template <bool kAdding>
float Path::plain(const SharedLaw& shared, const float* inL, const float* inR, const float* keyL, const float* keyR,
                  float* outL, float* outR, int32_t frames, float makeup) {
  // Levels and targets of the chunk the detector is on, and of the one the
  // gain follows.
  float levels[kChunk], targets[2][kChunk], gains[kChunk];
  Law laws[2];
  Channel& channel = channels[0];
  Steps steps{channel.stage1, channel.stage2, channel.gain};
  float outputPeak = 0.0f;

  // The detector over `n` samples from `start` into the targets of slot `to`,
  // with `gainSamples` of the gain's steps (from slot `from`) alongside.
  //
  // The curve's vector pass over chunk k runs in the same loop too, four
  // samples at a time behind the detector, so that its work fills the time
  // the two chains wait on their own results.
  auto detect = [&](int32_t start, int32_t n, int to, int from, int32_t gainSamples) SORVEX_INLINE_LAMBDA {
    const Law law = laws[to] = shared.load();
    const CurveKernel curve(law, law.peak);
    const Law& following = laws[from];
    const int32_t both = n < gainSamples ? n : gainSamples;
    int32_t i = 0;
    if (law.peak) {
      kernels::detectorInputs<true, false>(keyL + start, keyR + start, n, levels);
      for (; i + 4 <= both; i += 4) {
        for (int32_t j = i; j < i + 4; ++j) steps.smooth(following, targets[from][j], gains[j]);
        curve.four(levels + i, targets[to] + i);
      }
    } else {
      kernels::detectorInputs<false, false>(keyL + start, keyR + start, n, levels);
      const float take = law.rmsCoefficient, keep = 1.0f - take;
      for (; i + 4 <= both; i += 4) {
        float four[4];
        for (int32_t j = 0; j < 4; ++j) {
          steps.rms(keep, take, levels[i + j], four[j]);
          steps.smooth(following, targets[from][i + j], gains[i + j]);
        }
        curve.four(four[0], four[1], four[2], four[3], targets[to] + i);
        levels[i + 3] = four[3];  // the last level, for the meters
      }
      for (int32_t j = i; j < n; ++j) steps.rms(keep, take, levels[j], levels[j]);
    }
    for (int32_t j = i; j < gainSamples; ++j) steps.smooth(following, targets[from][j], gains[j]);
    curve.run(levels + i, targets[to] + i, n - i);
    level = levels[n - 1];
  };
  auto write = [&](int32_t start, int32_t n, const Law& law) {
    mix(law, gains, n);
    outputPeak = kernels::writeOutputs<kAdding>(gains, inL + start, inR + start, outL + start, outR + start, n, makeup,
                                                outputPeak);
  };

  int32_t previous = -1, previousLength = 0;
  int slot = 0;
  for (int32_t start = 0; start < frames; start += kChunk) {
    const int32_t n = std::min(kChunk, frames - start);
    detect(start, n, slot, slot ^ 1, previous >= 0 ? previousLength : 0);
    if (previous >= 0) write(previous, previousLength, laws[slot ^ 1]);
    previous = start;
    previousLength = n;
    slot ^= 1;
  }
  if (previous >= 0) {
    for (int32_t i = 0; i < previousLength; ++i) steps.smooth(laws[slot ^ 1], targets[slot ^ 1][i], gains[i]);
    write(previous, previousLength, laws[slot ^ 1]);
  }
  channel.stage1 = steps.stage1;
  channel.stage2 = steps.stage2;
  channel.gain = steps.gain;
  return outputPeak;
}

// One chunk with the everyday controls: the key filtered, one detector and
// gain a channel when unlinked, the hold, the audio delayed and, for a
// lookahead limiter, the gain kept below what each delayed sample needs.
// The two channels' serial work runs in the same loops, so that their
// dependency chains overlap.
template <bool kAdding>
float Path::everyday(const Law& law, const float* inL, const float* inR, const float* keyL, const float* keyR,
                     float* outL, float* outR, int32_t n, float makeup, float outputPeak) {
  if (law.lookahead != delayInUse) restartDelay(law.lookahead);
  const int groups = law.unlinked ? 2 : 1;

  // The key, filtered, as each group's detector input: linked, the louder
  // channel; unlinked, each its own.
  float levels[2][kChunk];
  {
    float filtered[2][kChunk];
    if (law.highPass) {
      // Direct form I: the recursion's chain is one multiply and one
      // subtract; the rest is known a sample or two ahead.
      float (&h)[2][4] = highPassState;  // x1, x2, y1, y2 per channel
      float state[2][4] = {{h[0][0], h[0][1], h[0][2], h[0][3]}, {h[1][0], h[1][1], h[1][2], h[1][3]}};
      for (int32_t i = 0; i < n; ++i) {
        const float x[2] = {keyL[i], keyR[i]};
        for (int c = 0; c < 2; ++c) {
          float* z = state[c];
          const float ahead = law.b0 * x[c] + law.b1 * z[0] + law.b2 * z[1] - law.a2 * z[3];
          const float y = ahead - law.a1 * z[2];
          z[1] = z[0];
          z[0] = x[c];
          z[3] = z[2];
          z[2] = y;
          filtered[c][i] = y;
        }
      }
      for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k) h[c][k] = state[c][k];
      keyL = filtered[0];
      keyR = filtered[1];
    }
    for (int g = 0; g < groups; ++g) {
      const float* a = g == 0 ? keyL : keyR;
      const float* b = law.unlinked ? a : keyR;
      law.peak ? kernels::detectorInputs<true, false>(a, b, n, levels[g])
               : kernels::detectorInputs<false, false>(a, b, n, levels[g]);
    }
  }
  if (!law.peak) {
    const float take = law.rmsCoefficient, keep = 1.0f - take;
    Steps steps[2] = {{channels[0].stage1, channels[0].stage2, 0.0f}, {channels[1].stage1, channels[1].stage2, 0.0f}};
    if (groups == 2) {
      for (int32_t i = 0; i < n; ++i) {
        steps[0].rms(keep, take, levels[0][i], levels[0][i]);
        steps[1].rms(keep, take, levels[1][i], levels[1][i]);
      }
    } else {
      for (int32_t i = 0; i < n; ++i) steps[0].rms(keep, take, levels[0][i], levels[0][i]);
    }
    for (int g = 0; g < groups; ++g) channels[g].stage1 = steps[g].stage1, channels[g].stage2 = steps[g].stage2;
  }
  level = levels[0][n - 1];

  // Targets, and for a lookahead limiter the window's minimum and each
  // delayed sample's ceiling.
  float targetGains[2][kChunk], ceiling[2][kChunk], gains[2][kChunk];
  for (int g = 0; g < groups; ++g) {
    targets(law, levels[g], targetGains[g], n, law.peak);
    if (law.limitAhead) holdCeiling(g, targetGains[g], ceiling[g], n);
  }

  // The gains, holding before they release.
  Steps steps[2] = {{0.0f, 0.0f, channels[0].gain}, {0.0f, 0.0f, channels[1].gain}};
  for (int32_t i = 0; i < n; ++i) {
    for (int g = 0; g < groups; ++g) {
      const float target = targetGains[g][i];
      Channel& channel = channels[g];
      const bool releasing = law.releasesUp ? target > steps[g].gain : target < steps[g].gain;
      if (!releasing) {
        channel.holding = law.hold;
      } else if (channel.holding > 0) {
        --channel.holding;
        gains[g][i] = steps[g].gain;
        continue;
      }
      steps[g].smooth(law, target, gains[g][i]);
    }
  }
  for (int g = 0; g < groups; ++g) {
    channels[g].gain = steps[g].gain;
    if (law.limitAhead)
      for (int32_t i = 0; i < n; ++i) gains[g][i] = std::min(gains[g][i], ceiling[g][i]);
    mix(law, gains[g], n);
  }

  float delayedL[kChunk], delayedR[kChunk];
  if (delayInUse > 0) {
    delay(inL, inR, n, delayedL, delayedR);
    inL = delayedL;
    inR = delayedR;
  }
  written += static_cast<uint32_t>(n);
  if (groups == 1) return kernels::writeOutputs<kAdding>(gains[0], inL, inR, outL, outR, n, makeup, outputPeak);
  outputPeak = writeChannel<kAdding>(gains[0], inL, outL, n, makeup, outputPeak);
  return writeChannel<kAdding>(gains[1], inR, outR, n, makeup, outputPeak);
}

void Path::reset() {
  for (Channel& channel : channels) channel = Channel{};
  for (auto& state : highPassState)
    for (float& value : state) value = 0.0f;
  level = 0.0f;
  restartDelay(delayInUse);
}

// A new lookahead starts from silence, with nothing yet ahead.
void Path::restartDelay(int32_t lookahead) {
  for (int c = 0; c < 2; ++c) {
    std::fill(audio[c].begin(), audio[c].end(), 0.0f);
    std::fill(required[c].begin(), required[c].end(), 1.0f);
    minimumFirst[c] = minimumEnd[c] = 0;
  }
  delayInUse = lookahead;
}

// The audio `delayInUse` samples late.
void Path::delay(const float* inL, const float* inR, int32_t n, float* delayedL, float* delayedR) {
  constexpr uint32_t kMask = kRing - 1;
  const auto lag = static_cast<uint32_t>(delayInUse);
  const float* in[2] = {inL, inR};
  float* delayed[2] = {delayedL, delayedR};
  // In and out in at most two pieces each, around the ring's end; the
  // chunk goes in first, so a lag shorter than the chunk reads it back.
  auto copy = [](const float* from, uint32_t fromAt, float* to, uint32_t toAt, int32_t count, bool intoRing) {
    const uint32_t at = (intoRing ? toAt : fromAt) & kMask;
    const auto first = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(count), kRing - at));
    if (intoRing) {
      std::copy(from, from + first, to + at);
      std::copy(from + first, from + count, to);
    } else {
      std::copy(from + at, from + at + first, to);
      std::copy(from, from + (count - first), to + first);
    }
  };
  for (int c = 0; c < 2; ++c) {
    float* ring = audio[c].data();
    copy(in[c], 0, ring, written, n, true);
    copy(ring, written - lag, delayed[c], 0, n, false);
  }
}

// A lookahead limiter's gains for one chunk of a group: each target (on
// entry the gain its own sample needs) becomes the least gain any sample in
// the window ahead needs, a running minimum; `ceiling` gets what the sample
// leaving the delay line needs, which the gain must not exceed.
void Path::holdCeiling(int group, float* targetGains, float* ceiling, int32_t n) {
  constexpr uint32_t kMask = kRing - 1;
  const auto lag = static_cast<uint32_t>(delayInUse);
  float* needs = required[group].data();
  uint32_t* at = minimumAt[group].data();
  float* of = minimumOf[group].data();
  uint32_t& first = minimumFirst[group];
  uint32_t& end = minimumEnd[group];
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t position = written + static_cast<uint32_t>(i);
    const float need = targetGains[i];
    while (end != first && of[(end - 1) & kMask] >= need) --end;
    at[end & kMask] = position;
    of[end & kMask] = need;
    ++end;
    while (position - at[first & kMask] > lag) ++first;
    needs[position & kMask] = need;
    targetGains[i] = of[first & kMask];
    ceiling[i] = needs[(position - lag) & kMask];
  }
}

template float Path::process<false>(const SharedLaw&, const float*, const float*, const float*, const float*, float*,
                                    float*, int32_t, float, float&);
template float Path::process<true>(const SharedLaw&, const float*, const float*, const float*, const float*, float*,
                                   float*, int32_t, float, float&);

}  // namespace precise
