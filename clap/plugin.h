// Sorvex as a CLAP plug-in: the table of controls as parameters, a stereo
// main bus and a stereo sidechain, the state as text, the lookahead as
// latency, around one Dynamics. Parameter events apply at their sample
// offsets: a block is processed in pieces between them.
// The object and what its parts share; each part's code is in a file of
// its own: plugin.cpp (the descriptor, audio, the extensions, the entry),
// params.cpp, state.cpp, gui.cpp (the editor).
#pragma once

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/controls/state.h"
#include "engine/controls/controls.h"
#include "engine/dynamics.h"
#include "engine/edition_controls.h"

namespace clapedition {

using controls::Id;

// The instances of this loaded module share their trigger channels.
extern triggerbus::Bus instancesOfThisModule;

extern const clap_plugin_descriptor_t kDescriptor;

// Parameters are the table's controls by id, but for the latency (the
// latency extension reports it). Enabled shows as the host's Bypass.
inline bool isParameter(uint32_t id) { return id < controls::kCount && id != controls::kLatency; }
constexpr uint32_t kParameterCount = controls::kCount - 1;
inline uint32_t idAt(uint32_t index) { return index < controls::kLatency ? index : index + 1; }

// Bypass is Enabled the other way round.
inline double toHost(uint32_t id, double value) { return id == controls::kEnabled ? 1.0 - value : value; }
inline double fromHost(uint32_t id, double value) { return id == controls::kEnabled ? 1.0 - value : value; }

// One of the host's extensions, or null.
template <typename Extension>
const Extension* hostExtension(const clap_host_t* host, const char* id) {
  return host && host->get_extension ? static_cast<const Extension*>(host->get_extension(host, id)) : nullptr;
}

// The editor's gestures on their way from the main thread to the host's
// event lists (in process or a flush): one writer, one reader, no locks.
class Gestures {
 public:
  struct Entry {
    uint16_t type;  // CLAP_EVENT_PARAM_GESTURE_BEGIN, _END or CLAP_EVENT_PARAM_VALUE
    uint32_t id;
    double value;
  };
  // False when full (the gesture's value is kept anyway).
  bool push(const Entry& entry) {
    const uint32_t at = written.load(std::memory_order_relaxed);
    if (at - read.load(std::memory_order_acquire) == kSize) return false;
    entries[at % kSize] = entry;
    written.store(at + 1, std::memory_order_release);
    return true;
  }
  // Hands every entry waiting to the host's list.
  void drain(const clap_output_events_t* out) {
    if (!out || !out->try_push) return;
    uint32_t at = read.load(std::memory_order_relaxed);
    const uint32_t end = written.load(std::memory_order_acquire);
    for (; at != end; ++at) {
      const Entry& e = entries[at % kSize];
      if (e.type == CLAP_EVENT_PARAM_VALUE) {
        clap_event_param_value_t event{};
        event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        event.param_id = e.id;
        event.note_id = event.port_index = event.channel = event.key = -1;
        event.value = toHost(e.id, e.value);
        if (!out->try_push(out, &event.header)) break;
      } else {
        clap_event_param_gesture_t event{};
        event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, e.type, 0};
        event.param_id = e.id;
        if (!out->try_push(out, &event.header)) break;
      }
    }
    read.store(at, std::memory_order_release);
  }

 private:
  static constexpr uint32_t kSize = 256;
  Entry entries[kSize];
  std::atomic<uint32_t> written{0}, read{0};
};

class Plugin {
 public:
  explicit Plugin(const clap_host_t* host) : host(host) {
    clap.desc = &kDescriptor;
    clap.plugin_data = this;
    clap.init = [](const clap_plugin_t*) { return true; };
    clap.destroy = [](const clap_plugin_t* p) { delete self(p); };
    clap.activate = [](const clap_plugin_t* p, double rate, uint32_t, uint32_t) { return self(p)->activate(rate); };
    clap.deactivate = [](const clap_plugin_t* p) { self(p)->dynamics.reset(); };
    clap.start_processing = [](const clap_plugin_t*) { return true; };
    clap.stop_processing = [](const clap_plugin_t*) {};
    clap.reset = [](const clap_plugin_t* p) {
      if (self(p)->dynamics) self(p)->dynamics->reset();
    };
    clap.process = [](const clap_plugin_t* p, const clap_process_t* process) { return self(p)->process(*process); };
    clap.get_extension = [](const clap_plugin_t*, const char* id) { return extension(id); };
    clap.on_main_thread = [](const clap_plugin_t*) {};
  }

  clap_plugin_t clap{};

  static Plugin* self(const clap_plugin_t* p) { return static_cast<Plugin*>(p->plugin_data); }

  // The editor's gesture: the value kept at once and passed to the engine at
  // the next block; the host hears of it through the next process or flush.
  void fromEditor(uint16_t type, Id id, double value) {
    if (type == CLAP_EVENT_PARAM_VALUE) {
      settings.set(id, value);
      settings.markPending();
    }
    gestures.push({type, id, value});
    const auto* params = hostExtension<clap_host_params_t>(host, CLAP_EXT_PARAMS);
    if (params && params->request_flush) params->request_flush(host);
  }
  double controlValue(Id id) const { return settings.get(id); }
  const clap_host_t* hostOf() const { return host; }
#if defined(SORVEX_EDITOR)
  bool openEditor();
  void closeEditor();
  class Gui* editorOf() const { return gui.get(); }
#endif
  static const void* extension(const char* id);

  // Parameters.
  bool info(uint32_t index, clap_param_info_t* out) const;
  bool value(uint32_t id, double* out) const {
    if (!isParameter(id) || !out) return false;
    *out = toHost(id, settings.get(static_cast<Id>(id)));
    return true;
  }
  bool text(uint32_t id, double value, char* out, uint32_t size) const {
    if (!isParameter(id) || !out || size == 0 || std::isnan(value)) return false;
    if (id == controls::kEnabled) {
      std::snprintf(out, size, "%s", value >= 0.5 ? "bypassed" : "on");
      return true;
    }
    controls::format(static_cast<Id>(id), value, out, size);
    return true;
  }
  bool parse(uint32_t id, const char* text, double* out) const {
    if (!isParameter(id) || !text || !out) return false;
    if (id == controls::kEnabled) {
      if (std::strcmp(text, "bypassed") == 0 || std::strcmp(text, "1") == 0) return *out = 1.0, true;
      if (std::strcmp(text, "on") == 0 || std::strcmp(text, "0") == 0) return *out = 0.0, true;
      return false;
    }
    const std::optional<double> parsed = controls::parse(static_cast<Id>(id), text);
    if (!parsed) return false;
    *out = *parsed;
    return true;
  }
  // A flush comes on the main thread, or on the audio thread when not
  // processing; either way the values reach the engine at the next block.
  void flush(const clap_input_events_t* in, const clap_output_events_t* out) {
    applyEvents(in, UINT32_MAX, 0, false);
    settings.markPending();
    gestures.drain(out);
  }

  // State, on the main thread.
  bool save(const clap_ostream_t* stream) const;
  bool load(const clap_istream_t* stream);
  // The lookahead in frames at the rate of the last activation.
  uint32_t latency() const { return settings.latency(rate); }

 private:
  bool activate(double sampleRate);
  clap_process_status process(const clap_process_t& process);
  // Applies the parameter events before `until` from `next` on; returns the
  // index of the first one not applied.
  uint32_t applyEvents(const clap_input_events_t* in, uint32_t until, uint32_t next, bool toEngine = true);
  // A value for the parameter; to the engine too when on the audio thread.
  void set(uint32_t id, double value, bool toEngine);

  const clap_host_t* host;
  Gestures gestures;
#if defined(SORVEX_EDITOR)
  // Made on the main thread, before the audio starts or beside it; gone
  // through gui.cpp, where its class is known.
  struct GuiDeleter {
    void operator()(class Gui* editor) const;
  };
  std::unique_ptr<class Gui, GuiDeleter> gui;
#endif
  EditionControls settings;
  std::unique_ptr<Dynamics> dynamics;
  double rate = 44100.0;
};

// The extensions, each in the file of its part.
extern const clap_plugin_params_t kParams;
extern const clap_plugin_state_t kState;
#if defined(SORVEX_EDITOR)
extern const clap_plugin_gui_t kGui;
extern const clap_plugin_timer_support_t kTimers;
#endif

}  // namespace clapedition
