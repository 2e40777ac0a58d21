// A CLAP host of our own, as small as a test needs: it loads a .clap file
// through its one exported symbol, makes plug-ins from its factory, and
// hands them event lists, audio buffers and streams.
#pragma once

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "tests/loaded_library.h"

namespace claptest {

// The loaded module: entry initialized, factory found.
struct Module {
  testhost::LoadedLibrary library;
  const clap_plugin_entry_t* entry = nullptr;
  const clap_plugin_factory_t* factory = nullptr;
  std::string error;

  explicit Module(const std::string& path) : library(path) {
    if (!library.loaded()) {
      error = library.failure();
      return;
    }
    entry = static_cast<const clap_plugin_entry_t*>(library.symbol("clap_entry"));
    if (!entry || !entry->init(path.c_str())) {
      error = "no clap_entry, or its init failed";
      entry = nullptr;
      return;
    }
    factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!factory) error = "no plug-in factory";
  }
  ~Module() {
    if (entry) entry->deinit();
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
};

struct Host {
  clap_host_t host{};
  std::atomic<int> restarts{0};
  Host() {
    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "sorvex test host";
    host.vendor = "sorvex";
    host.url = "";
    host.version = "1";
    host.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
    host.request_restart = [](const clap_host_t* h) { ++static_cast<Host*>(h->host_data)->restarts; };
    host.request_process = [](const clap_host_t*) {};
    host.request_callback = [](const clap_host_t*) {};
  }
};

// The module's first plug-in, made for `host`, active at `rate` for blocks of
// up to `frames`, and processing.
inline const clap_plugin_t* startFirstPlugin(Module& module, Host& host, double rate, uint32_t frames) {
  const clap_plugin_t* plugin =
      module.factory->create_plugin(module.factory, &host.host, module.factory->get_plugin_descriptor(module.factory, 0)->id);
  plugin->init(plugin);
  plugin->activate(plugin, rate, 1, frames);
  plugin->start_processing(plugin);
  return plugin;
}

// Parameter value events, sorted by time.
struct Events {
  std::vector<clap_event_param_value_t> values;
  clap_input_events_t in{this, [](const clap_input_events_t* list) {
                           return static_cast<uint32_t>(static_cast<const Events*>(list->ctx)->values.size());
                         },
                         [](const clap_input_events_t* list, uint32_t i) -> const clap_event_header_t* {
                           const auto& all = static_cast<const Events*>(list->ctx)->values;
                           return i < all.size() ? &all[i].header : nullptr;
                         }};
  clap_output_events_t out{this, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};

  void add(uint32_t time, clap_id id, double value) {
    clap_event_param_value_t event{};
    event.header = {sizeof event, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    event.param_id = id;
    event.note_id = -1;
    event.port_index = event.channel = event.key = -1;
    event.value = value;
    // After those at the same time or before: the list stays in time order.
    // (No allocation within the reserved size: the real-time test counts.)
    const auto at = std::upper_bound(values.begin(), values.end(), time,
                                     [](uint32_t t, const clap_event_param_value_t& e) { return t < e.header.time; });
    values.insert(at, event);
  }
};

// Stereo main input and output, an optional stereo sidechain.
struct Audio {
  std::vector<std::vector<float>> channels;  // in L, in R, out L, out R, key L, key R
  float* in[2];
  float* out[2];
  float* key[2];
  clap_audio_buffer_t inputs[2]{};
  clap_audio_buffer_t outputs[1]{};
  explicit Audio(uint32_t frames) : channels(6, std::vector<float>(frames, 0.0f)) {
    for (int c = 0; c < 2; ++c) {
      in[c] = channels[static_cast<size_t>(c)].data();
      out[c] = channels[static_cast<size_t>(2 + c)].data();
      key[c] = channels[static_cast<size_t>(4 + c)].data();
    }
    inputs[0].data32 = in;
    inputs[0].channel_count = 2;
    inputs[1].data32 = key;
    inputs[1].channel_count = 2;
    outputs[0].data32 = out;
    outputs[0].channel_count = 2;
  }
  uint32_t inputCount = 2;
  // The buses as the plug-in declares them (at most a main pair and a
  // sidechain pair here): a host hands over exactly those.
  void match(const clap_plugin_t* plugin) {
    const auto* ports = static_cast<const clap_plugin_audio_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS));
    if (!ports) return;
    inputCount = std::min(ports->count(plugin, true), 2u);
    clap_audio_port_info_t info;
    for (uint32_t i = 0; i < inputCount; ++i)
      if (ports->get(plugin, i, true, &info)) inputs[i].channel_count = std::min(info.channel_count, 2u);
    if (ports->count(plugin, false) > 0 && ports->get(plugin, 0, false, &info))
      outputs[0].channel_count = std::min(info.channel_count, 2u);
  }
  clap_process_t process(uint32_t frames, const Events& events, bool withKey = true) {
    clap_process_t p{};
    p.steady_time = -1;
    p.frames_count = frames;
    p.audio_inputs = inputs;
    p.audio_inputs_count = withKey ? inputCount : std::min(inputCount, 1u);
    p.audio_outputs = outputs;
    p.audio_outputs_count = 1;
    p.in_events = &events.in;
    p.out_events = &events.out;
    return p;
  }
};

// Streams over a string; reads come in pieces of at most `piece` bytes.
struct OutStream {
  std::string bytes;
  clap_ostream_t stream{this, [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
                          static_cast<OutStream*>(s->ctx)->bytes.append(static_cast<const char*>(buffer), size);
                          return static_cast<int64_t>(size);
                        }};
};
struct InStream {
  std::string bytes;
  size_t at = 0, piece;
  explicit InStream(std::string b, size_t piece = 7) : bytes(std::move(b)), piece(piece) {}
  clap_istream_t stream{this, [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
                          auto* self = static_cast<InStream*>(s->ctx);
                          const size_t n = std::min({static_cast<size_t>(size), self->piece, self->bytes.size() - self->at});
                          std::memcpy(buffer, self->bytes.data() + self->at, n);
                          self->at += n;
                          return static_cast<int64_t>(n);
                        }};
};

template <typename Extension>
const Extension* extension(const clap_plugin_t* plugin, const char* id) {
  return static_cast<const Extension*>(plugin->get_extension(plugin, id));
}

}  // namespace claptest
