// A plug-in binary loaded as a host loads it: dlopen on Linux, LoadLibrary
// on Windows; symbols looked up by name.
#pragma once

#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef interface  // a COM keyword there, an ordinary name here
#else
#include <dlfcn.h>
#endif

namespace testhost {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path) {
#ifdef _WIN32
    handle = LoadLibraryA(path.c_str());
    if (!handle) error = "LoadLibrary failed with error " + std::to_string(GetLastError());
#else
    // Kept mapped after dlclose, as most hosts keep a plug-in's binary: the
    // libraries it brings (cairo's pixman sets up tables once, for good)
    // would otherwise leave their allocations behind an unloaded module,
    // where the leak checker can neither reach nor name them.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) error = dlerror();
#endif
  }
  ~LoadedLibrary() {
    if (!handle) return;
#ifdef _WIN32
    FreeLibrary(handle);
#else
    dlclose(handle);
#endif
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool loaded() const { return handle != nullptr; }
  void* native() const { return reinterpret_cast<void*>(handle); }
  const std::string& failure() const { return error; }
  void* symbol(const char* name) const {
    if (!handle) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(handle, name));
#else
    return dlsym(handle, name);
#endif
  }

 private:
#ifdef _WIN32
  HMODULE handle = nullptr;
#else
  void* handle = nullptr;
#endif
  std::string error;
};

}  // namespace testhost
