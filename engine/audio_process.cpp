// The signal path: key level, gain-table lookup, smoothing, output gain.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/base/denormals.h"
#include "engine/engine.h"
#include "engine/base/kernels.h"
#include "engine/classic/level_index.h"
#include "engine/bus/trigger_bus.h"

namespace {

using namespace kernels;

static_assert(LevelIndex::kPositions == Engine::kGainTableSize, "one position per table entry");
const LevelIndex kRmsIndex(LevelIndex::Input::kMeanSquare);
const LevelIndex kPeakIndex(LevelIndex::Input::kLevel);

// 1e-35 is below half a unit in the last place of every float above this.
constexpr float kAdditionVisibleBelow = 1e-27f;

// One smoothing step per target gain: the gain moves toward the target by the
// fall coefficient when the target is below it and by the rise coefficient
// otherwise (on a tie the step is zero either way). With kKeepNormal the gain
// then stays a normal float when it settles toward zero: above 1e-27 adding
// 1e-35 cannot change the float, so the addition is skipped there.
//
// The gain's dependency chain (subtract, multiply, add) sets the speed of the
// whole loop, so the coefficient is chosen by a branch, which keeps the choice
// off that chain: the gain approaches its target for long runs of samples, and
// the direction seldom changes.
template <bool kKeepNormal>
class GainSmoother {
 public:
  GainSmoother(float fall, float rise, float gain, float* gains) : fall(fall), rise(rise), g(gain), gains(gains) {}
  float gain() const { return g; }
  void operator()(int32_t i, float target) {
    float distance = target - g;
    float coefficient = rise;
    if (target < g) {
      asBranch(distance);
      coefficient = fall;
    }
    g = g + coefficient * distance;
    if (kKeepNormal && !(g > kAdditionVisibleBelow)) g = static_cast<float>(static_cast<double>(g) + 1e-35);
    gains[i] = g;
  }

 private:
  float fall, rise, g;
  float* gains;
};

// A step lands between the gain and the target, give or take 2^-23 times the
// larger of the two (at most 1). So while the gain (at most 1) and every table
// entry lie above a millionth, every gain of a chunk stays far above 1e-27,
// and the 1e-35 addition cannot happen: the chunk runs without its test. A
// table rebuilt by another thread during such a chunk can at worst let the
// gain reach zero or, without the flush, a subnormal value (never a
// non-finite one) until the next chunk restores it.
constexpr float kSettledAbove = 1e-6f;

// The gain steps run kLead levels behind the detector, across the chunks of
// a block: the path from a level to its table entry (a few dependent loads)
// is long, and this way it overlaps the gain's own dependency chain instead of
// stalling it. A chunk holds at most kChunk samples; `targets` keeps the next
// kLead table entries after them.
constexpr int32_t kLead = 4;

// Stores the table entries for levels.
struct TargetsOnly {
  const LevelIndex& index;
  const Relaxed<float>* table;
  float* targets;
  void operator()(int32_t i, float level) { targets[i] = table[index(level)]; }
};

// Level kLead + k arrives: its table entry is stored, and sample k steps.
template <bool kKeepNormal>
struct LeadingSteps {
  const LevelIndex& index;
  const Relaxed<float>* table;
  float* targets;
  GainSmoother<kKeepNormal> smoother;
  void operator()(int32_t k, float level) {
    targets[k + kLead] = table[index(level)];
    smoother(k, targets[k]);
  }
};

// Gains for one chunk of `length` samples, while the detector takes the
// `ahead` levels that follow the chunk's first kLead (fewer than `length`
// only at the end of a block). Returns the gain after the chunk.
template <bool kKeepNormal>
SORVEX_INLINE float chunkGains(Sensor& detector, bool peakDetector, const float* detectorInput, int32_t ahead, int32_t length,
                 const Relaxed<float>* table, float* targets, GainSmoother<kKeepNormal> smoother) {
  if (peakDetector) {
    LeadingSteps<kKeepNormal> steps{kPeakIndex, table, targets, smoother};
    smoother = detector.runPeak(detectorInput, ahead, steps).smoother;
  } else {
    LeadingSteps<kKeepNormal> steps{kRmsIndex, table, targets, smoother};
    smoother = detector.runRms(detectorInput, ahead, steps).smoother;
  }
  for (int32_t k = ahead; k < length; ++k) smoother(k, targets[k]);
  return smoother.gain();
}

// A block computes the same bits with or without the denormal flush when no
// value it meets is subnormal. Input samples that are zero or at least
// kCoarseSample in magnitude have coarse squares for the detector's running
// sum (at least 2^-80). A settled gain (above a millionth, so above 2^-20)
// times such a sample times an output gain that is zero or at least
// kCoarseOutputGain is zero or at least 2^-100: a normal float, and a whole
// multiple of 2^-126, so adding it to an output that is zero or at least
// kCoarseSample stays normal too. The smoothing steps of a settled gain stay
// normal as well: gain and target are multiples of 2^-43, and a coefficient
// (one over a whole number of samples) is at least 2^-31.
constexpr uint32_t kCoarseSampleBits = (127 - 40) << 23;
constexpr float kCoarseOutputGain = 0x1p-40f;

// Whether any of `count` samples is nonzero with a magnitude below
// kCoarseSample. The smallest magnitude comes first; only when it is small
// (silence, or a tail) are the samples looked at one by one.
bool holdsTinyValues(const float* samples, int32_t count) {
  bool small = false;
  int32_t i = 0;
#if defined(SORVEX_SSE)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  // min(new, smallest) keeps `smallest` where the new value is not a number.
  __m128 smallestEven = _mm_set1_ps(FLT_MAX), smallestOdd = smallestEven;
  for (; i + 8 <= count; i += 8) {
    smallestEven = _mm_min_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitude), smallestEven);
    smallestOdd = _mm_min_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4), magnitude), smallestOdd);
  }
  small = anyLaneBelow(_mm_min_ps(smallestEven, smallestOdd), kCoarseSample);
#endif
  for (; i < count; ++i) small = small || std::fabs(samples[i]) < kCoarseSample;
  if (!small) return false;
  // Bit patterns, which the flush cannot read as zero.
  for (i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, samples + i, sizeof bits);
    const uint32_t magnitudeBits = bits & 0x7FFFFFFFu;
    if (magnitudeBits != 0 && magnitudeBits < kCoarseSampleBits) return true;
  }
  return false;
}

bool coarseOutputGain(float makeup) { return makeup == 0.0f || !(std::fabs(makeup) < kCoarseOutputGain); }

}  // namespace

// The key the gain follows in this block: the trigger bus's channel for a
// receiver, else the caller's key, else the input. A sender hands its input
// to the bus first. Role and channel hold for the whole block.
Engine::Key Engine::routeKey(const float* inL, const float* inR, int32_t sampleFrames, const float* const* key,
                             triggerbus::Reading& received) {
  const triggerbus::Buffers* bus = busMembership.bus.ensureBus(sampleFrames);
  const uint8_t mode = triggerMode;
  const int32_t channel = triggerChannel;
  if (mode == kTriggerSend && bus) triggerbus::sendToBus(*bus, channel, inL, inR, sampleFrames);
  if (mode == kTriggerReceive && bus && bus->capacity >= sampleFrames) {
    received.take(*bus, channel);
    return {received.left(), received.right()};
  }
  if (key && key[0] && key[1]) return {key[0], key[1]};
  return {inL, inR};
}

template <bool kAdding>
SORVEX_INLINE void Engine::processBlock(const float* const* inputs, float* const* outputs, int32_t sampleFrames,
                                        const float* const* key) {
  DenormalFlush flush;
  if (sampleFrames <= 0 || !inputs || !outputs) {
    busMembership.bus.ensureBus(sampleFrames);
    return;
  }
  const float* inL = inputs[0];
  const float* inR = inputs[1];
  float* outL = outputs[0];
  float* outR = outputs[1];
  if (!inL || !inR || !outL || !outR) {
    busMembership.bus.ensureBus(sampleFrames);
    return;
  }
  triggerbus::Reading received;
  const Key keys = routeKey(inL, inR, sampleFrames, key, received);
  if (gainLaw == GainLaw::kPrecise)
    processPrecise<kAdding>(inL, inR, keys.left, keys.right, outL, outR, sampleFrames, flush);
  else
    processClassic<kAdding>(inL, inR, keys.left, keys.right, outL, outR, sampleFrames, flush);
}

// The specified law: the 200-entry table and the 1 ms window.
template <bool kAdding>
SORVEX_INLINE void Engine::processClassic(const float* inL, const float* inR, const float* keyL, const float* keyR,
                                          float* outL, float* outR, int32_t sampleFrames, DenormalFlush& flush) {
  const bool peakDetector = attackValue == 0.0f;
  Sensor& detector = *sensor;

  // Without the caller's flush, a block runs unflushed while it provably
  // meets no subnormal value (see kCoarseSample): its key and audio samples,
  // its outputs when adding to them, and the detector's running sum are
  // coarse. The key samples are looked at as the detector input is prepared;
  // the first tiny one, or a chunk whose gain is not settled or whose output
  // gain is tiny, engages the flush for the rest of the block.
  bool coarseSamples = !flush.callerFlushes();
  if (coarseSamples && keyL != inL)
    coarseSamples = !holdsTinyValues(inL, sampleFrames) && !holdsTinyValues(inR, sampleFrames);
  if (coarseSamples && kAdding)
    coarseSamples = !holdsTinyValues(outL, sampleFrames) && !holdsTinyValues(outR, sampleFrames);
  if (!coarseSamples || (!peakDetector && !detector.sumStaysNormal())) flush.engage();

  // The block runs in chunks: a vector pass prepares the detector input, one
  // serial loop carries the two recurrences (the detector and the smoothed
  // gain), and a vector pass writes the outputs. Coefficients, the table's
  // smallest entry and the output gain are read once per chunk, so a change
  // from another thread is seen within a chunk.
  float detectorInput[kLead + kChunk];
  float targets[kChunk + kLead];
  float gains[kChunk];
  const Relaxed<float>* table = gainTable.data();

  // Detector input for `count` key samples from `from`, watched for tiny
  // samples while the block runs unflushed; a tiny one engages the flush,
  // and the input is computed again under it.
  auto prepare = [&](int32_t from, int32_t count) {
    const float* fromL = keyL + from;
    const float* fromR = keyR + from;
    if (coarseSamples) {
      const bool mayHoldTiny = peakDetector ? detectorInputs<true, true>(fromL, fromR, count, detectorInput)
                                            : detectorInputs<false, true>(fromL, fromR, count, detectorInput);
      if (!mayHoldTiny || !(holdsTinyValues(fromL, count) || holdsTinyValues(fromR, count))) return;
      coarseSamples = false;
      if (flush.engaged()) return;
      flush.engage();
    }
    peakDetector ? detectorInputs<true, false>(fromL, fromR, count, detectorInput)
                 : detectorInputs<false, false>(fromL, fromR, count, detectorInput);
  };

  float g = gain;
  float outputPeak = 0.0f;
  // One chunk of `length` samples from `start`.
  auto runChunk = [&](int32_t start, int32_t length) SORVEX_INLINE_LAMBDA {
    const int32_t remaining = sampleFrames - start - kLead;
    const int32_t ahead = remaining < 0 ? 0 : (remaining < length ? remaining : length);
    const float* chunkInput = detectorInput;
    if (start == 0) {
      // The block's first kLead levels give the first targets.
      const int32_t leading = sampleFrames < kLead ? sampleFrames : kLead;
      prepare(0, leading + ahead);
      if (peakDetector)
        detector.runPeak(detectorInput, leading, TargetsOnly{kPeakIndex, table, targets});
      else
        detector.runRms(detectorInput, leading, TargetsOnly{kRmsIndex, table, targets});
      chunkInput += leading;
    } else {
      prepare(start + kLead, ahead);
    }

    const float fall = fallCoefficient, rise = riseCoefficient, makeup = outputGain;
    const bool settled = g > kSettledAbove && g <= 1.0f && smallestGain > kSettledAbove;
    if (!settled || !coarseOutputGain(makeup)) flush.engage();
    g = settled ? chunkGains(detector, peakDetector, chunkInput, ahead, length, table, targets,
                             GainSmoother<false>(fall, rise, g, gains))
                : chunkGains(detector, peakDetector, chunkInput, ahead, length, table, targets,
                             GainSmoother<true>(fall, rise, g, gains));
    if (start + length < sampleFrames)
      for (int32_t i = 0; i < kLead; ++i) targets[i] = targets[length + i];

    outputPeak = writeOutputs<kAdding>(gains, gains, inL + start, inR + start, outL + start, outR + start, length,
                                       makeup, outputPeak);
  };
  // A short block is one chunk, with its bounds known here.
  if (sampleFrames > kChunk) {
    for (int32_t start = 0; start < sampleFrames; start += kChunk)
      runChunk(start, sampleFrames - start < kChunk ? sampleFrames - start : kChunk);
  } else {
    runChunk(0, sampleFrames);
  }
  gain = g;
  if (!peakDetector) detector.noteSquares(sampleFrames, coarseSamples);
  if (outputPeak > vuValue) vuValue = withinRange(outputPeak);
}

// The precise law (precise_path.cpp). It always runs flushed: its state
// decays toward zero.
template <bool kAdding>
void Engine::processPrecise(const float* inL, const float* inR, const float* keyL, const float* keyR, float* outL,
                            float* outR, int32_t sampleFrames, DenormalFlush& flush) {
  flush.engage();
  float g = gain;
  const float outputPeak =
      precisePath->process<kAdding>(sharedLaw, inL, inR, keyL, keyR, outL, outR, sampleFrames, outputGain, g);
  gain = g;
  if (outputPeak > vuValue) vuValue = withinRange(outputPeak);
}

void Engine::processReplacing(const float* const* inputs, float* const* outputs, int32_t frames,
                              const float* const* key) {
  processBlock<false>(inputs, outputs, frames, key);
}

void Engine::processAdding(const float* const* inputs, float* const* outputs, int32_t frames,
                           const float* const* key) {
  processBlock<true>(inputs, outputs, frames, key);
}
