/*
 * Implements the effect base. The constructor fills the embedded host record and points its five
 * entries at forwarding functions, which find the effect through the record's object field. The
 * host drives the effect only through these entries, and the dispatcher turns each opcode into one
 * virtual operation. An effClose through the dispatcher deletes the effect. Host queries go
 * through the stored callback, each with a fixed answer when no callback was given.
 */
#include "vst/audio_effect.h"

#include <cmath>
#include <cstring>

namespace {

// object is set to this in the constructor, so every entry finds its effect from the record.
AudioEffect* effectOf(AEffect* record) { return static_cast<AudioEffect*>(record->object); }

// The record's five entries: single forwarding calls to the effect's operations.
intptr_t entryDispatcher(AEffect* record, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                         float opt) {
  AudioEffect* effect = effectOf(record);
  int32_t result = effect->dispatcher(opcode, index, static_cast<int32_t>(value), ptr, opt);
  // After effClose the effect, and the record inside it, is deleted. The record must not be
  // touched again, and the answer is 1 whatever close did.
  if (opcode == effClose) {
    delete effect;
    return 1;
  }
  return result;
}

void entryProcess(AEffect* record, float** inputs, float** outputs, int32_t sampleFrames) {
  effectOf(record)->process(inputs, outputs, sampleFrames);
}

void entryProcessReplacing(AEffect* record, float** inputs, float** outputs, int32_t sampleFrames) {
  effectOf(record)->processReplacing(inputs, outputs, sampleFrames);
}

void entrySetParameter(AEffect* record, int32_t index, float value) {
  effectOf(record)->setParameter(index, value);
}

float entryGetParameter(AEffect* record, int32_t index) { return effectOf(record)->getParameter(index); }

void writeEmpty(char* text) {
  if (text) text[0] = '\0';
}

// The meter scaled for the host: truncated toward zero, saturated at the ends
// of the 32-bit range so that no meter value can overflow the conversion.
int32_t scaleMeter(float vu) {
  // For example, vu = 0.5 gives 16383.5, returned as 16383. vu = 1e6 gives about 3.28e10, returned
  // as INT32_MAX.
  double scaled = static_cast<double>(vu) * 32767.0;
  // NaN answers 0, and infinities fall into the two saturation cases.
  if (std::isnan(scaled)) return 0;
  if (scaled >= 2147483647.0) return INT32_MAX;
  if (scaled <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(scaled);
}

}  // namespace

int32_t AEffEditor::getRect(void** rect) {
  // Without an editor rectangle the host receives null and 0.
  if (rect) *rect = nullptr;
  return 0;
}

int32_t AEffEditor::open(void* window) {
  systemWindow = window;
  return 0;
}

void AEffEditor::idle() {
  // postUpdate only sets the flag, so several posts between two idles produce one update.
  if (updateFlag) {
    updateFlag = 0;
    update();
  }
}

AudioEffect::AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams)
    : sampleRate(44100.0f),
      editor(nullptr),
      audioMaster(audioMaster),
      numPrograms(numPrograms),
      numParams(numParams),
      curProgram(0),
      blockSize(1024) {
  // Zeroing first leaves every field not set below at 0: flags, reserved fields, delay, qualities,
  // user and future.
  std::memset(&cEffect, 0, sizeof cEffect);
  cEffect.magic = kEffectMagic;
  cEffect.dispatcher = entryDispatcher;
  cEffect.process = entryProcess;
  cEffect.setParameter = entrySetParameter;
  cEffect.getParameter = entryGetParameter;
  cEffect.processReplacing = entryProcessReplacing;
  cEffect.numPrograms = numPrograms;
  cEffect.numParams = numParams;
  // One input and two outputs by default, until setNumInputs or setNumOutputs changes them.
  cEffect.numInputs = 1;
  cEffect.numOutputs = 2;
  cEffect.ioRatio = 1.0f;
  cEffect.object = this;
  // Stays kNoEffectId until setUniqueID replaces it.
  cEffect.uniqueID = kNoEffectId;
  cEffect.version = 1;
}

// The effect owns whatever editor setEditor installed.
AudioEffect::~AudioEffect() { delete editor; }

void AudioEffect::setEditor(AEffEditor* newEditor) {
  // Any previous editor is deleted; passing null leaves no editor.
  delete editor;
  editor = newEditor;
}

// Default operations do nothing, and the text operations write an empty string when given a
// buffer.
void AudioEffect::setParameter(int32_t, float) {}
float AudioEffect::getParameter(int32_t) { return 0.0f; }
void AudioEffect::processReplacing(float**, float**, int32_t) {}
void AudioEffect::setProgramName(char* name) { writeEmpty(name); }
void AudioEffect::getProgramName(char* name) { writeEmpty(name); }
void AudioEffect::getParameterLabel(int32_t, char* label) { writeEmpty(label); }
void AudioEffect::getParameterDisplay(int32_t, char* text) { writeEmpty(text); }
void AudioEffect::getParameterName(int32_t, char* text) { writeEmpty(text); }

void AudioEffect::setFlag(int32_t bit, bool state) {
  if (state)
    cEffect.flags |= bit;
  else
    cEffect.flags &= ~bit;
}

// --- Host communication ------------------------------------------------------

intptr_t AudioEffect::callHost(int32_t opcode, int32_t index, intptr_t value, float opt) {
  // The host always receives this effect's record and a null ptr. Callers check audioMaster before
  // calling this.
  return audioMaster(&cEffect, opcode, index, value, nullptr, opt);
}

void AudioEffect::setParameterAutomated(int32_t index, float value) {
  setParameter(index, value);
  if (audioMaster) callHost(audioMasterAutomate, index, 0, value);
}

int32_t AudioEffect::getMasterVersion() {
  if (!audioMaster) return 1;
  auto answer = static_cast<int32_t>(callHost(audioMasterVersion, 0, 0, 0.0f));
  // Without a host, or when the host answers 0, the version is reported as 1.
  return answer == 0 ? 1 : answer;
}

int32_t AudioEffect::getCurrentUniqueId() {
  if (!audioMaster) return 0;
  return static_cast<int32_t>(callHost(audioMasterCurrentId, 0, 0, 0.0f));
}

void AudioEffect::masterIdle() {
  if (audioMaster) callHost(audioMasterIdle, 0, 0, 0.0f);
}

// The pin query answers 0 for a connected pin.
bool AudioEffect::isInputConnected(int32_t input) {
  // Without a host every pin counts as connected.
  if (!audioMaster) return true;
  return callHost(audioMasterPinConnected, input, 0, 0.0f) == 0;
}

bool AudioEffect::isOutputConnected(int32_t output) {
  if (!audioMaster) return true;
  // The value argument selects the direction: 0 for an input pin, 1 for an output pin.
  return callHost(audioMasterPinConnected, output, 1, 0.0f) == 0;
}

// --- Dispatcher ----------------------------------------------------------------

int32_t AudioEffect::dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  // The unsigned comparison rejects negative opcodes too: -1 becomes 4294967295, which is above
  // kLastOpcode.
  if (static_cast<uint32_t>(opcode) > static_cast<uint32_t>(kLastOpcode)) return 0;
  auto* text = static_cast<char*>(ptr);
  switch (opcode) {
    case effOpen: open(); break;
    case effClose: close(); break;
    case effSetProgram:
      // value is applied only when it is below numPrograms.
      if (value < numPrograms) setProgram(value);
      break;
    case effGetProgram: return getProgram();
    case effSetProgramName: setProgramName(text); break;
    case effGetProgramName: getProgramName(text); break;
    case effGetParamLabel: getParameterLabel(index, text); break;
    case effGetParamDisplay: getParameterDisplay(index, text); break;
    case effGetParamName: getParameterName(index, text); break;
    case effGetVu: return scaleMeter(getVu());
    case effSetSampleRate: setSampleRate(opt); break;
    case effSetBlockSize: setBlockSize(value); break;
    case effMainsChanged:
      // Any nonzero value resumes; zero suspends.
      if (value)
        resume();
      else
        suspend();
      break;
    // Without an editor the editor opcodes answer 0.
    case effEditGetRect: return editor ? editor->getRect(static_cast<void**>(ptr)) : 0;
    case effEditOpen: return editor ? editor->open(ptr) : 0;
    case effEditClose:
      if (editor) editor->close();
      break;
    case effEditIdle:
      if (editor) editor->idle();
      break;
    case effIdentify: return kIdentifyAnswer;
    default: break;  // effEditDraw, effEditMouse, effEditKey, effEditTop, effEditSleep
  }
  // Every opcode that has no answer of its own returns 0.
  return 0;
}

// --- Library entry hook ----------------------------------------------------------

namespace {
// Null until moduleEntryHook first runs; each later call overwrites it.
void* storedModuleHandle = nullptr;
}

int moduleEntryHook(void* handle, uint32_t, void*) {
  // The reason is not examined, so unload stores a handle just as load does.
  storedModuleHandle = handle;
  return 1;
}

void* moduleHandle() { return storedModuleHandle; }
