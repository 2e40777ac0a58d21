// The dynamics effect as a VST plug-in: the host record, the dispatcher, 32
// live programs and the parameter texts, around one Engine that makes the
// sound.
#pragma once

#include <array>
#include <cstdint>

#include "engine/engine.h"
#include "vst/audio_effect.h"

// One program: six normalized parameter values and a name.
struct SorvexProgram : ParameterSet {
  char name[kMaxProgramName + 1] = "Default";
};

class Sorvex : public AudioEffect {
 public:
  static constexpr int32_t kNumPrograms = 32;
  static constexpr int32_t kUniqueId = fourCharCode("QRZK");

  explicit Sorvex(audioMasterCallback audioMaster);
  ~Sorvex() override;

  void setParameter(int32_t index, float value) override;
  float getParameter(int32_t index) override;
  void process(float** inputs, float** outputs, int32_t sampleFrames) override;
  void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) override;
  void setProgram(int32_t program) override;
  void setProgramName(char* name) override;
  void getProgramName(char* name) override;
  void getParameterLabel(int32_t index, char* label) override;
  void getParameterDisplay(int32_t index, char* text) override;
  void getParameterName(int32_t index, char* text) override;
  float getVu() override;
  void setSampleRate(float rate) override;
  void suspend() override;

  const SorvexProgram& program(int32_t number) const { return programs[static_cast<size_t>(number)]; }
  const Engine& engine() const { return dynamics; }
  // The one trigger bus of the loaded module, shared by all its instances.
  static triggerbus::Bus& moduleBus();
  Engine& engine() { return dynamics; }

 private:
  void storeIntoProgram(int32_t index, float value);

  std::array<SorvexProgram, kNumPrograms> programs;
  Engine dynamics;
};
