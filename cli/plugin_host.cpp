/*
 * Loads a plug-in shared library with dlopen, finds its entry point and creates effect instances
 * through it, answering the plug-in's host callback with a version and nothing else. PluginLibrary
 * owns the library handle and has to outlive the instances it makes, because their code lives in
 * that library. PluginInstance closes its effect when destroyed and adapts a pair of stereo
 * buffers to however many inputs and outputs the effect declares. defaultPluginPath looks for the
 * library beside the running program.
 */
#include "cli/plugin_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace cli {
namespace {

// The host side of the callback: a version, and 0 for everything else.
intptr_t hostCallback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  constexpr intptr_t kHostVersion = 2400;
  return opcode == audioMasterVersion ? kHostVersion : 0;
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) : libraryPath(path) {
  // A name without a slash would make the loader search the system's paths.
  const std::string loadable = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here with dlerror's
  // text rather than later during a render; RTLD_LOCAL keeps the plug-in's symbols out of later
  // lookups.
  handle = dlopen(loadable.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw HostError("cannot load plug-in " + path + ": " + dlerror());
  // The names are tried in this order, and the first symbol found becomes the entry point.
  for (const char* name : {"VSTPluginMain", "main"}) {
    if (void* symbol = dlsym(handle, name)) {
      entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(symbol);
      return;
    }
  }
  // The handle is released here before throwing, because the destructor does not run when a
  // constructor throws.
  dlclose(handle);
  throw HostError(path + " is not a VST plug-in: it exports neither VSTPluginMain nor main");
}

PluginLibrary::~PluginLibrary() {
  if (handle) dlclose(handle);
}

std::unique_ptr<PluginInstance> PluginLibrary::instantiate() {
  // Each call to the entry point makes a new effect, so every instance is separate.
  AEffect* effect = entry(hostCallback);
  // The magic number is how the returned structure is recognised as an effect; a null pointer or a
  // foreign one is refused before any use.
  if (!effect || effect->magic != kEffectMagic) throw HostError(libraryPath + " did not create an effect instance");
  return std::make_unique<PluginInstance>(effect);
}

// effClose asks the plug-in to free the effect, so the AEffect must not be used after this.
PluginInstance::~PluginInstance() { call(effClose); }

std::string PluginInstance::text(int32_t opcode, int32_t index) {
  // The buffer is zeroed so that a plug-in which writes nothing yields an empty string.
  char buffer[256] = {};
  call(opcode, index, 0, buffer);
  // The last byte is forced to zero, so a plug-in that fills the whole buffer still leaves a
  // terminated string.
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

void PluginInstance::processStereo(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
  // A negative channel count is treated as no channels.
  const int32_t inputs = effect->numInputs > 0 ? effect->numInputs : 0;
  const int32_t outputs = effect->numOutputs > 0 ? effect->numOutputs : 0;
  const auto size = static_cast<size_t>(frames);
  const bool stereo = inputs == 2 && outputs == 2;
  // With exactly two inputs and two outputs, the caller's buffers are handed over directly and
  // nothing is copied.
  if (stereo) {
    inputPointers = {const_cast<float*>(inL), const_cast<float*>(inR)};
    outputPointers = {outL, outR};
  } else {
    // Otherwise each declared channel gets a scratch buffer of `frames` zeros, refilled on every
    // call: a mono effect receives the left channel only, and any inputs past the second stay
    // silent.
    inputScratch.assign(static_cast<size_t>(inputs), std::vector<float>(size, 0.0f));
    outputScratch.assign(static_cast<size_t>(outputs), std::vector<float>(size, 0.0f));
    if (inputs > 0) std::memcpy(inputScratch[0].data(), inL, sizeof(float) * size);
    if (inputs > 1) std::memcpy(inputScratch[1].data(), inR, sizeof(float) * size);
    inputPointers.clear();
    outputPointers.clear();
    for (auto& buffer : inputScratch) inputPointers.push_back(buffer.data());
    for (auto& buffer : outputScratch) outputPointers.push_back(buffer.data());
  }
  // processReplacing overwrites its outputs, while process adds into them, which is why the
  // outputs are zeroed first on that path.
  if (effect->flags & effFlagsCanReplacing) {
    effect->processReplacing(effect, inputPointers.data(), outputPointers.data(), frames);
  } else {
    for (float* channel : outputPointers) std::memset(channel, 0, sizeof(float) * size);
    effect->process(effect, inputPointers.data(), outputPointers.data(), frames);
  }
  if (stereo) return;
  // An effect with no outputs yields silence on both channels.
  if (outputs == 0) {
    std::memset(outL, 0, sizeof(float) * size);
    std::memset(outR, 0, sizeof(float) * size);
    return;
  }
  std::memcpy(outL, outputScratch[0].data(), sizeof(float) * size);
  // A single output is copied to both channels, so mono becomes dual mono; outputs past the second
  // are dropped.
  std::memcpy(outR, outputScratch[outputs > 1 ? 1 : 0].data(), sizeof(float) * size);
}

std::string defaultPluginPath() {
  std::vector<char> self(4096);
  // /proc/self/exe links to the running program. readlink does not add a terminator, so the
  // returned length is used and one byte of the buffer is left spare.
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
  // When the program's path cannot be read, the bare name is returned, and the constructor loads
  // it from the working folder as "./" followed by the name.
  if (length <= 0) return "sorvex.so";
  const std::string programDirectory = directoryOf(std::string(self.data(), static_cast<size_t>(length)));
  // The program's own folder is tried first, then ../lib/vst; when neither file exists, the first
  // path is returned anyway, and a failed load then names it.
  for (const std::string& candidate : {programDirectory + "/sorvex.so", programDirectory + "/../lib/vst/sorvex.so"})
    if (exists(candidate)) return candidate;
  return programDirectory + "/sorvex.so";
}

}  // namespace cli
