// The descriptor, activation and audio, the extensions offered, the
// factory and the entry.
#include "clap/plugin.h"

namespace clapedition {

// The instances of this loaded module share their trigger channels.
triggerbus::Bus instancesOfThisModule;

// The list ends with a null pointer, which is how a host finds its last feature.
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

// The negated test also turns NaN away, since every comparison with NaN is false. A fresh engine
// on the module-wide trigger bus then receives every stored setting, so values changed while
// inactive hold from the first block.
bool Plugin::activate(double sampleRate) {
  if (!(sampleRate >= 1.0 && sampleRate <= 1e7)) return false;
  rate = sampleRate;
  dynamics = std::make_unique<Dynamics>(instancesOfThisModule, sampleRate);
  settings.applyTo(*dynamics);
  return true;
}

// Settings keep the value first and report whether the latency moved; the engine is handed the
// value read back from settings, and only when called from the audio thread with an engine
// present.
void Plugin::set(uint32_t id, double value, bool toEngine) {
  if (!isParameter(id)) return;
  const bool latencyMoves = settings.set(static_cast<Id>(id), value);
  if (dynamics && toEngine) dynamics->set(static_cast<Id>(id), settings.get(static_cast<Id>(id)));
  // The latency may change only while inactive: ask the host to restart us.
  if (latencyMoves && dynamics && host && host->request_restart) host->request_restart(host);
}

// Walks the host's time-ordered list from index next. An event at or past until ends the walk and
// is left for a later call; null, non-core, non-value and too-short events are passed over and
// count as consumed.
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
  // Without usable main buses no audio runs, yet parameter events and queued gestures still go
  // through flush; an empty block counts as success.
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
  // With zero frames the body runs once so events at time 0 still apply, then stops at the end <=
  // start test.
  for (uint32_t start = 0; start < frames || (start == 0 && frames == 0);) {
    // Until is start + 1, so only events timed at or before start apply here; at start 0 every
    // event at time 0 lands before the first sample.
    next = applyEvents(process.in_events, start + 1, next);  // the events at `start`
    // Up to the next event, at most 64 frames when a mono output needs a
    // second side to write.
    uint32_t end = frames;
    if (process.in_events && next < process.in_events->size(process.in_events)) {
      const clap_event_header_t* event = process.in_events->get(process.in_events, next);
      // Only an event strictly after start cuts the piece: with 256 frames and events at 0 and
      // 100, the pieces are 0 to 100 and 100 to 256.
      if (event && event->time > start && event->time < end) end = event->time;
    }
    // The cap matches the size of discard, which takes the unused right side of a mono output.
    if (monoOut) end = std::min(end, start + 64);
    if (end <= start) break;
    const float* pieceIn[2] = {inputs[0] + start, inputs[1] + start};
    float* pieceOut[2] = {outputs[0] + start, monoOut ? discard : outputs[1] + start};
    const float* pieceKey[2] = {key[0] ? key[0] + start : nullptr, key[1] ? key[1] + start : nullptr};
    dynamics->process(pieceIn, pieceOut, end - start, pieceKey);
    start = end;
  }
  // Events timed at or past frames_count still reach settings and engine once the block is done.
  applyEvents(process.in_events, UINT32_MAX, next);
  settings.takeMeters(*dynamics);
  gestures.drain(process.out_events);
  return CLAP_PROCESS_CONTINUE;
}

// Ports: 0 the main stereo bus (processed in place if the host likes),
// 1 the stereo sidechain.
const clap_plugin_audio_ports_t kAudioPorts = {
    [](const clap_plugin_t*, bool isInput) -> uint32_t { return isInput ? 2 : 1; },
    [](const clap_plugin_t*, uint32_t index, bool isInput, clap_audio_port_info_t* info) {
      // Two input ports (main and sidechain) and one output; any other index is refused.
      if (!info || index >= (isInput ? 2u : 1u)) return false;
      *info = {};
      info->id = index;
      std::snprintf(info->name, sizeof info->name, "%s", index == 0 ? (isInput ? "Input" : "Output") : "Sidechain");
      info->flags = index == 0 ? CLAP_AUDIO_PORT_IS_MAIN : 0;
      info->channel_count = 2;
      info->port_type = CLAP_PORT_STEREO;
      // Only the main ports pair for in-place processing, input 0 with output 0.
      info->in_place_pair = index == 0 ? 0 : CLAP_INVALID_ID;
      return true;
    },
};

const clap_plugin_latency_t kLatency = {[](const clap_plugin_t* p) { return Plugin::self(p)->latency(); }};

const void* Plugin::extension(const char* id) {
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
      // An instance is made only for this descriptor's id and a host whose CLAP version is
      // compatible.
      if (!id || std::strcmp(id, kDescriptor.id) != 0 || !host || !clap_version_is_compatible(host->clap_version))
        return nullptr;
      // The nothrow form turns an allocation failure into a null result for the host instead of an
      // exception through the C interface; clap.destroy frees the object later.
      Plugin* plugin = new (std::nothrow) Plugin(host);
      return plugin ? &plugin->clap : nullptr;
    },
};

}  // namespace clapedition

using clapedition::kFactory;

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT,
    [](const char*) { return true; },
    []() {},
    [](const char* id) -> const void* {
      // Only the plugin factory is offered; any other factory id yields null.
      return id && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
    },
};
