// A small host: loads a VST plug-in library through its exported entry point
// and drives each instance only through the record it returns.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vst/aeffect.h"

namespace cli {

struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PluginInstance;

class PluginLibrary {
 public:
  // Loads the library; throws HostError when it cannot be loaded or exports
  // no entry point.
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // A new instance; throws HostError when the plug-in refuses.
  std::unique_ptr<PluginInstance> instantiate();
  const std::string& path() const { return libraryPath; }

 private:
  std::string libraryPath;
  void* handle = nullptr;
  AEffect* (*entry)(audioMasterCallback) = nullptr;
};

// One instance, brought up as hosts do: opened when made, then told the
// sample rate and block size, then set, then turned on (`resume`); closing
// turns it off first.
class PluginInstance {
 public:
  explicit PluginInstance(AEffect* effect);
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  const AEffect& record() const { return *effect; }
  int32_t uniqueId() const { return effect->uniqueID; }
  int32_t numParams() const { return effect->numParams; }
  int32_t numPrograms() const { return effect->numPrograms; }

  // The rate and block size, before the settings.
  void setSampleRate(float rate);
  void setBlockSize(int32_t frames);
  // Turns the instance on for audio (after the rate, block size and
  // settings), as hosts do.
  void resume();
  void setProgram(int32_t program) { call(effSetProgram, 0, program); }
  int32_t program() { return static_cast<int32_t>(call(effGetProgram)); }
  std::string programName() { return text(effGetProgramName, 0); }
  void setParameter(int32_t index, float value) { effect->setParameter(effect, index, value); }
  float parameter(int32_t index) { return effect->getParameter(effect, index); }
  std::string parameterName(int32_t index) { return text(effGetParamName, index); }
  std::string parameterLabel(int32_t index) { return text(effGetParamLabel, index); }
  std::string parameterDisplay(int32_t index) { return text(effGetParamDisplay, index); }
  // The parameter with this name (case-insensitive), if any.
  std::optional<int32_t> parameterNamed(const std::string& name);
  // Processes one stereo block, whatever the plug-in's own channel counts:
  // a mono input gets the left channel, extra inputs silence; a mono output
  // feeds both channels. Replacing processing when the plug-in offers it,
  // adding into cleared outputs otherwise.
  void processStereo(const float* inL, const float* inR, float* outL, float* outR, int32_t frames);

 private:
  intptr_t call(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
  }
  // Texts come back in a generous buffer, cut at its end whatever the plug-in wrote.
  std::string text(int32_t opcode, int32_t index);

  AEffect* effect;
  bool started = false;
  std::vector<std::vector<float>> inputScratch, outputScratch;
  std::vector<float*> inputPointers, outputPointers;
};

// Where the plug-in is when no --plugin is given: beside the program, or in
// the lib/vst folder of the prefix it is installed in.
std::string defaultPluginPath();

}  // namespace cli
