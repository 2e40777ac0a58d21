#include "engine/dynamics.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/classic/mappings.h"
#include "engine/classic/units.h"

namespace {

using controls::Id;

// Normalized Output of unity gain: 8 x 0.125 is exactly 1, so a block
// processed at unity and then multiplied by a gain gives the same bits as
// one processed at that gain.
constexpr float kUnityOutput = 0.125f;
// Blocks that fade or ramp are processed in pieces of this many frames, the
// dry signal kept on the stack (the host may process in place).
constexpr uint32_t kPiece = 64;

// The dry line holds the longest lookahead behind a whole piece.
constexpr uint32_t kDryLine = precise::kLongestLookahead + kPiece;

uint32_t framesIn(double sampleRate, double seconds) {
  const double frames = sampleRate * seconds;
  if (!(frames >= 1.0)) return 1;
  return frames < 1e8 ? static_cast<uint32_t>(frames) : 100000000u;
}

float withinRange(float sample) { return std::min(std::max(sample, -FLT_MAX), FLT_MAX); }

}  // namespace

Dynamics::Dynamics(triggerbus::Bus& bus, double sampleRate)
    : sound(bus, static_cast<float>(sampleRate)),
      targetOutput(sound.parameter(kOutput)),
      rampFrames(framesIn(sampleRate, kOutputRampSeconds)),
      fadeStep(1.0f / static_cast<float>(framesIn(sampleRate, kBypassFadeSeconds))),
      dryLine{std::vector<float>(kDryLine, 0.0f), std::vector<float>(kDryLine, 0.0f)} {
  // The table's defaults, converted as a host's values are, so that an
  // edition whose host sends every default gives the same bits as one that
  // sends none.
  for (uint32_t id = 0; id < controls::kCount; ++id) values[id] = controls::describe(static_cast<Id>(id)).defaultValue;
  for (uint32_t id = 0; id < controls::kCount; ++id) set(static_cast<Id>(id), values[id]);
}

std::unique_ptr<Dynamics> Dynamics::forRender(triggerbus::Bus& bus, double sampleRate, GainLaw law) {
  if (law == GainLaw::kPrecise) return std::make_unique<Dynamics>(bus, sampleRate);
  auto classic = std::make_unique<Dynamics>(bus, Engine::kWindowSampleRate);
  classic->set(controls::kCurve, 1.0);
  applyInOrder(ParameterSet{}, [&classic](int32_t index, float value) { classic->setRecordParameter(index, value); });
  classic->followRecordRate(static_cast<float>(sampleRate));
  return classic;
}

void Dynamics::set(Id id, double requested) {
  if (id >= controls::kCount || std::isnan(requested) || controls::describe(id).meter) return;
  // Taken at float precision, whatever the host's: every edition then gives
  // the same bits for the same settings.
  const double value = static_cast<float>(controls::bounded(id, requested));
  values[id] = value;
  switch (id) {
    case controls::kThreshold:
      sound.setParameter(kThreshold, *units::thresholdFromDecibels(value).value);
      break;
    case controls::kRatio:
      sound.setParameter(kRatio, static_cast<float>(value));
      break;
    case controls::kOutput: {
      targetOutput = *units::outputFromDecibels(value).value;
      if (!started) {
        sound.setParameter(kOutput, targetOutput);
        break;
      }
      // From wherever the gain is now, ramping or not.
      const float nowGain = ramping ? rampFrom + (rampTo - rampFrom) * (static_cast<float>(rampDone) / rampFrames)
                                    : mapping::outputGain(sound.parameter(kOutput));
      rampFrom = nowGain;
      rampTo = mapping::outputGain(targetOutput);
      rampDone = 0;
      ramping = rampFrom != rampTo;
      sound.setParameter(kOutput, ramping ? kUnityOutput : static_cast<float>(targetOutput));
      break;
    }
    case controls::kAttack:
      // Between 0 (peak detection) and the shortest RMS time, the latter.
      sound.setParameter(kAttack, value == 0.0 ? 0.0f : *units::attackFromMilliseconds(std::max(value, 0.1)).value);
      break;
    case controls::kRelease:
      sound.setParameter(kRelease, *units::releaseFromMilliseconds(value).value);
      break;
    case controls::kTrigger:
      sound.setParameter(kTrigger, units::triggerValue(static_cast<int32_t>(value)));
      break;
    case controls::kKey:
      keySelected = value > 0.5;
      break;
    case controls::kEnabled:
      wetTarget = value > 0.5 ? 1.0f : 0.0f;
      if (!started) wet = wetTarget;
      break;
    case controls::kCurve:
      sound.setGainLaw(value > 0.5 ? GainLaw::kClassic : GainLaw::kPrecise);
      break;
    case controls::kKnee:
    case controls::kMix:
    case controls::kHighPass:
    case controls::kLookahead:
    case controls::kRange:
    case controls::kHold:
    case controls::kLink:
    case controls::kDetector:
      setOptions();
      break;
    default:
      break;
  }
}

void Dynamics::setOptions() { sound.setPreciseOptions(optionsOf(values)); }

precise::Options Dynamics::optionsOf(const double* values) {
  precise::Options options;
  options.kneeDb = values[controls::kKnee];
  options.mixPercent = values[controls::kMix];
  options.highPassHz = values[controls::kHighPass] >= 20.0 ? values[controls::kHighPass] : 0.0;
  options.lookaheadMs = values[controls::kLookahead];
  options.rangeDb = values[controls::kRange];
  options.holdMs = values[controls::kHold];
  const double link = values[controls::kLink];
  options.unlinked = link > 0.5 && link < 1.5;
  options.midSide = link >= 1.5;
  options.detector = static_cast<precise::Detector>(static_cast<int>(values[controls::kDetector]));
  return options;
}

StaticCurve Dynamics::curveOf(const double* values) {
  auto bounded = [values](controls::Id id) { return controls::bounded(id, values[id]); };
  const GainLaw law = bounded(controls::kCurve) > 0.5 ? GainLaw::kClassic : GainLaw::kPrecise;
  return StaticCurve(*units::thresholdFromDecibels(bounded(controls::kThreshold)).value,
                     static_cast<float>(bounded(controls::kRatio)),
                     *units::outputFromDecibels(bounded(controls::kOutput)).value, law, optionsOf(values));
}

double Dynamics::get(Id id) const {
  switch (id) {
    case controls::kLatency: return sound.latency();
    case controls::kGainReduction: return -shown.gainReductionDb;
    case controls::kInputLevel: return shown.inputDb;
    case controls::kOutputLevel: return shown.outputDb;
    default: return id < controls::kCount ? values[id] : 0.0;
  }
}

void Dynamics::setRecordParameter(int32_t index, float value) {
  sound.setParameter(index, value);
  switch (index) {
    case kThreshold: values[controls::kThreshold] = units::thresholdDecibels(value); break;
    case kRatio: values[controls::kRatio] = value; break;
    case kOutput:
      values[controls::kOutput] = units::outputDecibels(value);
      targetOutput = value;
      ramping = false;
      break;
    case kAttack: values[controls::kAttack] = units::attackMilliseconds(value); break;
    case kRelease: values[controls::kRelease] = units::releaseMilliseconds(value); break;
    case kTrigger: values[controls::kTrigger] = units::triggerSetting(value); break;
    default: break;
  }
}

void Dynamics::reset() {
  sound.reset();
  ramping = false;
  sound.setParameter(kOutput, targetOutput);
  wet = wetTarget;
  heldPeak = 0.0f;
  framesSinceMeters = 0;
  for (std::vector<float>& line : dryLine) std::fill(line.begin(), line.end(), 0.0f);
}

void Dynamics::feedDry(const float* const* inputs, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) {
    dryLine[0][dryAt] = inputs[0][i];
    dryLine[1][dryAt] = inputs[1][i];
    dryAt = dryAt + 1 == kDryLine ? 0 : dryAt + 1;
  }
}

// Feeds a piece of input and gives it back `latency` frames late (the
// output may be the input: the piece is taken in whole first).
void Dynamics::delayDry(const float* const* piece, float* const* late, uint32_t frames, uint32_t latency) {
  feedDry(piece, frames);
  for (int side = 0; side < 2; ++side)
    for (uint32_t i = 0; i < frames; ++i) {
      const uint32_t back = latency + frames - i;  // from where the next sample goes
      late[side][i] = dryLine[side][dryAt >= back ? dryAt - back : dryAt + kDryLine - back];
    }
}

void Dynamics::followRecordRate(float rate) { sound.setSampleRate(rate); }

bool Dynamics::process(const float* const* inputs, float* const* outputs, uint32_t frames, const float* const* key) {
  started = true;
  if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1]) return false;
  const uint32_t before = framesSinceMeters;
  if (wet == 0.0f && wetTarget == 0.0f) {
    bypassed(inputs, outputs, frames, key);
  } else if (!ramping && wet == wetTarget) {
    if (sound.latency() > 0) feedDry(inputs, frames);
    const bool sidechain = keySelected && key && key[0] && key[1];
    sound.processReplacing(inputs, outputs, static_cast<int32_t>(frames), sidechain ? key : nullptr);
    countForMeters(frames, sound.takeMeterBetweenBlocks());
  } else {
    processRamped(inputs, outputs, frames, key);
  }
  return framesSinceMeters < before + frames;
}

// Bypassed: the input as it is. An Output change applies at once. The
// engine still listens (its output is dropped), so the meters follow the
// signal and the gain is the current one when the bypass is lifted.
void Dynamics::bypassed(const float* const* inputs, float* const* outputs, uint32_t frames, const float* const* key) {
  const bool sidechain = keySelected && key && key[0] && key[1];
  float peak = 0.0f;
  for (uint32_t start = 0; start < frames; start += kPiece) {
    const uint32_t n = std::min(kPiece, frames - start);
    float unheard[2][kPiece];
    const float* pieceIn[2] = {inputs[0] + start, inputs[1] + start};
    float* pieceOut[2] = {unheard[0], unheard[1]};
    const float* pieceKey[2] = {sidechain ? key[0] + start : nullptr, sidechain ? key[1] + start : nullptr};
    sound.processReplacing(pieceIn, pieceOut, static_cast<int32_t>(n), sidechain ? pieceKey : nullptr);
  }
  const auto latency = static_cast<uint32_t>(sound.latency());
  for (uint32_t start = 0; latency > 0 && start < frames; start += kPiece) {
    // The input, as late as the wet signal would be.
    const uint32_t n = std::min(kPiece, frames - start);
    const float* piece[2] = {inputs[0] + start, inputs[1] + start};
    float* late[2] = {outputs[0] + start, outputs[1] + start};
    delayDry(piece, late, n, latency);
  }
  for (int side = 0; side < 2; ++side) {
    if (latency == 0 && outputs[side] != inputs[side])
      std::memmove(outputs[side], inputs[side], sizeof(float) * frames);
    for (uint32_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(outputs[side][i]));
  }
  ramping = false;
  sound.setParameter(kOutput, targetOutput);
  sound.takeMeterBetweenBlocks();
  countForMeters(frames, peak);
}

// A fade of the bypass and a ramp of Output, sample by sample.
void Dynamics::processRamped(const float* const* inputs, float* const* outputs, uint32_t frames,
                             const float* const* key) {
  const bool sidechain = keySelected && key && key[0] && key[1];
  float peak = 0.0f;
  for (uint32_t start = 0; start < frames; start += kPiece) {
    const uint32_t n = std::min(kPiece, frames - start);
    // Mixed with the dry signal until fully wet (fully dry at the end of a
    // fade out, for the rest of the block).
    const bool fading = wet != wetTarget || wet != 1.0f;
    // A piece run at unity takes the ramp's gain, and after landing the
    // target's, which gives the same bits as the engine's own output gain.
    const bool atUnity = ramping;
    float dry[2][kPiece];
    const auto latency = static_cast<uint32_t>(sound.latency());
    if (latency > 0) {
      // The dry signal as late as the wet one.
      const float* piece[2] = {inputs[0] + start, inputs[1] + start};
      float* late[2] = {dry[0], dry[1]};
      delayDry(piece, late, n, latency);
    } else if (fading) {
      for (int side = 0; side < 2; ++side) std::memcpy(dry[side], inputs[side] + start, sizeof(float) * n);
    }
    const float* pieceIn[2] = {inputs[0] + start, inputs[1] + start};
    float* pieceOut[2] = {outputs[0] + start, outputs[1] + start};
    const float* pieceKey[2] = {sidechain ? key[0] + start : nullptr, sidechain ? key[1] + start : nullptr};
    sound.processReplacing(pieceIn, pieceOut, static_cast<int32_t>(n), sidechain ? pieceKey : nullptr);
    for (uint32_t i = 0; i < n; ++i) {
      float gain = rampTo;
      if (ramping) {
        ++rampDone;
        gain = rampFrom + (rampTo - rampFrom) * (static_cast<float>(rampDone) / static_cast<float>(rampFrames));
      }
      if (wet < wetTarget) wet = std::min(wet + fadeStep, wetTarget);
      if (wet > wetTarget) wet = std::max(wet - fadeStep, wetTarget);
      for (int side = 0; side < 2; ++side) {
        // Held within the float range after each step, as the engine holds
        // its own outputs: an infinity would turn into not-a-number in the fade.
        float sample = atUnity ? withinRange(pieceOut[side][i] * gain) : pieceOut[side][i];
        if (fading) sample = withinRange(dry[side][i] * (1.0f - wet) + sample * wet);
        pieceOut[side][i] = sample;
        peak = std::max(peak, std::fabs(sample));
      }
      if (ramping && rampDone >= rampFrames) {
        // Landed: the engine takes the Output itself again, exactly.
        ramping = false;
        sound.setParameter(kOutput, targetOutput);
      }
    }
  }
  sound.takeMeterBetweenBlocks();
  countForMeters(frames, peak);
}

void Dynamics::countForMeters(uint32_t frames, float outputPeak) {
  heldPeak = std::max(heldPeak, outputPeak);
  framesSinceMeters += frames;
  if (framesSinceMeters >= kMeterFrames) refreshMeters();
}

void Dynamics::refreshMeters() {
  shown.frames = framesSinceMeters;
  framesSinceMeters = 0;
  shown.outputDb = levels::decibels(heldPeak);
  heldPeak = 0.0f;
  // The gain heard: the engine's, faded with the dry signal by the bypass.
  const float gain = sound.derived().gain;
  shown.gainReductionDb = std::min(levels::decibels(1.0f - wet + wet * gain), 0.0f);
  shown.inputDb = levels::decibelsOfPower(sound.takeDetectedPower());
}
