// Sorvex as a CLAP plug-in: the table of controls as parameters, a stereo
// main bus and a stereo sidechain, the state as text, the lookahead as
// latency, around one Dynamics. Parameter events apply at their sample
// offsets: a block is processed in pieces between them.
#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/control_state.h"
#include "engine/controls.h"
#include "engine/dynamics.h"
#include "engine/edition_controls.h"

namespace {

using controls::Id;

// The instances of this loaded module share their trigger channels.
triggerbus::Bus instancesOfThisModule;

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
constexpr uint32_t kParameterCount = controls::kCount - 1;
uint32_t idAt(uint32_t index) { return index < controls::kLatency ? index : index + 1; }

// Bypass is Enabled the other way round.
double toHost(uint32_t id, double value) { return id == controls::kEnabled ? 1.0 - value : value; }
double fromHost(uint32_t id, double value) { return id == controls::kEnabled ? 1.0 - value : value; }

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
  void flush(const clap_input_events_t* in) {
    applyEvents(in, UINT32_MAX, 0, false);
    settings.markPending();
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
  EditionControls settings;
  std::unique_ptr<Dynamics> dynamics;
  double rate = 44100.0;
};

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
  out->default_value = toHost(id, c.defaultValue);
  return true;
}

bool Plugin::activate(double sampleRate) {
  if (!(sampleRate >= 1.0 && sampleRate <= 1e7)) return false;
  rate = sampleRate;
  dynamics = std::make_unique<Dynamics>(instancesOfThisModule, sampleRate);
  settings.applyTo(*dynamics);
  return true;
}

void Plugin::set(uint32_t id, double value, bool toEngine) {
  if (!isParameter(id)) return;
  const bool latencyMoves = settings.set(static_cast<Id>(id), value);
  if (dynamics && toEngine) dynamics->set(static_cast<Id>(id), settings.get(static_cast<Id>(id)));
  // The latency may change only while inactive: ask the host to restart us.
  if (latencyMoves && dynamics && host && host->request_restart) host->request_restart(host);
}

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

clap_process_status Plugin::process(const clap_process_t& process) {
  if (!dynamics) return CLAP_PROCESS_ERROR;
  const uint32_t frames = process.frames_count;
  const clap_audio_buffer_t* in = process.audio_inputs_count > 0 ? &process.audio_inputs[0] : nullptr;
  const clap_audio_buffer_t* out = process.audio_outputs_count > 0 ? &process.audio_outputs[0] : nullptr;
  const clap_audio_buffer_t* side = process.audio_inputs_count > 1 ? &process.audio_inputs[1] : nullptr;
  if (!in || !out || !in->data32 || !out->data32 || in->channel_count == 0 || out->channel_count == 0) {
    flush(process.in_events);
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
  for (uint32_t start = 0; start < frames || (start == 0 && frames == 0);) {
    next = applyEvents(process.in_events, start + 1, next);  // the events at `start`
    // Up to the next event, at most 64 frames when a mono output needs a
    // second side to write.
    uint32_t end = frames;
    if (process.in_events && next < process.in_events->size(process.in_events)) {
      const clap_event_header_t* event = process.in_events->get(process.in_events, next);
      if (event && event->time > start && event->time < end) end = event->time;
    }
    if (monoOut) end = std::min(end, start + 64);
    if (end <= start) break;
    const float* pieceIn[2] = {inputs[0] + start, inputs[1] + start};
    float* pieceOut[2] = {outputs[0] + start, monoOut ? discard : outputs[1] + start};
    const float* pieceKey[2] = {key[0] ? key[0] + start : nullptr, key[1] ? key[1] + start : nullptr};
    dynamics->process(pieceIn, pieceOut, end - start, pieceKey);
    start = end;
  }
  applyEvents(process.in_events, UINT32_MAX, next);
  settings.takeMeters(*dynamics);
  return CLAP_PROCESS_CONTINUE;
}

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
  char text[controls::kLongestState + 1];
  size_t size = 0;
  for (;;) {
    const int64_t got = stream->read(stream, text + size, sizeof text - size);
    if (got < 0) return false;
    if (got == 0) break;
    size += static_cast<size_t>(got);
    if (size > controls::kLongestState) return false;
  }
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
    [](const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t*) {
      Plugin::self(p)->flush(in);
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

const void* Plugin::extension(const char* id) {
  if (!id) return nullptr;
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
      if (!id || std::strcmp(id, kDescriptor.id) != 0 || !host || !clap_version_is_compatible(host->clap_version))
        return nullptr;
      Plugin* plugin = new (std::nothrow) Plugin(host);
      return plugin ? &plugin->clap : nullptr;
    },
};

}  // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT,
    [](const char*) { return true; },
    []() {},
    [](const char* id) -> const void* {
      return id && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
    },
};
