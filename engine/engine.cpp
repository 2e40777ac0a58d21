/*
 * Stores the six normalized parameters and, on each set, derives at once what the audio path
 * reads. Threshold rebuilds the gain table. Ratio also switches expand mode and so redoes both
 * smoothings. Attack and Release redo their own smoothing, and Trigger decodes its role.
 * Threshold, Ratio, Attack and Release, along with the rate and the options, republish the precise
 * law into sharedLaw. setGainLaw creates the precise path the first time the precise law is
 * chosen.
 */
#include "engine/engine.h"

#include "engine/classic/mappings.h"
#include "engine/static_curve.h"
#include "engine/bus/trigger_bus.h"

Engine::Engine(triggerbus::Bus& bus, float rate)
    : busMembership(bus), sampleRate(rate), sensor(std::make_unique<Sensor>()) {
  // 44100 × 0.001 = 44.1, truncated to 44 samples, at any later rate.
  sensor->setWindowLength(static_cast<int32_t>(kWindowSampleRate * 0.001));
  // The defaults go through applyInOrder, so every derived field starts consistent with them.
  apply(ParameterSet{});
}

Engine::~Engine() = default;

void Engine::apply(const ParameterSet& values) {
  applyInOrder(values, [this](int32_t index, float value) { setParameter(index, value); });
}

void Engine::setParameter(int32_t index, float value) {
  switch (index) {
    case kThreshold:
      thresholdValue = value;
      buildGainTable();
      updatePreciseLaw();
      break;
    case kRatio:
      ratioValue = value;
      // Expand mode decides whether Attack and Release smooth the falling or the rising gain, so
      // it is set before both are recomputed.
      expandMode = mapping::expands(value);
      buildGainTable();
      updateAttack();
      updateRelease();
      updatePreciseLaw();
      break;
    case kOutput:
      outputValue = value;
      outputGain = mapping::outputGain(value);
      break;
    case kAttack:
      attackValue = value;
      updateAttack();
      updatePreciseLaw();
      break;
    case kRelease:
      releaseValue = value;
      updateRelease();
      updatePreciseLaw();
      break;
    case kTrigger:
      triggerValue = value;
      decodeTrigger();
      break;
    default:
      break;
  }
}

void Engine::reset() {
  gain = 1.0f;
  // Reapplies the sensor's current window length; this is the only sensor call in reset, which is
  // documented to leave the detectors empty.
  sensor->setWindowLength(sensor->getWindowLength());
  // Null until the precise law has been chosen once.
  if (precisePath) precisePath->reset();
  vuValue = 0.0f;
}

void Engine::setSampleRate(float rate) {
  sampleRate = rate;
  updatePreciseLaw();
}

void Engine::updatePreciseLaw() {
  sharedLaw.store(precise::derive(thresholdValue, ratioValue, attackValue, releaseValue, sampleRate, preciseOptions));
}

void Engine::setGainLaw(GainLaw law) {
  if (law == GainLaw::kPrecise && !precisePath) precisePath = std::make_unique<precise::Path>();
  gainLaw = law;
}

void Engine::setPreciseOptions(const precise::Options& options) {
  preciseOptions = options;
  updatePreciseLaw();
}

void Engine::buildGainTable() {
  thresholdLevel = mapping::thresholdLevel(thresholdValue);
  float table[kGainTableSize];
  // Built in a local array, then copied entry by entry into the relaxed table that the audio path
  // reads.
  smallestGain = ::buildGainTable(thresholdValue, ratioValue, table);
  for (int32_t i = 0; i < kGainTableSize; ++i) gainTable[static_cast<size_t>(i)] = table[i];
}

Engine::Derived Engine::derived() const {
  return {thresholdLevel, smallestGain,   outputGain,  expandMode,     fallSamples, riseSamples,
          fallCoefficient, riseCoefficient, triggerMode, triggerChannel, gain};
}

float Engine::takeDetectedPower() {
  if (gainLaw == GainLaw::kPrecise) {
    const float level = precisePath->takeLevel();
    // The precise level is squared only when the law detects peaks.
    return sharedLaw.load().peak ? level * level : level;
  }
  // Classic: the peak squared when Attack is 0, otherwise the mean square (sum of squares ×
  // inverse window length).
  return peakDetector() ? sensor->getPeak() * sensor->getPeak() : sensor->getSumOfSquares() * sensor->getInverseLength();
}

float Engine::parameter(int32_t index) const {
  switch (index) {
    case kThreshold: return thresholdValue;
    case kRatio: return ratioValue;
    case kOutput: return outputValue;
    case kAttack: return attackValue;
    case kRelease: return releaseValue;
    case kTrigger: return triggerValue;
    default: return 0.0f;
  }
}

// Attack smooths the falling gain in compress mode and the rising gain in
// expand mode. In compress mode an Attack of zero lets the gain fall in one step.
void Engine::updateAttack() {
  const float value = attackValue;
  const bool expand = expandMode;
  // A fall coefficient of 1 covers the whole remaining distance in one sample.
  if (!expand && value == 0.0f) {
    fallSamples = 0;
    fallCoefficient = 1.0f;
    return;
  }
  setSmoothing(!expand, mapping::smoothingLength(sampleRate, mapping::attackMilliseconds(value)));
}

// Release smooths the rising gain in compress mode and the falling gain in
// expand mode.
void Engine::updateRelease() {
  setSmoothing(expandMode, mapping::smoothingLength(sampleRate, mapping::releaseMilliseconds(releaseValue)));
}

// A smoothing of `length` samples moves the gain by 1/length of its remaining
// distance per sample, while it falls or while it rises.
void Engine::setSmoothing(bool falling, int32_t length) {
  // For example, length 44 gives 1/44 ≈ 0.0227 per sample.
  const auto coefficient = static_cast<float>(1.0 / length);
  if (falling) {
    fallSamples = length;
    fallCoefficient = coefficient;
  } else {
    riseSamples = length;
    riseCoefficient = coefficient;
  }
}

void Engine::decodeTrigger() {
  const mapping::TriggerRole role = mapping::triggerRole(triggerValue);
  triggerMode = role.mode;
  triggerChannel = role.channel;
}
