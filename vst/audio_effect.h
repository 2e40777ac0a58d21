// The effect base: embeds the host record, keeps the host's settings, declares
// the virtual operations in their fixed slot order and wraps the host callback.
#pragma once

#include <cstdint>

#include "vst/aeffect.h"

// Editor base. No effect of this plug-in installs one; the base still drives an
// editor the way hosts expect when one exists.
class AEffEditor {
 public:
  virtual ~AEffEditor() = default;
  virtual int32_t getRect(void** rect);
  virtual int32_t open(void* window);
  virtual void close() {}
  virtual void idle();
  virtual void update() {}
  virtual void postUpdate() { updateFlag = 1; }

 protected:
  void* systemWindow = nullptr;
  int32_t updateFlag = 0;
};

class AudioEffect {
 public:
  AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams);
  AudioEffect(const AudioEffect&) = delete;
  AudioEffect& operator=(const AudioEffect&) = delete;

  // Slots 0 to 42, in order.
  virtual ~AudioEffect();
  virtual void setParameter(int32_t index, float value);
  virtual float getParameter(int32_t index);
  virtual void setParameterAutomated(int32_t index, float value);
  virtual void process(float** inputs, float** outputs, int32_t sampleFrames) = 0;
  virtual void processReplacing(float** inputs, float** outputs, int32_t sampleFrames);
  virtual int32_t dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  virtual void open() {}
  virtual void close() {}
  virtual int32_t getProgram() { return curProgram; }
  virtual void setProgram(int32_t program) { curProgram = program; }
  virtual void setProgramName(char* name);
  virtual void getProgramName(char* name);
  virtual void getParameterLabel(int32_t index, char* label);
  virtual void getParameterDisplay(int32_t index, char* text);
  virtual void getParameterName(int32_t index, char* text);
  virtual float getVu() { return 0.0f; }
  virtual void setSampleRate(float rate) { sampleRate = rate; }
  virtual void setBlockSize(int32_t size) { blockSize = size; }
  virtual void suspend() {}
  virtual void resume() {}
  virtual void setUniqueID(int32_t code) { cEffect.uniqueID = code; }
  virtual void setNumInputs(int32_t count) { cEffect.numInputs = count; }
  virtual void setNumOutputs(int32_t count) { cEffect.numOutputs = count; }
  virtual void hasVu(bool state) { setFlag(effFlagsHasVu, state); }
  virtual void hasClip(bool state) { setFlag(effFlagsHasClip, state); }
  virtual void canMono(bool state) { setFlag(effFlagsCanMono, state); }
  virtual void canProcessReplacing(bool state) { setFlag(effFlagsCanReplacing, state); }
  virtual void setRealtimeQualities(int32_t count) { cEffect.realQualities = count; }
  virtual void setOfflineQualities(int32_t count) { cEffect.offQualities = count; }
  virtual void setInitialDelay(int32_t delay) { cEffect.initialDelay = delay; }
  virtual float getSampleRate() { return sampleRate; }
  virtual int32_t getBlockSize() { return blockSize; }
  virtual int32_t getMasterVersion();
  virtual int32_t getCurrentUniqueId();
  virtual void masterIdle();
  virtual bool isInputConnected(int32_t input);
  virtual bool isOutputConnected(int32_t output);
  virtual void dB2string(float value, char* text);
  virtual void Hz2string(float samples, char* text);
  virtual void ms2string(float samples, char* text);
  virtual void float2string(float value, char* text);
  virtual void long2string(int32_t value, char* text);

  AEffect* getAeffect() { return &cEffect; }
  AEffEditor* getEditor() { return editor; }
  // Installs an editor; the effect owns it from then on.
  void setEditor(AEffEditor* newEditor);

 protected:
  float sampleRate;
  AEffEditor* editor;
  audioMasterCallback audioMaster;
  int32_t numPrograms;
  int32_t numParams;
  int32_t curProgram;
  int32_t blockSize;
  AEffect cEffect;

 private:
  void setFlag(int32_t bit, bool state);
  intptr_t callHost(int32_t opcode, int32_t index, intptr_t value, float opt);
};

// Library entry hook: keeps the module handle and answers 1 for every reason.
int moduleEntryHook(void* handle, uint32_t reason, void* reserved);
void* moduleHandle();
