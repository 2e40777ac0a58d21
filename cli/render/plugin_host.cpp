/*
 * Loads a VST plug-in shared library with dlopen, finds its exported entry point and wraps each
 * effect record it returns in a PluginInstance, which drives the record only through its
 * dispatcher and function pointers. The host callback answers the plug-in's queries from
 * thread-local rate and block size; setSampleRate and setBlockSize update these before passing the
 * values on. A process-wide mutex serializes the entry point, effOpen and effClose. processStereo
 * fits a stereo block to whatever channel counts the record declares, and defaultPluginPath looks
 * for the library beside the running program or under its install prefix.
 */
#include "cli/render/plugin_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "cli/output/paths.h"

namespace cli {
namespace {

// Requests of VST 2 plug-ins that a host answers, beyond those of VST 1.
enum : int32_t {
  audioMasterGetTime = 7,
  audioMasterGetSampleRate = 16,
  audioMasterGetBlockSize = 17,
  audioMasterGetCurrentProcessLevel = 23,
  audioMasterGetVendorString = 32,
  audioMasterGetProductString = 33,
  audioMasterGetVendorVersion = 34,
};
// And what it asks of them.
enum : int32_t { effStartProcess = 71, effStopProcess = 72 };
// The answer to audioMasterGetCurrentProcessLevel: a render reports offline processing, not
// real-time.
constexpr intptr_t kOfflineProcessing = 4;

// The rate and block size of the stream this thread renders: a batch renders
// one file a thread, and a plug-in asks from the thread that calls it.
thread_local float hostSampleRate = 44100.0f;
thread_local int32_t hostBlockSize = 512;

// Plug-ins are made and closed one at a time: not every plug-in's entry point
// and close expect two threads at once.
std::mutex lifecycle;

// snprintf writes at most 64 bytes including the terminator, so a longer text is cut; a null
// destination is skipped and the caller still gets 1.
void copyText(void* destination, const char* text) {
  if (destination) std::snprintf(static_cast<char*>(destination), 64, "%s", text);
}

// The host side of the callback: version, rate, block size, names; no
// transport (a null time) and 0 for everything else.
intptr_t hostCallback(AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
  switch (opcode) {
    case audioMasterVersion: return 2400;
    // The rate is truncated to an integer, e.g. 44100.0 gives 44100 and 48000.7 gives 48000.
    case audioMasterGetSampleRate: return static_cast<intptr_t>(hostSampleRate);
    case audioMasterGetBlockSize: return hostBlockSize;
    case audioMasterGetCurrentProcessLevel: return kOfflineProcessing;
    case audioMasterGetVendorString: copyText(ptr, "Sorvex"); return 1;
    case audioMasterGetProductString: copyText(ptr, "sorvex"); return 1;
    case audioMasterGetVendorVersion: return 1;
    case audioMasterGetTime:
    default: return 0;
  }
}

// Only tests that the path exists, not that it is readable or a loadable library.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) : libraryPath(path) {
  // A name without a slash would make the loader search the system's paths.
  const std::string loadable = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves every symbol here, so a missing one fails now with dlerror's text and not
  // mid-render; RTLD_LOCAL keeps this library's symbols from resolving another library's.
  handle = dlopen(loadable.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw HostError("cannot load plug-in " + path + ": " + dlerror());
  // Tried in this order; the first symbol found becomes the entry point and the constructor
  // returns.
  for (const char* name : {"VSTPluginMain", "main"}) {
    if (void* symbol = dlsym(handle, name)) {
      entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(symbol);
      return;
    }
  }
  // Closed here because a constructor that throws never reaches the destructor.
  dlclose(handle);
  throw HostError(path + " is not a VST plug-in: it exports neither VSTPluginMain nor main");
}

PluginLibrary::~PluginLibrary() {
  if (handle) dlclose(handle);
}

std::unique_ptr<PluginInstance> PluginLibrary::instantiate() {
  // The lock covers only the entry call and is released before the instance is built, since
  // PluginInstance's constructor takes the same non-recursive mutex.
  std::unique_lock<std::mutex> lock(lifecycle);
  AEffect* effect = entry(hostCallback);
  lock.unlock();
  // A null record or one without the VST magic is refused before any dispatcher call.
  if (!effect || effect->magic != kEffectMagic) throw HostError(libraryPath + " did not create an effect instance");
  return std::make_unique<PluginInstance>(effect);
}

PluginInstance::PluginInstance(AEffect* record) : effect(record) {
  std::lock_guard<std::mutex> lock(lifecycle);
  call(effOpen);
}

void PluginInstance::setSampleRate(float rate) {
  // Stored before the call, so a plug-in that queries the callback during effSetSampleRate already
  // gets the new rate.
  hostSampleRate = rate;
  call(effSetSampleRate, 0, 0, nullptr, rate);
}

void PluginInstance::setBlockSize(int32_t frames) {
  hostBlockSize = frames;
  call(effSetBlockSize, 0, frames);
}

void PluginInstance::resume() {
  // Mains on, then start processing; started lets the destructor undo only what was done.
  call(effMainsChanged, 0, 1);
  call(effStartProcess);
  started = true;
}

// Tears down in the reverse order of resume: stop processing, mains off, then effClose under the
// lifecycle lock.
PluginInstance::~PluginInstance() {
  if (started) {
    call(effStopProcess);
    call(effMainsChanged, 0, 0);
  }
  std::lock_guard<std::mutex> lock(lifecycle);
  call(effClose);
}

std::optional<int32_t> PluginInstance::parameterNamed(const std::string& name) {
  for (int32_t i = 0; i < numParams(); ++i)
    if (lowercase(parameterName(i)) == lowercase(name)) return i;
  return std::nullopt;
}

std::string PluginInstance::text(int32_t opcode, int32_t index) {
  // Zeroed first, so a plug-in that writes nothing yields an empty string.
  char buffer[256] = {};
  call(opcode, index, 0, buffer);
  // Forces a terminator even if the plug-in filled all 256 bytes.
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

void PluginInstance::processStereo(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
  // Negative channel counts are treated as zero.
  const int32_t inputs = effect->numInputs > 0 ? effect->numInputs : 0;
  const int32_t outputs = effect->numOutputs > 0 ? effect->numOutputs : 0;
  const auto size = static_cast<size_t>(frames);
  // Only an exact two-in, two-out plug-in gets the caller's buffers directly, with no copying.
  const bool stereo = inputs == 2 && outputs == 2;
  if (stereo) {
    // The VST call takes non-const input pointers.
    inputPointers = {const_cast<float*>(inL), const_cast<float*>(inR)};
    outputPointers = {outL, outR};
  } else {
    // Scratch is rebuilt and zeroed every block. For example, a one-in, two-out plug-in gets inL
    // only, and its two outputs are copied back to outL and outR.
    inputScratch.assign(static_cast<size_t>(inputs), std::vector<float>(size, 0.0f));
    outputScratch.assign(static_cast<size_t>(outputs), std::vector<float>(size, 0.0f));
    if (inputs > 0) std::memcpy(inputScratch[0].data(), inL, sizeof(float) * size);
    if (inputs > 1) std::memcpy(inputScratch[1].data(), inR, sizeof(float) * size);
    inputPointers.clear();
    outputPointers.clear();
    for (auto& buffer : inputScratch) inputPointers.push_back(buffer.data());
    for (auto& buffer : outputScratch) outputPointers.push_back(buffer.data());
  }
  if (effect->flags & effFlagsCanReplacing) {
    effect->processReplacing(effect, inputPointers.data(), outputPointers.data(), frames);
  } else {
    // process adds into its outputs, so they are cleared first; processReplacing overwrites them.
    for (float* channel : outputPointers) std::memset(channel, 0, sizeof(float) * size);
    effect->process(effect, inputPointers.data(), outputPointers.data(), frames);
  }
  if (stereo) return;
  // A plug-in with no outputs yields silence on both channels.
  if (outputs == 0) {
    std::memset(outL, 0, sizeof(float) * size);
    std::memset(outR, 0, sizeof(float) * size);
    return;
  }
  std::memcpy(outL, outputScratch[0].data(), sizeof(float) * size);
  // With one output, the same channel is copied to both sides.
  std::memcpy(outR, outputScratch[outputs > 1 ? 1 : 0].data(), sizeof(float) * size);
}

std::string defaultPluginPath() {
  std::vector<char> self(4096);
  // readlink writes no terminator; the returned length marks the end, one byte kept spare.
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
  // With no executable path, the bare name is returned, which the library constructor loads as
  // ./sorvex.so.
  if (length <= 0) return "sorvex.so";
  const std::filesystem::path program(std::string(self.data(), static_cast<size_t>(length)));
  const std::filesystem::path beside = program.parent_path() / "sorvex.so";
  // For example, /usr/bin/sorvex gives /usr/bin/../lib/vst/sorvex.so.
  const std::filesystem::path installed = program.parent_path() / ".." / "lib" / "vst" / "sorvex.so";
  for (const std::filesystem::path& candidate : {beside, installed})
    if (exists(candidate.string())) return candidate.string();
  // With neither found, the path beside the program is returned, so the load error names it.
  return beside.string();
}

}  // namespace cli
