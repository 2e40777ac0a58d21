#include "vst/sorvex.h"

namespace {
triggerbus::Bus instancesOfThisModule;
}  // namespace

triggerbus::Bus& Sorvex::moduleBus() { return instancesOfThisModule; }

Sorvex::Sorvex(audioMasterCallback audioMaster)
    : AudioEffect(audioMaster, kNumPrograms, kNumParameters), dynamics(moduleBus()) {
  setProgram(0);
  setNumInputs(2);
  setNumOutputs(2);
  canProcessReplacing(true);
  hasVu(true);
  setUniqueID(kUniqueId);
  suspend();
}

Sorvex::~Sorvex() = default;

// Every value set is kept in the current program too.
void Sorvex::setParameter(int32_t index, float value) {
  if (static_cast<uint32_t>(index) < static_cast<uint32_t>(kNumParameters)) {
    storeIntoProgram(index, value);
    dynamics.setParameter(index, value);
  }
  if (editor) editor->postUpdate();
}

float Sorvex::getParameter(int32_t index) { return dynamics.parameter(index); }

void Sorvex::storeIntoProgram(int32_t index, float value) {
  if (curProgram < 0 || curProgram >= kNumPrograms) return;
  SorvexProgram& current = programs[static_cast<size_t>(curProgram)];
  float* fields[kNumParameters] = {&current.threshold, &current.ratio,   &current.output,
                                   &current.attack,    &current.release, &current.trigger};
  *fields[index] = value;
}

// A new rate reaches the smoothing lengths when a Ratio, Attack or Release
// value is next set; the detector window keeps its length.
void Sorvex::setSampleRate(float rate) {
  AudioEffect::setSampleRate(rate);
  dynamics.setSampleRate(rate);
}

void Sorvex::processReplacing(float** inputs, float** outputs, int32_t sampleFrames) {
  dynamics.processReplacing(inputs, outputs, sampleFrames);
}

void Sorvex::process(float** inputs, float** outputs, int32_t sampleFrames) {
  dynamics.processAdding(inputs, outputs, sampleFrames);
}

// The meter holds the largest output magnitude since the last reading.
float Sorvex::getVu() { return dynamics.takeMeter(); }

void Sorvex::suspend() {}
