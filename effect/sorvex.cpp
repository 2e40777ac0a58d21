#include "effect/sorvex.h"

#include "dsp/trigger_bus.h"
#include "effect/mappings.h"

Sorvex::BusMembership::BusMembership() { triggerbus::attachInstance(); }
Sorvex::BusMembership::~BusMembership() { triggerbus::detachInstance(); }

Sorvex::Sorvex(audioMasterCallback audioMaster)
    : AudioEffect(audioMaster, kNumPrograms, kNumParameters), sensor(std::make_unique<Sensor>()) {
  // The detector window is 1 ms at the rate known now; it never follows a
  // later sample rate.
  sensor->setWindowLength(static_cast<int32_t>(getSampleRate() * 0.001));
  setProgram(0);
  setNumInputs(2);
  setNumOutputs(2);
  canProcessReplacing(true);
  hasVu(true);
  setUniqueID(kUniqueId);
  suspend();
}

Sorvex::~Sorvex() = default;

void Sorvex::setParameter(int32_t index, float value) {
  if (static_cast<uint32_t>(index) < static_cast<uint32_t>(kNumParameters)) {
    storeIntoProgram(index, value);
    switch (index) {
      case kThreshold:
        thresholdValue = value;
        buildGainTable();
        break;
      case kRatio:
        ratioValue = value;
        expandMode = value < 0.5f;
        buildGainTable();
        updateAttack();
        updateRelease();
        break;
      case kOutput:
        outputValue = value;
        outputGain = mapping::outputGain(value);
        break;
      case kAttack:
        attackValue = value;
        updateAttack();
        break;
      case kRelease:
        releaseValue = value;
        updateRelease();
        break;
      case kTrigger:
        triggerValue = value;
        decodeTrigger();
        break;
    }
  }
  if (editor) editor->postUpdate();
}

float Sorvex::getParameter(int32_t index) {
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

void Sorvex::storeIntoProgram(int32_t index, float value) {
  if (curProgram < 0 || curProgram >= kNumPrograms) return;
  SorvexProgram& current = programs[static_cast<size_t>(curProgram)];
  float* fields[kNumParameters] = {&current.threshold, &current.ratio,   &current.output,
                                   &current.attack,    &current.release, &current.trigger};
  *fields[index] = value;
}

// Attack smooths the falling gain in compress mode and the rising gain in
// expand mode. In compress mode an Attack of zero lets the gain fall in one step.
void Sorvex::updateAttack() {
  const float value = attackValue;
  const bool expand = expandMode;
  if (!expand && value == 0.0f) {
    fallSamples = 0;
    fallCoefficient = 1.0f;
    return;
  }
  setSmoothing(!expand, mapping::smoothingLength(getSampleRate(), mapping::attackMilliseconds(value)));
}

// Release smooths the rising gain in compress mode and the falling gain in
// expand mode.
void Sorvex::updateRelease() {
  setSmoothing(expandMode, mapping::smoothingLength(getSampleRate(), mapping::releaseMilliseconds(releaseValue)));
}

// A smoothing of `length` samples moves the gain by 1/length of its remaining
// distance per sample, while it falls or while it rises.
void Sorvex::setSmoothing(bool falling, int32_t length) {
  const auto coefficient = static_cast<float>(1.0 / length);
  if (falling) {
    fallSamples = length;
    fallCoefficient = coefficient;
  } else {
    riseSamples = length;
    riseCoefficient = coefficient;
  }
}

// Zero: normal. Below 0.5: send on A..F in steps of 1/12. From 0.5: receive,
// with the steps starting at 0.501.
void Sorvex::decodeTrigger() {
  const float value = triggerValue;
  if (value == 0.0f) {
    triggerMode = kTriggerNormal;
    triggerChannel = 0;
  } else if (value < 0.5f) {
    triggerMode = kTriggerSend;
    triggerChannel = mapping::triggerChannel(12.0 * value);
  } else {
    triggerMode = kTriggerReceive;
    triggerChannel = mapping::triggerChannel(12.0 * (value - 0.501));
  }
}

// The meter holds the largest output magnitude since the last reading.
float Sorvex::getVu() { return vuValue.exchange(0.0f); }

void Sorvex::suspend() {}
