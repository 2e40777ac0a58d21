#include "engine/precise/path.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/base/inline.h"
#include "engine/base/kernels.h"
#include "engine/precise/curve.h"
#include "engine/precise/steps.h"

namespace precise {
namespace {

using kernels::kChunk;

// The largest count of levels Steps::feed gives for a chunk, rounded up to
// whole vectors of four.
constexpr int32_t kGroupLevels = kChunk / 4 + 4;

// The samples of a piece of a chunk that the everyday path pipelines.
constexpr int32_t kPiece = 64;

// The levels a chunk's samples read, each the level before its group (the
// first group began `phase` samples before the chunk), in whole vectors of
// four: returns their count, the lanes past the `completed` groups' levels
// made silent. The level after the chunk's last group waits for the next.
int32_t levelsRead(float* groupLevels, int32_t completed, int32_t phase, int32_t n) {
  const int32_t read = ((phase + n - 1) >> 2) + 1;
  const int32_t vectors = (read + 3) & ~3;
  std::fill(groupLevels + std::min(completed + 1, vectors), groupLevels + vectors, 0.0f);
  return vectors;
}

// Each sample's target from its group's: the target of the level before the
// sample's group, which began `phase` samples before the chunk.
void spread(const float* groupTargets, int32_t phase, float* targets, int32_t n) {
  for (int32_t i = 0; i < n; ++i) targets[i] = groupTargets[(phase + i) >> 2];
}

// (left + right) / 2 and (left - right) / 2, halved first: the sum of two
// samples near the float's largest would be infinite, and an infinite mid
// times a gain of zero not a number.
void toMidSide(const float* left, const float* right, int32_t n, float* mid, float* side) {
  for (int32_t i = 0; i < n; ++i) {
    const float l = left[i] * 0.5f, r = right[i] * 0.5f;
    mid[i] = l + r;
    side[i] = l - r;
  }
}

// Gains of one, for outputs whose gains are already applied.
struct Unity {
  float gains[kChunk];
  constexpr Unity() : gains() {
    for (float& gain : gains) gain = 1.0f;
  }
};
constexpr Unity kUnity;

// Dry plus wet: the mix folded into the gain, which applies to the dry
// signal as the wet one.
void mix(const Law& law, float* gains, int32_t n) {
  const float wet = law.wet, dry = 1.0f - wet;  // held here: `gains` might alias the law
  if (wet == 1.0f) return;
  for (int32_t i = 0; i < n; ++i) gains[i] = dry + wet * gains[i];
}
// The same with a mix for each sample.
void mix(const float* wets, float* gains, int32_t n) {
  for (int32_t i = 0; i < n; ++i) gains[i] = (1.0f - wets[i]) + wets[i] * gains[i];
}

// The RMS detector's input: each channel's envelope power, or the louder.
void envelopePowers(Envelope& envelope, const Law& law, const float* keyL, const float* keyR, int32_t n,
                    float* powerL, float* powerR, bool linked) {
  envelope.run(law.envelope, keyL, keyR, n, powerL, powerR);
  if (linked) kernels::largest(powerL, powerR, n);
}

// The outputs from the gains, mixed as `mix` does on the way.
template <bool kAdding>
float writeMixed(const Law& law, const float* gainsL, const float* gainsR, const float* inL, const float* inR,
                 float* outL, float* outR, int32_t n, float makeup, float outputPeak) {
  const float wet = law.wet, dry = 1.0f - wet;
  if (wet == 1.0f)
    return kernels::writeOutputs<kAdding>(gainsL, gainsR, inL, inR, outL, outR, n, makeup, outputPeak);
  return kernels::writeOutputs<kAdding, true>(gainsL, gainsR, inL, inR, outL, outR, n, makeup, outputPeak, dry, wet);
}

}  // namespace

Path::Path() {
  static_assert(kLongestLookahead + kChunk <= kRing, "a delay line holds the longest lookahead and a chunk");
  for (std::vector<float>& line : audio) line.assign(kRing, 0.0f);
}

template <bool kAdding>
float Path::process(const SharedLaw& shared, const float* inL, const float* inR, const float* keyL, const float* keyR,
                    float* outL, float* outR, int32_t frames, float makeup, float& gain) {
  // A gain carried over from the other law: the gain glides on from it.
  if (gain != handedOver) {
    const float from = gain > 0.0f ? std::max(fastLog2(gain), kLowestExponent) : kLowestExponent;
    for (Channel& channel : channels) {
      channel.gain = channel.anchor = from;
      channel.since = 0;
    }
    lastGains[0] = lastGains[1] = from;
    if (started) turned = true;
    limiting = false;  // a limiter sets out from it too
  }
  float outputPeak = 0.0f;
  // The law is loaded again for every chunk past the first.
  const Law law = shared.load();
  if (!started) {
    wet = law.wet;
    delayInUse = law.lookahead;
    lastLaw = law;
  }
  if (law.plain() && !gliding(law)) {
    lastLaw = law;
    outputPeak = plain<kAdding>(law, inL, inR, keyL, keyR, outL, outR, frames, makeup);
  } else {
    for (int32_t start = 0; start < frames; start += kChunk) {
      const int32_t n = std::min(kChunk, frames - start);
      outputPeak = everyday<kAdding>(start == 0 ? law : shared.load(), inL + start, inR + start, keyL + start,
                                     keyR + start, outL + start, outR + start, n, makeup, outputPeak);
    }
  }
  started = true;
  // A key sample that is not finite leaves a detector or the filter so for
  // good: they start again from silence.
  for (Channel& channel : channels)
    if (!std::isfinite(channel.power) || !std::isfinite(channel.partial)) channel.power = channel.partial = 0.0f;
  keyFilter.recoverIfNotFinite();
  gain = handedOver = gainOf(lastGains[0], law.muteBelow);
  return outputPeak;
}

// Whether the law changed since the last chunk in what the gain follows (its
// curve, its detector, its attack), or the gain came over from the other law.
bool Path::changed(const Law& law) const {
  const bool sameGain = law.thresholdLog2 == lastLaw.thresholdLog2 && law.above == lastLaw.above &&
                        law.below == lastLaw.below && law.kneeHalf == lastLaw.kneeHalf &&
                        law.rangeLog2 == lastLaw.rangeLog2 && law.peak == lastLaw.peak &&
                        law.truePeak == lastLaw.truePeak && law.fall == lastLaw.fall &&
                        law.unlinked == lastLaw.unlinked && law.midSide == lastLaw.midSide &&
                        law.limiter == lastLaw.limiter && law.highPass == lastLaw.highPass;
  return (started && !sameGain) || turned;
}

// Whether a change, or a glide under way, needs the everyday path: the
// gain's, the mix's or the delay's.
bool Path::gliding(const Law& law) const {
  return changed(law) || gainFade.active() || delayFade.active() || matrixFade.active() || wet != law.wet ||
         law.lookahead != delayInUse;
}

// The common case, in chunks: a vector pass prepares the detector's input,
// a vector pass turns levels into target gains, and a vector pass writes the
// outputs. The two serial passes are interleaved one chunk apart: while the
// detector runs over chunk k, the gain follows the targets of chunk k - 1, so
// that the two dependency chains overlap.
template <bool kAdding>
float Path::plain(const Law& first, const float* inL, const float* inR, const float* keyL, const float* keyR,
                  float* outL, float* outR, int32_t frames, float makeup) {
  // The chunk the detector is on and the one the gain follows: their
  // targets, laws and detector phases at their first sample.
  float inputs[kChunk], other[kChunk], targets[2][kChunk], gains[kChunk];
  Law laws[2];
  int32_t phases[2] = {};
  Steps steps{channels[0]};
  float outputPeak = 0.0f;

  // The gain over samples `from` to `to` of the chunk in `slot`.
  auto follow = [&](int slot, const Steps::Decays& decays, int32_t from, int32_t to) {
    if (laws[slot].peak) {
      steps.smooth(laws[slot], targets[slot], gains, from, to);
    } else {
      steps.glide(decays, targets[slot], phases[slot], from, to, gains);
    }
  };

  // The detector over `n` samples from `start` into the targets of slot `to`,
  // with `gainSamples` of the gain's steps (from slot `from`) alongside. The
  // two chunks' groups line up: every chunk but a block's last is whole
  // groups long.
  auto detect = [&](int32_t start, int32_t n, int to, int from, int32_t gainSamples) SORVEX_INLINE_LAMBDA {
    const Law law = laws[to] = first;
    phases[to] = steps.phase;
    const CurveKernel curve(law, law.peak, true);
    const Law& following = laws[from];
    const Steps::Decays decays(following);
    // The gain's part group first, so that its whole ones keep pace.
    int32_t smoothed = following.peak ? 0 : std::min((4 - phases[from]) & 3, gainSamples);
    follow(from, decays, 0, smoothed);
    auto followFour = [&]() SORVEX_INLINE_LAMBDA {
      if (smoothed + 4 > gainSamples) return;
      if (following.peak) {
        steps.smooth(following, targets[from], gains, smoothed, smoothed + 4);
      } else {
        steps.glideGroup(decays, targets[from][smoothed], gains + smoothed);
      }
      smoothed += 4;
    };
    if (law.peak) {
      kernels::detectorInputs<true, false>(keyL + start, keyR + start, n, inputs);
      for (int32_t i = 0; i + 4 <= n; i += 4) {
        followFour();
        curve.four(inputs + i, targets[to] + i);
      }
      curve.run(inputs + (n & ~3), targets[to] + (n & ~3), n & 3);
      level = std::max(level, kernels::largestOf(inputs, n));
    } else {
      envelopePowers(envelope, law, keyL + start, keyR + start, n, inputs, other, true);
      const float take = law.rmsCoefficient, keep = 1.0f - take;
      float groupLevels[kGroupLevels], groupTargets[kGroupLevels];
      const int32_t groups = steps.feed(keep, take, inputs, n, groupLevels, followFour);
      curve.run(groupLevels, groupTargets, levelsRead(groupLevels, groups, phases[to], n));
      spread(groupTargets, phases[to], targets[to], n);
      level = std::max(level, groupLevels[groups]);
    }
    follow(from, decays, smoothed, gainSamples);
  };
  auto write = [&](int32_t start, int32_t n, const Law& law) {
    // The delay lines go on with the input, for a lookahead set later.
    for (int c = 0; c < 2; ++c) kernels::intoRing<kRing>(audio[c].data(), written, (c == 0 ? inL : inR) + start, n);
    written += static_cast<uint32_t>(n);
    powersOfTwo(gains, n, law.muteBelow);
    outputPeak = writeMixed<kAdding>(law, gains, gains, inL + start, inR + start, outL + start, outR + start, n, makeup,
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
    follow(slot ^ 1, Steps::Decays(laws[slot ^ 1]), 0, previousLength);
    write(previous, previousLength, laws[slot ^ 1]);
  }
  channels[0] = steps;
  lastGains[0] = lastGains[1] = steps.gain;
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
  if (law.lookahead != delayInUse) {
    // The delay crossfades from the old lag to the new one.
    fadeFromLag = delayInUse;
    delayInUse = law.lookahead;
    delayFade.start(law.ramp);
    limiting = false;  // a limiter starts afresh with the delay
  }
  const int groups = law.unlinked ? 2 : 1;
  float gains[2][kChunk];

  // The key, filtered, as each group's detector input: linked, the louder
  // channel; unlinked, each its own; mid/side, the mid and the side. The
  // filter writes the detector's input itself.
  float levels[2][kChunk];
  if (!law.limiter) {
    float midSide[2][kChunk];
    if (law.midSide) {
      toMidSide(keyL, keyR, n, midSide[0], midSide[1]);
      keyL = midSide[0];
      keyR = midSide[1];
    }
    using Output = KeyFilter::Output;
    // The true peak and RMS read each channel's key, filtered first.
    float filtered[2][kChunk];
    if ((law.truePeak || !law.peak) && law.highPass) {
      keyFilter.design(law.b0, law.a1, law.a2);
      keyFilter.run<Output::kSamples>(keyL, keyR, n, filtered[0], filtered[1]);
      keyL = filtered[0];
      keyR = filtered[1];
    }
    if (law.truePeak) {
      // Each channel interpolated: the magnitudes between the samples.
      interpolators[0].run(keyL, n, levels[0]);
      interpolators[1].run(keyR, n, levels[1]);
      if (!law.unlinked) kernels::largest(levels[0], levels[1], n);
    } else if (!law.peak) {
      // RMS: the envelope of each channel's key.
      envelopePowers(envelope, law, keyL, keyR, n, levels[0], levels[1], !law.unlinked);
    } else if (law.highPass) {
      keyFilter.design(law.b0, law.a1, law.a2);
      law.unlinked ? keyFilter.run<Output::kMagnitudes>(keyL, keyR, n, levels[0], levels[1])
                   : keyFilter.run<Output::kLouderMagnitude>(keyL, keyR, n, levels[0], levels[1]);
    } else if (!law.unlinked) {
      kernels::detectorInputs<true, false>(keyL, keyR, n, levels[0]);
    } else {
      for (int g = 0; g < 2; ++g) kernels::detectorInputs<true>(g == 0 ? keyL : keyR, n, levels[g]);
    }
  }
  // Targets and gains, holding before they release.
  // A second detector and gain set out from the first's.
  if (law.unlinked && !lastLaw.unlinked) channels[1] = channels[0];
  Steps steps[2] = {{channels[0]}, {channels[1]}};
  if (law.limiter) {
    if (!limiting) limiter.reset(gainOf(lastGains[0], law.muteBelow));
    limiter.run(law, keyL, keyR, n, gains[0], gains[1]);
    level = std::max({level, std::fabs(keyL[n - 1]), std::fabs(keyR[n - 1])});
    for (int g = 0; g < groups; ++g) {
      steps[g].gain = std::max(fastLog2(gains[g][n - 1]), kLowestExponent);
      steps[g].setOut();
    }
  } else if (law.peak) {
    // Each sample's target.
    float targetGains[2][kChunk];
    level = std::max(level, kernels::largestOf(levels[0], n));
    for (int g = 0; g < groups; ++g) CurveKernel(law, true, true).run(levels[g], targetGains[g], n);
    const float* wanted[2] = {targetGains[0], targetGains[1]};
    float* following[2] = {gains[0], gains[1]};
    groups == 2 ? Steps::followPeaks<2>(steps, law, wanted, following, n)
                : Steps::followPeaks<1>(steps, law, wanted, following, n);
  } else {
    // Each group's target, which the gain glides toward.
    const float take = law.rmsCoefficient, keep = 1.0f - take;
    const Steps::Decays decays(law);
    const CurveKernel curve(law, false, true);
    float groupLevels[2][kGroupLevels], groupTargets[2][kGroupLevels];
    const int32_t phases[2] = {steps[0].phase, steps[1].phase};
    // `kCount` channels from `first`, at one phase, side by side. The chunk
    // goes in pieces of whole groups: the gain glides over one piece while
    // the detector feeds the next, so that their chains overlap.
    auto follow = [&](auto count, int first) {
      constexpr int kCount = decltype(count)::value;
      // Copies, which the compiler keeps in registers, off memory.
      Steps channel[kCount];
      for (int c = 0; c < kCount; ++c) channel[c] = steps[first + c];
      const int32_t phase = phases[first];
      int32_t fed = 0, completed = 0, glided = 0, glidable = 0;
      // Samples from `glided` up to `to`, group by group: the rest of a
      // group begun in an earlier chunk, then groups from their first sample.
      auto glideTo = [&](int32_t to) SORVEX_INLINE_LAMBDA {
        if (glided == 0 && phase != 0 && to > 0) {
          glided = std::min(4 - phase, to);
          for (int c = 0; c < kCount; ++c)
            channel[c].glideHolding(law, decays, groupTargets[first + c][0], gains[first + c], glided);
        }
        for (int32_t group = (phase + glided) >> 2; glided < to; glided += 4, ++group)
          for (int c = 0; c < kCount; ++c)
            channel[c].glideGroupHolding(law, decays, groupTargets[first + c][group], gains[first + c] + glided,
                                         std::min(4, to - glided));
      };
      auto alongside = [&]() SORVEX_INLINE_LAMBDA {
        if (glided == glidable) return;
        const int32_t group = (phase + glided) >> 2;
        for (int c = 0; c < kCount; ++c)
          channel[c].glideGroupHolding(law, decays, groupTargets[first + c][group], gains[first + c] + glided, 4);
        glided += 4;
      };
      while (fed < n) {
        const int32_t end = std::min(n, fed == 0 ? ((4 - phase) & 3) + kPiece : fed + kPiece);
        const float* powers[kCount];
        float* levelsOut[kCount];
        for (int c = 0; c < kCount; ++c) {
          powers[c] = levels[first + c] + fed;
          levelsOut[c] = groupLevels[first + c] + completed;
        }
        completed += Steps::feedTogether<kCount>(channel, keep, take, powers, end - fed, levelsOut, alongside);
        // The targets of the groups the piece's samples are in.
        const int32_t from = (phase + fed) >> 2, to = ((phase + end - 1) >> 2) + 1;
        for (int c = 0; c < kCount; ++c)
          curve.run(groupLevels[first + c] + from, groupTargets[first + c] + from, to - from);
        glideTo(glidable);
        if (fed == 0) glideTo(std::min(n, (4 - phase) & 3));  // the rest of a group begun before
        fed = glidable = end;
      }
      glideTo(n);
      for (int c = 0; c < kCount; ++c) steps[first + c] = channel[c];
      if (first == 0) level = std::max(level, groupLevels[0][completed]);
    };
    using One = std::integral_constant<int, 1>;
    if (groups == 1) {
      follow(One{}, 0);
    } else if (phases[0] == phases[1]) {
      follow(std::integral_constant<int, 2>{}, 0);
    } else {
      follow(One{}, 0);
      follow(One{}, 1);
    }
  }
  for (int g = 0; g < groups; ++g) channels[g] = steps[g];
  if (!law.unlinked) channels[1] = channels[0];
  limiting = law.limiter;

  // Each output channel's gain (left and right, or mid and side): linked,
  // one serves both unless a change glides them apart.
  const bool rebased = started && law.midSide != lastLaw.midSide;
  const bool glidesApart = rebased || matrixFade.active() || lastGains[0] != lastGains[1] ||
                           (gainFade.active() && offsets[0] != offsets[1]);
  const int outputs = groups == 1 && !glidesApart ? 1 : 2;
  if (outputs > groups) std::copy(gains[0], gains[0] + n, gains[1]);
  if (rebased) {
    // Between left/right and mid/side the gains mean other things: the
    // outputs crossfade from the last gains, held, to the new ones.
    for (int c = 0; c < 2; ++c) {
      held[c] = (1.0f - wet) + wet * gainOf(lastGains[c], lastLaw.muteBelow);
    }
    heldMidSide = lastLaw.midSide;
    matrixFade.start(law.ramp);
  }
  if (law.limiter && !changed(law) && !gainFade.active()) {
    for (int c = 0; c < 2; ++c) lastGains[c] = std::max(fastLog2(gains[std::min(c, outputs - 1)][n - 1]), kLowestExponent);
  } else {
    if (law.limiter)  // a change glides into the limiter or within it, in log2 too
      for (int c = 0; c < outputs; ++c)
        for (int32_t i = 0; i < n; ++i) gains[c][i] = std::max(fastLog2(gains[c][i]), kLowestExponent);
    glideOver(law, gains, outputs, n, !rebased);
    for (int c = 0; c < outputs; ++c) powersOfTwo(gains[c], n, law.muteBelow);
  }
  lastLaw = law;
  turned = false;
  // The mix, gliding to a new one.
  const bool mixing = wet != law.wet;
  if (mixing) {
    float wets[kChunk];
    const float step = 1.0f / static_cast<float>(law.ramp);
    for (int32_t i = 0; i < n; ++i) {
      wet = wet < law.wet ? std::min(wet + step, law.wet) : std::max(wet - step, law.wet);
      wets[i] = wet;
    }
    for (int c = 0; c < outputs; ++c) mix(wets, gains[c], n);
  } else if (matrixFade.active()) {
    for (int c = 0; c < outputs; ++c) mix(law, gains[c], n);
  }
  const bool folded = mixing || matrixFade.active();  // the mix is in the gains

  float delayedL[kChunk], delayedR[kChunk];
  delay(inL, inR, n, delayedL, delayedR);
  if (delayInUse > 0 || delayFade.active()) {
    inL = delayedL;
    inR = delayedR;
  }
  delayFade.pass(n);
  written += static_cast<uint32_t>(n);
  if (matrixFade.active()) {
    float left[kChunk], right[kChunk];
    rebase(law, gains, inL, inR, n, left, right);
    return kernels::writeOutputs<kAdding>(kUnity.gains, kUnity.gains, left, right, outL, outR, n, makeup, outputPeak);
  }
  if (law.midSide) {
    // The mid and the side, each times its gain, back to left and right.
    if (!folded)
      for (int c = 0; c < outputs; ++c) mix(law, gains[c], n);
    float mid[kChunk], side[kChunk];
    toMidSide(inL, inR, n, mid, side);
    for (int32_t i = 0; i < n; ++i) {
      const float m = gains[0][i] * mid[i], s = gains[1][i] * side[i];
      mid[i] = m + s;
      side[i] = m - s;
    }
    return kernels::writeOutputs<kAdding>(kUnity.gains, kUnity.gains, mid, side, outL, outR, n, makeup, outputPeak);
  }
  const float* gainsR = gains[outputs - 1];  // (mid/side and a crossfade have two)
  if (folded) return kernels::writeOutputs<kAdding>(gains[0], gainsR, inL, inR, outL, outR, n, makeup, outputPeak);
  return writeMixed<kAdding>(law, gains[0], gainsR, inL, inR, outL, outR, n, makeup, outputPeak);
}

// The outputs while a change between left/right and mid/side crossfades:
// each mode's gains as a matrix on left and right (mid/side gains m and s
// are (m + s)/2 on a channel and (m - s)/2 across), the held one fading out
// in a straight line.
void Path::rebase(const Law& law, float (*gains)[kChunk], const float* inL, const float* inR, int32_t n, float* left,
                  float* right) {
  auto matrix = [](bool midSide, float g0, float g1, float* m) {
    m[0] = midSide ? (g0 + g1) * 0.5f : g0;  // left from left, and right from right: m[3]
    m[1] = midSide ? (g0 - g1) * 0.5f : 0.0f;  // across
    m[2] = m[1];
    m[3] = midSide ? m[0] : g1;
  };
  float from[4];
  matrix(heldMidSide, held[0], held[1], from);
  for (int32_t i = 0; i < n; ++i) {
    float to[4];
    matrix(law.midSide, gains[0][i], gains[1][i], to);
    const float old = matrixFade.old(i);
    for (int k = 0; k < 4; ++k) to[k] = old * from[k] + (1.0f - old) * to[k];
    left[i] = to[0] * inL[i] + to[1] * inR[i];
    right[i] = to[2] * inL[i] + to[3] * inR[i];
  }
  matrixFade.pass(n);
}

// A change of the law that would step the gain: each output channel's gain
// (log2) sets out from the gain applied at the last sample and glides to the
// new law's over the ramp, the difference fading in a straight line. The
// glide stays between the gain it set out from and the new law's: the
// new law's gain moves meanwhile, and an offset added to it unbounded would
// lift the output with every change that comes before the glide ends.
void Path::glideOver(const Law& law, float (*gains)[kChunk], int outputs, int32_t n, bool fromLast) {
  if (fromLast && changed(law)) {
    for (int c = 0; c < 2; ++c) {
      glideFrom[c] = lastGains[c];
      offsets[c] = lastGains[c] - gains[std::min(c, outputs - 1)][0];
    }
    gainFade.start(law.ramp);
  }
  if (gainFade.active()) {
    const int32_t count = std::min(n, gainFade.left);
    for (int c = 0; c < outputs; ++c) {
      const float from = glideFrom[c];
      for (int32_t i = 0; i < count; ++i) {
        const float now = gains[c][i], glided = now + offsets[c] * gainFade.old(i);
        gains[c][i] = std::min(std::max(glided, std::min(from, now)), std::max(from, now));
      }
    }
    gainFade.pass(n);
  }
  for (int c = 0; c < 2; ++c) lastGains[c] = gains[std::min(c, outputs - 1)][n - 1];
}

void Path::reset() {
  for (Channel& channel : channels) channel = Channel{};
  keyFilter.reset();
  envelope.reset();
  for (TruePeak& interpolator : interpolators) interpolator.reset();
  level = 0.0f;
  for (std::vector<float>& line : audio) std::fill(line.begin(), line.end(), 0.0f);
  limiting = started = turned = false;
  gainFade = delayFade = matrixFade = Fade{};
  lastGains[0] = lastGains[1] = 0.0f;
  handedOver = 1.0f;
}

// The audio `delayInUse` samples late, crossfading from the old lag while
// the lookahead's fade lasts; the delay lines always take the input.
void Path::delay(const float* inL, const float* inR, int32_t n, float* delayedL, float* delayedR) {
  const float* in[2] = {inL, inR};
  float* delayed[2] = {delayedL, delayedR};
  // The chunk goes in first, so a lag shorter than the chunk reads it back.
  for (int c = 0; c < 2; ++c) {
    kernels::intoRing<kRing>(audio[c].data(), written, in[c], n);
    if (delayInUse > 0 || delayFade.active())
      kernels::outOfRing<kRing>(audio[c].data(), written - static_cast<uint32_t>(delayInUse), delayed[c], n);
  }
  if (!delayFade.active()) return;
  const int32_t count = std::min(n, delayFade.left);
  for (int c = 0; c < 2; ++c) {
    float old[kChunk];
    kernels::outOfRing<kRing>(audio[c].data(), written - static_cast<uint32_t>(fadeFromLag), old, count);
    for (int32_t i = 0; i < count; ++i) {
      const float from = delayFade.old(i);
      delayed[c][i] = from * old[i] + (1.0f - from) * delayed[c][i];
    }
  }
}

template float Path::process<false>(const SharedLaw&, const float*, const float*, const float*, const float*, float*,
                                    float*, int32_t, float, float&);
template float Path::process<true>(const SharedLaw&, const float*, const float*, const float*, const float*, float*,
                                   float*, int32_t, float, float&);

}  // namespace precise
