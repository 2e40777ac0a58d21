// The module's exported entry points and its load-time hook. Only the shared
// library is built from this file: it defines the symbol `main`.
#include <new>

#include "vst/sorvex.h"
#include "vst/audio_effect.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

AEffect* createInstance(audioMasterCallback audioMaster) {
  if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  try {
    return (new Sorvex(audioMaster))->getAeffect();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

#if defined(_WIN32)
// Windows exports these two under the names VSTPluginMain and main (sorvex.def).
extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster) { return createInstance(audioMaster); }
extern "C" AEffect* pluginMain(audioMasterCallback audioMaster) { return createInstance(audioMaster); }

// The loader's entry hook: keeps the module handle, answers 1.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return moduleEntryHook(instance, reason, reserved);
}
#else
#define SORVEX_EXPORT extern "C" __attribute__((visibility("default")))

// Current hosts look for this name first.
SORVEX_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) { return createInstance(audioMaster); }

// The original entry point is named `main`; C++ reserves that name for the
// program's own entry, so the function gets the symbol through an asm label.
SORVEX_EXPORT AEffect* pluginMain(audioMasterCallback audioMaster) __asm__("main");
AEffect* pluginMain(audioMasterCallback audioMaster) { return createInstance(audioMaster); }

// Linux calls no entry hook with a module handle: find this module's base
// address, which serves as its handle, and report load and unload.
namespace {
constexpr uint32_t kProcessDetach = 0;
constexpr uint32_t kProcessAttach = 1;

void* thisModule() {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(&createInstance), &info) ? info.dli_fbase : nullptr;
}

__attribute__((constructor)) void onLoad() { moduleEntryHook(thisModule(), kProcessAttach, nullptr); }
__attribute__((destructor)) void onUnload() { moduleEntryHook(thisModule(), kProcessDetach, nullptr); }
}  // namespace
#endif
