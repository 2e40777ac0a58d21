// The dynamics effect: a stereo compressor / expander with one gain computer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "dsp/sensor.h"
#include "effect/relaxed.h"
#include "plugin/audio_effect.h"

// One program: six normalized parameter values and a name. The field order is
// the order in which selecting a program applies the values.
struct SorvexProgram {
  float threshold = 0.3f;
  float output = 0.125f;
  float ratio = 0.75f;
  float attack = 0.1f;
  float release = 0.075f;
  float trigger = 0.0f;
  char name[kMaxProgramName + 1] = "Default";
};

// Parameter indices.
enum SorvexParameter : int32_t {
  kThreshold = 0,
  kRatio = 1,
  kOutput = 2,
  kAttack = 3,
  kRelease = 4,
  kTrigger = 5,
  kNumParameters = 6,
};

enum TriggerMode : uint8_t { kTriggerNormal = 0, kTriggerSend = 1, kTriggerReceive = 2 };

class Sorvex : public AudioEffect {
 public:
  static constexpr int32_t kNumPrograms = 32;
  static constexpr int32_t kGainTableSize = 200;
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
  void suspend() override;

  // State derived from the parameters, read by the signal path, the parameter
  // texts and the tests. Written only by setParameter, except `gain` (the
  // audio operations) and `vuValue` (the audio operations and getVu).
  const SorvexProgram& program(int32_t number) const { return programs[static_cast<size_t>(number)]; }
  const Sensor& getSensor() const { return *sensor; }
  float gainTableEntry(int32_t i) const { return gainTable[static_cast<size_t>(i)]; }

  Relaxed<uint8_t> triggerMode{kTriggerNormal};
  Relaxed<int32_t> triggerChannel{0};
  Relaxed<bool> expandMode{false};
  float gain = 1.0f;
  Relaxed<float> thresholdLevel{1.0f};
  Relaxed<float> smallestGain{1.0f};  // the table's smallest entry
  Relaxed<float> outputGain{1.0f};
  Relaxed<float> thresholdValue{1.0f};
  Relaxed<float> triggerValue{0.0f};
  Relaxed<float> outputValue{1.0f};
  Relaxed<float> ratioValue{0.5f};
  Relaxed<float> fallCoefficient{0.0f};
  Relaxed<float> riseCoefficient{0.0f};
  Relaxed<float> attackValue{0.5f};
  Relaxed<float> releaseValue{0.5f};
  Relaxed<int32_t> fallSamples{0};
  Relaxed<int32_t> riseSamples{0};
  Relaxed<float> vuValue{0.0f};

 private:
  // Counts the instance on the trigger bus for exactly its lifetime, even when
  // construction fails part-way.
  struct BusMembership {
    BusMembership();
    ~BusMembership();
  };

  void buildGainTable();
  void updateAttack();
  void updateRelease();
  void setSmoothing(bool falling, int32_t length);
  void decodeTrigger();
  void storeIntoProgram(int32_t index, float value);
  template <bool kAdding>
  void processBlock(float** inputs, float** outputs, int32_t sampleFrames);

  BusMembership busMembership;
  std::array<SorvexProgram, kNumPrograms> programs;
  std::unique_ptr<Sensor> sensor;
  std::array<Relaxed<float>, kGainTableSize> gainTable;
};
