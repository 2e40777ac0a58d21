// Sorvex as a VST3 plug-in, on the pure-C description of the binary
// interface: one object that is the component, the audio processor and the
// edit controller, with the table of controls as parameters, a stereo main
// bus and a stereo sidechain bus (off until the host turns it on), the state
// as versioned text, and the lookahead as latency, around one Dynamics.
// The object and what its parts share; each part's code is in a file of
// its own: processor.cpp (component and audio), controller.cpp
// (parameters), presets.cpp (the program list), state.cpp, view.cpp (the
// editor), entry.cpp (the factory and the exports).
#pragma once

#include <travesty/audio_processor.h>
#include <travesty/base.h>
#include <travesty/bstream.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/unit.h>
#include <travesty/view.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/controls/controls.h"
#include "engine/controls/presets.h"
#include "engine/controls/state.h"
#include "engine/dynamics.h"
#include "engine/edition_controls.h"

namespace vst3edition {

using controls::Id;

// The instances of this loaded module share their trigger channels.
extern triggerbus::Bus instancesOfThisModule;

constexpr v3_tuid kClassId = V3_ID(0x536F7276, 0x65784479, 0x6E616D69, 0x63730001);  // "SorvexDynamics"

// Parameters are the table's controls by id, but for the latency (reported
// as the processor's latency). Enabled shows as the host's Bypass.
inline bool isParameter(uint32_t id) { return id < controls::kCount && id != controls::kLatency; }
constexpr int32_t kParameterCount = controls::kCount - 1;
inline uint32_t idAt(int32_t index) {
  return static_cast<uint32_t>(index < static_cast<int32_t>(controls::kLatency) ? index : index + 1);
}

// The factory presets as a program list: "Default" (the table's defaults),
// then the engine's presets, chosen through one program-change parameter.
constexpr v3_param_id kProgramId = 1000;
constexpr int32_t kProgramListId = 1;
constexpr int32_t kProgramCount = static_cast<int32_t>(presets::kCount) + 1;
inline const char* programName(int32_t index) { return index == 0 ? "Default" : presets::at(static_cast<size_t>(index - 1)).name; }
inline double programValue(int32_t index, Id id) {
  return index == 0 ? controls::describe(id).defaultValue : presets::valueOf(presets::at(static_cast<size_t>(index - 1)), id);
}
// A program change a host may send: 0..1, as every normalized value.
inline bool isProgramValue(double normalized) { return normalized >= 0.0 && normalized <= 1.0; }
// The program for a normalized value, the nearest end for one beyond 0..1.
inline int32_t programAt(double normalized) {
  if (!(normalized > 0.0)) return 0;
  if (!(normalized < 1.0)) return kProgramCount - 1;
  return std::min(static_cast<int32_t>(normalized * (kProgramCount - 1) + 0.5), kProgramCount - 1);
}
inline double toHost(uint32_t id, double value) { return id == controls::kEnabled ? 1.0 - value : value; }
inline double fromHost(uint32_t id, double value) { return id == controls::kEnabled ? 1.0 - value : value; }

inline bool isWhole(const controls::Control& c) {
  return c.scale == controls::Scale::kEnumeration || c.scale == controls::Scale::kToggle;
}

inline void toUtf16(const char* text, v3_str_128 out) {
  size_t i = 0;
  for (; text[i] && i < 127; ++i) out[i] = static_cast<int16_t>(static_cast<unsigned char>(text[i]));
  out[i] = 0;
}

inline std::string fromUtf16(const int16_t* text) {
  std::string out;
  for (size_t i = 0; text && text[i] && i < 128; ++i) out += text[i] > 0 && text[i] < 128 ? static_cast<char>(text[i]) : '?';
  return out;
}

// Speaker arrangements this edition takes: mono or stereo.
constexpr v3_speaker_arrangement kMono = V3_SPEAKER_M, kStereo = V3_SPEAKER_L | V3_SPEAKER_R;
inline int32_t channelsOf(v3_speaker_arrangement arrangement) {
  return arrangement == kStereo ? 2 : (arrangement == kMono || arrangement == V3_SPEAKER_C ? 1 : 0);
}

class Plugin;

// The interface pointers a host holds: each is the address of one of these
// vtable pointers; the owner is found from it.
struct Interfaces {
  const v3_component_cpp* component;
  const v3_audio_processor_cpp* processor;
  const v3_edit_controller_cpp* controller;
  const v3_unit_information_cpp* units;
  Plugin* owner;
};

template <size_t kOffset>
Plugin* ownerOf(void* self) {
  return reinterpret_cast<Interfaces*>(static_cast<char*>(self) - kOffset)->owner;
}

class Plugin {
 public:
  Plugin();

  Interfaces interfaces;

  v3_result query(const v3_tuid iid, void** object);
  uint32_t ref() { return ++references; }
  uint32_t unref() {
    const uint32_t left = --references;
    if (left == 0) delete this;
    return left;
  }

  // Component.
  v3_result initialize(v3_funknown** context) {
    (void)context;
    return V3_OK;
  }
  v3_result terminate() {
    dynamics.reset();
    setHandler(nullptr);
    return V3_OK;
  }
  int32_t busCount(int32_t media, int32_t direction) const {
    return media == V3_AUDIO ? (direction == V3_INPUT ? 2 : 1) : 0;
  }
  v3_result busInfo(int32_t media, int32_t direction, int32_t index, v3_bus_info* info) const;
  v3_result activateBus(int32_t media, int32_t direction, int32_t index, v3_bool state) {
    if (media != V3_AUDIO || index < 0 || index >= busCount(media, direction)) return V3_INVALID_ARG;
    if (direction == V3_INPUT && index == 1) sidechainActive = state != 0;
    return V3_OK;
  }
  v3_result setActive(v3_bool state);
  v3_result setState(v3_bstream** stream);
  v3_result getState(v3_bstream** stream);

  // Audio processor.
  v3_result setArrangements(v3_speaker_arrangement* inputs, int32_t inputCount, v3_speaker_arrangement* outputs,
                            int32_t outputCount);
  v3_result arrangement(int32_t direction, int32_t index, v3_speaker_arrangement* out) const {
    if (!out || index < 0 || index >= busCount(V3_AUDIO, direction)) return V3_INVALID_ARG;
    *out = direction == V3_OUTPUT ? outputArrangement : (index == 0 ? mainArrangement : sidechainArrangement);
    return V3_OK;
  }
  uint32_t latency() const;
  v3_result setup(v3_process_setup* setup) {
    if (!setup || !(setup->sample_rate >= 1.0 && setup->sample_rate <= 1e7)) return V3_INVALID_ARG;
    if (setup->symbolic_sample_size != V3_SAMPLE_32) return V3_NOT_IMPLEMENTED;
    rate = setup->sample_rate;
    return V3_OK;
  }
  v3_result process(v3_process_data* data);

  // Edit controller.
  v3_result parameterInfo(int32_t index, v3_param_info* info) const;
  v3_result text(v3_param_id id, double normalized, v3_str_128 out) const;
  v3_result parse(v3_param_id id, int16_t* input, double* out) const;
  double plain(v3_param_id id, double normalized) const {
    if (id == kProgramId) return programAt(normalized);
    if (!isParameter(id)) return 0.0;
    return toHost(id, controls::fromNormalized(static_cast<Id>(id), fromHost(id, normalized)));
  }
  double normalized(v3_param_id id, double plainValue) const {
    if (id == kProgramId) return std::clamp(plainValue, 0.0, kProgramCount - 1.0) / (kProgramCount - 1);
    if (!isParameter(id)) return 0.0;
    return toHost(id, controls::toNormalized(static_cast<Id>(id), fromHost(id, plainValue)));
  }
  double normalizedValue(v3_param_id id) const {
    if (id == kProgramId) return static_cast<double>(program) / (kProgramCount - 1);
    return isParameter(id) ? toHost(id, controls::toNormalized(static_cast<Id>(id), settings.get(static_cast<Id>(id)))) : 0.0;
  }
  v3_result setNormalized(v3_param_id id, double value) {
    if (id == kProgramId) {
      if (!isProgramValue(value)) return V3_INVALID_ARG;
      // The host's own program change: the values it set go out as output
      // parameters of the next block (see process).
      choose(programAt(value), false);
      return V3_OK;
    }
    if (!isParameter(id) || std::isnan(value)) return V3_INVALID_ARG;
    set(id, controls::fromNormalized(static_cast<Id>(id), fromHost(id, value)), false);
    settings.markPending();
    return V3_OK;
  }
  void setHandler(v3_component_handler** handler);
  v3_plugin_view** createView(const char* name);

  // The editor's side: the values it shows, and its gestures as the host's
  // edits (the controller's value follows at once).
  double controlValue(Id id) const { return settings.get(id); }
  void beginEdit(Id id) {
    if (handler) v3_cpp_obj(handler)->begin_edit(handler, id);
  }
  void edit(Id id, double value) {
    const double normalizedValue = normalized(id, toHost(id, value));
    setNormalized(id, normalizedValue);
    if (handler) v3_cpp_obj(handler)->perform_edit(handler, id, normalizedValue);
  }
  void endEdit(Id id) {
    if (handler) v3_cpp_obj(handler)->end_edit(handler, id);
  }

 private:
  // The handler is let go in terminate(): by the last unref a host may have
  // destroyed it already.
  ~Plugin() = default;
  void set(uint32_t id, double value, bool toEngine);
  // A program: every control that shapes the sound to its value there.
  void choose(int32_t index, bool toEngine);
  void restartForLatency();

  std::atomic<uint32_t> references{1};
  std::atomic<int32_t> program{0};
  EditionControls settings;
  std::unique_ptr<Dynamics> dynamics;
  v3_component_handler** handler = nullptr;
  double rate = 44100.0;
  bool sidechainActive = false;
  v3_speaker_arrangement mainArrangement = kStereo, sidechainArrangement = kStereo, outputArrangement = kStereo;
};


// The vtables, one for each interface; every function finds the object from
// the interface pointer it is called through.
#define SORVEX_SELF(member) ownerOf<offsetof(Interfaces, member)>(self)
extern const v3_component_cpp kComponent;
extern const v3_audio_processor_cpp kProcessor;
extern const v3_edit_controller_cpp kController;
extern const v3_unit_information_cpp kUnits;

// An interface pointer as the host holds it.
template <typename T>
inline T** pointerTo(const void* vtable) {
  return static_cast<T**>(const_cast<void*>(vtable));
}

}  // namespace vst3edition
