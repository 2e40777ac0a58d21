// Sorvex as a CLAP plug-in: the table of controls as parameters, a stereo
// main bus and a stereo sidechain, the state as text, the lookahead as
// latency, around one Dynamics. Parameter events apply at their sample
// offsets: a block is processed in pieces between them.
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

#if defined(SORVEX_EDITOR)
#include "editor/editor.h"
#include "editor/x11_view.h"
#endif

namespace {

using controls::Id;

// The instances of this loaded module share their trigger channels.
triggerbus::Bus instancesOfThisModule;

// The list ends with a null pointer, which marks its end for the host.
const char* const kFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_COMPRESSOR, "expander",
                                 CLAP_PLUGIN_FEATURE_LIMITER,      "gate",
                                 CLAP_PLUGIN_FEATURE_STEREO,       nullptr};

const clap_plugin_descriptor_t kDescriptor = {
    CLAP_VERSION_INIT,
    "org.sorvex.dynamics",
    "Sorvex",
    "Sorvex developers",
    "https://sorvex.invalid/",
    "",
    "",
    SORVEX_VERSION,
    "Stereo compressor and expander with limiter and gate settings, a sidechain input and a shared trigger bus.",
    const_cast<const char**>(kFeatures),
};

// Parameters are the table's controls by id, but for the latency (the
// latency extension reports it). Enabled shows as the host's Bypass.
bool isParameter(uint32_t id) { return id < controls::kCount && id != controls::kLatency; }
// One fewer than the table because the latency control is left out; positions 0 to kParameterCount
// - 1 cover every other id.
constexpr uint32_t kParameterCount = controls::kCount - 1;
// Positions below kLatency keep their id and the rest shift up by one, so with kLatency at L,
// position L names id L + 1.
uint32_t idAt(uint32_t index) { return index < controls::kLatency ? index : index + 1; }

// Bypass is Enabled the other way round.
double toHost(uint32_t id, double value) { return id == controls::kEnabled ? 1.0 - value : value; }
// The flip is its own inverse, so fromHost(toHost(v)) gives v back; an Enabled value of 1 is a
// Bypass value of 0.
double fromHost(uint32_t id, double value) { return id == controls::kEnabled ? 1.0 - value : value; }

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
    // For a value entry, the value in Enabled form, flipped only when drained; begin and end
    // entries carry 0.
    double value;
  };
  // False when full (the gesture's value is kept anyway).
  bool push(const Entry& entry) {
    // Both counters run freely and wrap at 2^32; since 256 divides 2^32, counter % kSize names the
    // same slot across the wrap.
    const uint32_t at = written.load(std::memory_order_relaxed);
    // Unsigned subtraction counts the waiting entries even after written wraps: written 3 against
    // read 2^32 - 253 gives 256, which means full.
    if (at - read.load(std::memory_order_acquire) == kSize) return false;
    entries[at % kSize] = entry;
    // The release store publishes the entry before the reader can see the new count.
    written.store(at + 1, std::memory_order_release);
    return true;
  }
  // Hands every entry waiting to the host's list.
  void drain(const clap_output_events_t* out) {
    if (!out || !out->try_push) return;
    uint32_t at = read.load(std::memory_order_relaxed);
    // The acquire load pairs with the release in push, so every entry before end is complete.
    const uint32_t end = written.load(std::memory_order_acquire);
    for (; at != end; ++at) {
      const Entry& e = entries[at % kSize];
      if (e.type == CLAP_EVENT_PARAM_VALUE) {
        clap_event_param_value_t event{};
        event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        event.param_id = e.id;
        // -1 in note, port, channel and key marks the change as one for the whole parameter rather
        // than a single note.
        event.note_id = event.port_index = event.channel = event.key = -1;
        event.value = toHost(e.id, e.value);
        // When the host's list refuses an event the walk stops; read then stays at that entry, so
        // it goes out at the next drain.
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
  // Up to 256 entries may wait; push refuses more until a drain frees slots.
  static constexpr uint32_t kSize = 256;
  Entry entries[kSize];
  std::atomic<uint32_t> written{0}, read{0};
};

class Plugin {
 public:
  // Each lambda recovers this object through plugin_data, so the host's plain C calls reach member
  // functions.
  explicit Plugin(const clap_host_t* host) : host(host) {
    clap.desc = &kDescriptor;
    clap.plugin_data = this;
    clap.init = [](const clap_plugin_t*) { return true; };
    // The whole object, clap included, goes away here; the host's pointer is dead afterwards.
    clap.destroy = [](const clap_plugin_t* p) { delete self(p); };
    clap.activate = [](const clap_plugin_t* p, double rate, uint32_t, uint32_t) { return self(p)->activate(rate); };
    // Dropping the engine makes process return an error until the next activate, and makes set and
    // load skip the engine and restart requests.
    clap.deactivate = [](const clap_plugin_t* p) { self(p)->dynamics.reset(); };
    clap.start_processing = [](const clap_plugin_t*) { return true; };
    clap.stop_processing = [](const clap_plugin_t*) {};
    // Clears engine state only while active.
    clap.reset = [](const clap_plugin_t* p) {
      if (self(p)->dynamics) self(p)->dynamics->reset();
    };
    clap.process = [](const clap_plugin_t* p, const clap_process_t* process) { return self(p)->process(*process); };
    // Extensions do not depend on the instance, so the id alone picks the table.
    clap.get_extension = [](const clap_plugin_t*, const char* id) { return extension(id); };
    clap.on_main_thread = [](const clap_plugin_t*) {};
  }
  ~Plugin();

  clap_plugin_t clap{};

  static Plugin* self(const clap_plugin_t* p) { return static_cast<Plugin*>(p->plugin_data); }

  // The editor's gesture: the value kept at once and passed to the engine at
  // the next block; the host hears of it through the next process or flush.
  void fromEditor(uint16_t type, Id id, double value) {
    // Only value changes touch settings; gesture begin and end go straight to the queue.
    if (type == CLAP_EVENT_PARAM_VALUE) {
      settings.set(id, value);
      // The engine learns of the value through applyPending in the next process, on the audio
      // thread, so this call leaves the engine alone.
      settings.markPending();
    }
    // A full queue drops only the notice to the host; the value stays in settings.
    gestures.push({type, id, value});
    const auto* params = hostExtension<clap_host_params_t>(host, CLAP_EXT_PARAMS);
    // Asks the host to call flush soon, so it hears of the gesture even while audio is stopped.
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
    // NaN is refused; any other value, in range or not, goes to format as it is.
    if (!isParameter(id) || !out || size == 0 || std::isnan(value)) return false;
    if (id == controls::kEnabled) {
      // The value arrives in Bypass terms, so 0.5 and above reads as bypassed.
      std::snprintf(out, size, "%s", value >= 0.5 ? "bypassed" : "on");
      return true;
    }
    controls::format(static_cast<Id>(id), value, out, size);
    return true;
  }
  bool parse(uint32_t id, const char* text, double* out) const {
    if (!isParameter(id) || !text || !out) return false;
    if (id == controls::kEnabled) {
      // The comma expression stores the value and returns true in one statement; results are in
      // host terms, 1 meaning bypassed.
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
    // Applies every event in the list, from index 0 with no time limit, to settings only, since a
    // flush may come on the main thread while an engine exists.
    applyEvents(in, UINT32_MAX, 0, false);
    // The next process hands the values to the engine through applyPending.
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
  std::unique_ptr<class Gui> gui;  // made on the main thread, before the audio starts or beside it
#endif
  // Holds every control's value whether active or not; it outlives deactivation and fills each new
  // engine.
  EditionControls settings;
  std::unique_ptr<Dynamics> dynamics;
  double rate = 44100.0;
};

// Describes the parameter at a list position; idAt turns the position into the id the other calls
// use, stepping over the latency control.
bool Plugin::info(uint32_t index, clap_param_info_t* out) const {
  if (index >= kParameterCount || !out) return false;
  const uint32_t id = idAt(index);
  const controls::Control& c = controls::describe(static_cast<Id>(id));
  *out = {};
  out->id = id;
  out->flags = c.meter ? CLAP_PARAM_IS_READONLY : CLAP_PARAM_IS_AUTOMATABLE;
  if (c.scale == controls::Scale::kEnumeration || c.scale == controls::Scale::kToggle)
    out->flags |= CLAP_PARAM_IS_STEPPED;
  if (id == controls::kEnabled) out->flags |= CLAP_PARAM_IS_BYPASS;
  std::snprintf(out->name, sizeof out->name, "%s", id == controls::kEnabled ? "Bypass" : c.name);
  std::snprintf(out->module, sizeof out->module, "%s", c.meter ? "Meters" : "");
  out->min_value = c.minimum;
  out->max_value = c.maximum;
  // Only the default passes through toHost: an Enabled default of 1 shows as a Bypass default of
  // 0, while the range is the same either way.
  out->default_value = toHost(id, c.defaultValue);
  return true;
}

bool Plugin::activate(double sampleRate) {
  // The negated test also refuses NaN, since every comparison with NaN is false.
  if (!(sampleRate >= 1.0 && sampleRate <= 1e7)) return false;
  rate = sampleRate;
  // Replaces any engine from a previous activation; filling it from settings brings back the
  // values changed while inactive.
  dynamics = std::make_unique<Dynamics>(instancesOfThisModule, sampleRate);
  settings.applyTo(*dynamics);
  return true;
}

void Plugin::set(uint32_t id, double value, bool toEngine) {
  if (!isParameter(id)) return;
  // Settings keep the value and report whether the latency moved; the engine gets the value read
  // back from settings.
  const bool latencyMoves = settings.set(static_cast<Id>(id), value);
  if (dynamics && toEngine) dynamics->set(static_cast<Id>(id), settings.get(static_cast<Id>(id)));
  // The latency may change only while inactive: ask the host to restart us.
  if (latencyMoves && dynamics && host && host->request_restart) host->request_restart(host);
}

// Walks the host's time-ordered list from index next; an event at or past until ends the walk and
// is left for later, while null, foreign, non-value or too-short events are skipped and count as
// consumed.
uint32_t Plugin::applyEvents(const clap_input_events_t* in, uint32_t until, uint32_t next, bool toEngine) {
  if (!in || !in->size || !in->get) return next;
  const uint32_t count = in->size(in);
  for (; next < count; ++next) {
    const clap_event_header_t* event = in->get(in, next);
    if (!event) continue;
    if (event->time >= until) break;
    if (event->space_id != CLAP_CORE_EVENT_SPACE_ID || event->type != CLAP_EVENT_PARAM_VALUE ||
        event->size < sizeof(clap_event_param_value_t))
      continue;
    const auto* change = reinterpret_cast<const clap_event_param_value_t*>(event);
    set(change->param_id, fromHost(change->param_id, change->value), toEngine);
  }
  return next;
}

// A block runs in pieces: events due at a piece's start apply first, then the engine processes
// until the next event's time or the end of the block.
clap_process_status Plugin::process(const clap_process_t& process) {
  if (!dynamics) return CLAP_PROCESS_ERROR;
  const uint32_t frames = process.frames_count;
  const clap_audio_buffer_t* in = process.audio_inputs_count > 0 ? &process.audio_inputs[0] : nullptr;
  const clap_audio_buffer_t* out = process.audio_outputs_count > 0 ? &process.audio_outputs[0] : nullptr;
  const clap_audio_buffer_t* side = process.audio_inputs_count > 1 ? &process.audio_inputs[1] : nullptr;
  // Without usable main buses no audio runs, yet events and gestures still pass through flush; a
  // zero-frame block is still a success.
  if (!in || !out || !in->data32 || !out->data32 || in->channel_count == 0 || out->channel_count == 0) {
    flush(process.in_events, process.out_events);
    return frames == 0 ? CLAP_PROCESS_CONTINUE : CLAP_PROCESS_ERROR;
  }
  // Mono buses take the one channel for both sides.
  const float* inputs[2] = {in->data32[0], in->data32[in->channel_count > 1 ? 1 : 0]};
  float* outputs[2] = {out->data32[0], out->data32[out->channel_count > 1 ? 1 : 0]};
  float discard[64];  // the second side of a mono output
  const bool monoOut = out->channel_count == 1;
  const float* key[2] = {nullptr, nullptr};
  if (side && side->data32 && side->channel_count > 0)
    key[0] = side->data32[0], key[1] = side->data32[side->channel_count > 1 ? 1 : 0];

  // Values set on the main thread (a state, a flush) reach the engine here.
  settings.applyPending(*dynamics);
  uint32_t next = 0;
  // With zero frames the body runs once, so events at time 0 still apply, then leaves at the end
  // <= start test.
  for (uint32_t start = 0; start < frames || (start == 0 && frames == 0);) {
    // Until is start + 1, so only events timed at or before start apply.
    next = applyEvents(process.in_events, start + 1, next);  // the events at `start`
    // Up to the next event, at most 64 frames when a mono output needs a
    // second side to write.
    uint32_t end = frames;
    if (process.in_events && next < process.in_events->size(process.in_events)) {
      const clap_event_header_t* event = process.in_events->get(process.in_events, next);
      // Only an event strictly after start cuts the piece: 256 frames with events at 0 and 100
      // give pieces 0 to 100 and 100 to 256.
      if (event && event->time > start && event->time < end) end = event->time;
    }
    if (monoOut) end = std::min(end, start + 64);
    // Only a zero-frame block reaches this with end at start; it ends the loop.
    if (end <= start) break;
    const float* pieceIn[2] = {inputs[0] + start, inputs[1] + start};
    // A mono output writes the left side in place and lets the engine's right side fall into
    // discard.
    float* pieceOut[2] = {outputs[0] + start, monoOut ? discard : outputs[1] + start};
    const float* pieceKey[2] = {key[0] ? key[0] + start : nullptr, key[1] ? key[1] + start : nullptr};
    dynamics->process(pieceIn, pieceOut, end - start, pieceKey);
    start = end;
  }
  // Events timed at or past frames_count still reach settings and engine after the last piece.
  applyEvents(process.in_events, UINT32_MAX, next);
  settings.takeMeters(*dynamics);
  gestures.drain(process.out_events);
  return CLAP_PROCESS_CONTINUE;
}

// Loops because a stream may take fewer bytes than offered; a return of zero or below fails the
// save.
bool Plugin::save(const clap_ostream_t* stream) const {
  if (!stream || !stream->write) return false;
  const std::string text = settings.state();
  for (size_t done = 0; done < text.size();) {
    const int64_t wrote = stream->write(stream, text.data() + done, text.size() - done);
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

bool Plugin::load(const clap_istream_t* stream) {
  if (!stream || !stream->read) return false;
  // One byte beyond the longest state lets an over-long stream show: exactly kLongestState bytes
  // end with a read of 0, one more makes size exceed it and the load fails.
  char text[controls::kLongestState + 1];
  size_t size = 0;
  for (;;) {
    // The text is not null-terminated; loadState gets its length.
    const int64_t got = stream->read(stream, text + size, sizeof text - size);
    if (got < 0) return false;
    if (got == 0) break;
    size += static_cast<size_t>(got);
    if (size > controls::kLongestState) return false;
  }
  // The latency is compared before and after, so a restart is asked only when the loaded state
  // moved it, and only while active.
  const uint32_t latencyBefore = latency();
  if (!settings.loadState(text, size)) return false;
  if (dynamics && latency() != latencyBefore && host && host->request_restart) host->request_restart(host);
  return true;
}

const clap_plugin_params_t kParams = {
    [](const clap_plugin_t*) { return kParameterCount; },
    [](const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) { return Plugin::self(p)->info(index, info); },
    [](const clap_plugin_t* p, clap_id id, double* value) { return Plugin::self(p)->value(id, value); },
    [](const clap_plugin_t* p, clap_id id, double value, char* text, uint32_t size) {
      return Plugin::self(p)->text(id, value, text, size);
    },
    [](const clap_plugin_t* p, clap_id id, const char* text, double* value) {
      return Plugin::self(p)->parse(id, text, value);
    },
    [](const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) {
      Plugin::self(p)->flush(in, out);
    },
};

// Ports: 0 the main stereo bus (processed in place if the host likes),
// 1 the stereo sidechain.
const clap_plugin_audio_ports_t kAudioPorts = {
    [](const clap_plugin_t*, bool isInput) -> uint32_t { return isInput ? 2 : 1; },
    [](const clap_plugin_t*, uint32_t index, bool isInput, clap_audio_port_info_t* info) {
      if (!info || index >= (isInput ? 2u : 1u)) return false;
      *info = {};
      info->id = index;
      std::snprintf(info->name, sizeof info->name, "%s", index == 0 ? (isInput ? "Input" : "Output") : "Sidechain");
      info->flags = index == 0 ? CLAP_AUDIO_PORT_IS_MAIN : 0;
      info->channel_count = 2;
      info->port_type = CLAP_PORT_STEREO;
      info->in_place_pair = index == 0 ? 0 : CLAP_INVALID_ID;
      return true;
    },
};

const clap_plugin_state_t kState = {
    [](const clap_plugin_t* p, const clap_ostream_t* stream) { return Plugin::self(p)->save(stream); },
    [](const clap_plugin_t* p, const clap_istream_t* stream) { return Plugin::self(p)->load(stream); },
};

const clap_plugin_latency_t kLatency = {[](const clap_plugin_t* p) { return Plugin::self(p)->latency(); }};

#if defined(SORVEX_EDITOR)
// The editor, embedded in the host's X11 window, on the host's timer (about
// 30 times a second), on the main thread.
class Gui final : public editor::Gestures {
 public:
  // The editor gets this object as its gesture sink, so its begin, set and end land in the
  // overrides below.
  explicit Gui(Plugin& plugin) : plugin(plugin), editor(*this) {}
  ~Gui() { hide(); }

  bool setParent(const clap_window_t* parent) {
    // Only an embedded X11 window is taken, and only once per Gui: a second setParent is refused
    // while a window exists.
    if (!parent || !parent->api || std::strcmp(parent->api, CLAP_WINDOW_API_X11) != 0 || window) return false;
    // Created at the current size, so a scale or size set before parenting applies.
    window = std::make_unique<editor::X11View>(editor, parent->x11, width, height);
    if (!window->ok()) {
      // A failed window is dropped so a later setParent may try again.
      window.reset();
      return false;
    }
    return show();
  }
  bool show() {
    if (!window) return false;
    window->show(true);
    const clap_host_t* host = plugin.hostOf();
    const auto* timers = hostExtension<clap_host_timer_support_t>(host, CLAP_EXT_TIMER_SUPPORT);
    // Registers once; timing records success so hide knows to unregister and drawWithoutTimer
    // knows to stay quiet.
    if (timers && timers->register_timer && !timing) timing = timers->register_timer(host, 33, &timer);
    tick();
    return window != nullptr;
  }
  bool hide() {
    const clap_host_t* host = plugin.hostOf();
    const auto* timers = hostExtension<clap_host_timer_support_t>(host, CLAP_EXT_TIMER_SUPPORT);
    if (timing && timers && timers->unregister_timer) timers->unregister_timer(host, timer);
    // Cleared even when unregistering was not possible, so a later show registers again.
    timing = false;
    if (window) window->show(false);
    return window != nullptr;
  }
  bool setScale(double factor) {
    // Accepts 0.5 to 4 and, by the negated test, refuses NaN; at 1.5 the size becomes kWidth and
    // kHeight times 1.5, rounded.
    if (!(factor >= 0.5 && factor <= 4.0)) return false;
    scale = factor;
    width = pixels(editor::Editor::kWidth);
    height = pixels(editor::Editor::kHeight);
    drawWithoutTimer();
    return true;
  }
  void size(uint32_t* w, uint32_t* h) {
    *w = static_cast<uint32_t>(width);
    *h = static_cast<uint32_t>(height);
    drawWithoutTimer();
  }
  bool setSize(uint32_t w, uint32_t h) {
    const editor::Editor::Size fitted = editor::Editor::fit(w, h);
    // Only a size that fit leaves unchanged is accepted, so a host should pass its proposal
    // through adjust first.
    if (fitted.width != static_cast<int>(w) || fitted.height != static_cast<int>(h)) return false;
    width = fitted.width;
    height = fitted.height;
    if (window) window->resize(width, height);
    drawWithoutTimer();
    return true;
  }
  // A window whose parent or connection went away is let go of, and the
  // host told that the editor closed.
  void tick() {
    // Reads each control from settings on every tick, so the editor follows automation and loaded
    // states.
    editor.follow([this](Id id) { return plugin.controlValue(id); });
    if (window) window->idle();
    if (window && !window->ok()) {
      // Hiding before the reset stops the timer while the window still exists.
      hide();
      window.reset();
      const clap_host_t* host = plugin.hostOf();
      if (const auto* gui = hostExtension<clap_host_gui_t>(host, CLAP_EXT_GUI); gui && gui->closed)
        gui->closed(host, true);
    }
  }
  // A host without timers calls nothing regularly: the editor draws
  // whenever the host calls it.
  void drawWithoutTimer() {
    if (!timing) tick();
  }
  // Invalid while no timer runs, so kTimers ignores ids that are not this editor's.
  clap_id timerId() const { return timing ? timer : CLAP_INVALID_ID; }

  // Gesture begin and end carry no value; the 0 passed is not used for them.
  void begin(Id id) override { plugin.fromEditor(CLAP_EVENT_PARAM_GESTURE_BEGIN, id, 0.0); }
  void set(Id id, double value) override { plugin.fromEditor(CLAP_EVENT_PARAM_VALUE, id, value); }
  void end(Id id) override { plugin.fromEditor(CLAP_EVENT_PARAM_GESTURE_END, id, 0.0); }

 private:
  // Rounds to the nearest pixel: 600 at scale 1.25 gives 750.
  int pixels(int size) const { return static_cast<int>(std::lround(size * scale)); }

  Plugin& plugin;
  editor::Editor editor;
  std::unique_ptr<editor::X11View> window;
  double scale = 1.0;
  int width = editor::Editor::kWidth, height = editor::Editor::kHeight;
  clap_id timer = CLAP_INVALID_ID;
  bool timing = false;
};

// Null when no editor is open, which every kGui call below checks.
Gui* guiOf(const clap_plugin_t* p);

const clap_plugin_gui_t kGui = {
    [](const clap_plugin_t*, const char* api, bool floating) {
      return api && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && !floating;
    },
    [](const clap_plugin_t*, const char** api, bool* floating) {
      if (!api || !floating) return false;
      *api = CLAP_WINDOW_API_X11;
      *floating = false;
      return true;
    },
    [](const clap_plugin_t* p, const char* api, bool floating) {
      // Creating the editor makes no window yet; one comes with set_parent.
      return api && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && !floating && Plugin::self(p)->openEditor();
    },
    [](const clap_plugin_t* p) { Plugin::self(p)->closeEditor(); },
    [](const clap_plugin_t* p, double scale) { return guiOf(p) && guiOf(p)->setScale(scale); },
    [](const clap_plugin_t* p, uint32_t* width, uint32_t* height) {
      if (!guiOf(p) || !width || !height) return false;
      guiOf(p)->size(width, height);
      return true;
    },
    [](const clap_plugin_t*) { return true; },
    [](const clap_plugin_t*, clap_gui_resize_hints_t* hints) {
      // Resizable both ways, keeping the ratio kWidth to kHeight.
      if (!hints) return false;
      *hints = {true, true, true, editor::Editor::kWidth, editor::Editor::kHeight};
      return true;
    },
    [](const clap_plugin_t*, uint32_t* width, uint32_t* height) {
      if (!width || !height) return false;
      // The host's proposal becomes the size fit returns for it, which setSize then accepts.
      const editor::Editor::Size fitted = editor::Editor::fit(*width, *height);
      *width = static_cast<uint32_t>(fitted.width);
      *height = static_cast<uint32_t>(fitted.height);
      return true;
    },
    [](const clap_plugin_t* p, uint32_t width, uint32_t height) { return guiOf(p) && guiOf(p)->setSize(width, height); },
    [](const clap_plugin_t* p, const clap_window_t* window) { return guiOf(p) && guiOf(p)->setParent(window); },
    [](const clap_plugin_t*, const clap_window_t*) { return false; },
    [](const clap_plugin_t*, const char*) {},
    [](const clap_plugin_t* p) { return guiOf(p) && guiOf(p)->show(); },
    [](const clap_plugin_t* p) { return guiOf(p) && guiOf(p)->hide(); },
};

const clap_plugin_timer_support_t kTimers = {[](const clap_plugin_t* p, clap_id id) {
  if (guiOf(p) && guiOf(p)->timerId() == id) guiOf(p)->tick();
}};

bool Plugin::openEditor() {
  // A second create keeps the existing editor and its window.
  if (!gui) gui = std::make_unique<Gui>(*this);
  return true;
}
// Dropping the Gui runs its destructor, which stops the timer and hides the window.
void Plugin::closeEditor() { gui.reset(); }
Gui* guiOf(const clap_plugin_t* p) { return Plugin::self(p)->editorOf(); }
#endif

Plugin::~Plugin() = default;  // where the editor's class is known

const void* Plugin::extension(const char* id) {
  // Null id and unknown ids give null; the editor extensions exist only in builds with
  // SORVEX_EDITOR.
  if (!id) return nullptr;
#if defined(SORVEX_EDITOR)
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &kGui;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &kTimers;
#endif
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kAudioPorts;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatency;
  return nullptr;
}

const clap_plugin_factory_t kFactory = {
    [](const clap_plugin_factory_t*) -> uint32_t { return 1; },
    [](const clap_plugin_factory_t*, uint32_t index) { return index == 0 ? &kDescriptor : nullptr; },
    [](const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t* {
      // An instance is made only for this descriptor's id and a host with a compatible CLAP
      // version.
      if (!id || std::strcmp(id, kDescriptor.id) != 0 || !host || !clap_version_is_compatible(host->clap_version))
        return nullptr;
      // The nothrow form turns a failed allocation into a null result instead of an exception
      // through the C interface; clap.destroy frees the object.
      Plugin* plugin = new (std::nothrow) Plugin(host);
      return plugin ? &plugin->clap : nullptr;
    },
};

}  // namespace

// Init always succeeds and deinit has nothing to undo; the path given to init is not used.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT,
    [](const char*) { return true; },
    []() {},
    [](const char* id) -> const void* {
      return id && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
    },
};
