// The component and the audio processor: buses, activation, and blocks
// processed in pieces between the parameter changes at their offsets.
#include "vst3/plugin.h"

namespace vst3edition {

// Each entry finds the Plugin from the interface pointer it is called through and forwards to it;
// simple I/O mode is the only one accepted, and routing info is not implemented.
const v3_component_cpp kComponent = {
    {[](void* self, const v3_tuid iid, void** object) { return SORVEX_SELF(component)->query(iid, object); },
     [](void* self) { return SORVEX_SELF(component)->ref(); },
     [](void* self) { return SORVEX_SELF(component)->unref(); }},
    {[](void* self, v3_funknown** context) { return SORVEX_SELF(component)->initialize(context); },
     [](void* self) { return SORVEX_SELF(component)->terminate(); }},
    {[](void*, v3_tuid) -> v3_result { return V3_NOT_IMPLEMENTED; },  // the component is its own controller
     [](void*, int32_t mode) -> v3_result { return mode == V3_SIMPLE ? V3_OK : V3_NOT_IMPLEMENTED; },
     [](void* self, int32_t media, int32_t direction) { return SORVEX_SELF(component)->busCount(media, direction); },
     [](void* self, int32_t media, int32_t direction, int32_t index, v3_bus_info* info) {
       return SORVEX_SELF(component)->busInfo(media, direction, index, info);
     },
     [](void*, v3_routing_info*, v3_routing_info*) -> v3_result { return V3_NOT_IMPLEMENTED; },
     [](void* self, int32_t media, int32_t direction, int32_t index, v3_bool state) {
       return SORVEX_SELF(component)->activateBus(media, direction, index, state);
     },
     [](void* self, v3_bool state) { return SORVEX_SELF(component)->setActive(state); },
     [](void* self, v3_bstream** stream) { return SORVEX_SELF(component)->setState(stream); },
     [](void* self, v3_bstream** stream) { return SORVEX_SELF(component)->getState(stream); }},
};

// Only 32-bit samples are accepted, the processing switch is acknowledged and ignored, and the
// tail is reported as zero samples.
const v3_audio_processor_cpp kProcessor = {
    {[](void* self, const v3_tuid iid, void** object) { return SORVEX_SELF(processor)->query(iid, object); },
     [](void* self) { return SORVEX_SELF(processor)->ref(); },
     [](void* self) { return SORVEX_SELF(processor)->unref(); }},
    {[](void* self, v3_speaker_arrangement* inputs, int32_t inputCount, v3_speaker_arrangement* outputs,
        int32_t outputCount) { return SORVEX_SELF(processor)->setArrangements(inputs, inputCount, outputs, outputCount); },
     [](void* self, int32_t direction, int32_t index, v3_speaker_arrangement* out) {
       return SORVEX_SELF(processor)->arrangement(direction, index, out);
     },
     [](void*, int32_t size) -> v3_result { return size == V3_SAMPLE_32 ? V3_OK : V3_NOT_IMPLEMENTED; },
     [](void* self) { return SORVEX_SELF(processor)->latency(); },
     [](void* self, v3_process_setup* setup) { return SORVEX_SELF(processor)->setup(setup); },
     [](void*, v3_bool) -> v3_result { return V3_OK; },
     [](void* self, v3_process_data* data) { return SORVEX_SELF(processor)->process(data); },
     [](void*) -> uint32_t { return 0; }},
};

// Each interface pointer handed to the host is the address of one of these fields; the last field
// lets every vtable entry get back to this object.
Plugin::Plugin() : interfaces{&kComponent, &kProcessor, &kController, &kUnits, this} {}

// Every interface id resolves to a field of this one object, and FUnknown and the plug-in base
// both answer as the component. A match adds a reference, which the caller later releases with
// unref.
v3_result Plugin::query(const v3_tuid iid, void** object) {
  if (!object) return V3_INVALID_ARG;
  *object = nullptr;
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_base_iid) ||
      v3_tuid_match(iid, v3_component_iid))
    *object = &interfaces.component;
  else if (v3_tuid_match(iid, v3_audio_processor_iid))
    *object = &interfaces.processor;
  else if (v3_tuid_match(iid, v3_edit_controller_iid))
    *object = &interfaces.controller;
  else if (v3_tuid_match(iid, v3_unit_information_iid))
    *object = &interfaces.units;
  else
    return V3_NO_INTERFACE;
  ref();
  return V3_OK;
}

// Channel counts come from the bus's current arrangement, so they follow what setArrangements last
// accepted; input index 1 is the sidechain.
v3_result Plugin::busInfo(int32_t media, int32_t direction, int32_t index, v3_bus_info* info) const {
  if (!info || media != V3_AUDIO || index < 0 || index >= busCount(media, direction)) return V3_INVALID_ARG;
  *info = {};
  info->media_type = V3_AUDIO;
  info->direction = direction;
  const bool sidechain = direction == V3_INPUT && index == 1;
  v3_speaker_arrangement a = V3_SPEAKER_L;
  arrangement(direction, index, &a);
  info->channel_count = channelsOf(a);
  toUtf16(sidechain ? "Sidechain" : (direction == V3_INPUT ? "Input" : "Output"), info->bus_name);
  info->bus_type = sidechain ? V3_AUX : V3_MAIN;
  // The sidechain is not flagged default-active, which matches sidechainActive starting false
  // until activateBus sets it.
  info->flags = sidechain ? 0 : V3_DEFAULT_ACTIVE;
  return V3_OK;
}

// Switching off drops the engine, so process answers V3_NOT_INITIALIZED until the next activation.
v3_result Plugin::setActive(v3_bool state) {
  if (!state) {
    dynamics.reset();
    return V3_OK;
  }
  // A fresh engine for each activation, built at the rate setup last stored (44100 before any
  // setup), then loaded with every current setting.
  dynamics = std::make_unique<Dynamics>(instancesOfThisModule, rate);
  settings.applyTo(*dynamics);
  return V3_OK;
}

v3_result Plugin::setArrangements(v3_speaker_arrangement* inputs, int32_t inputCount, v3_speaker_arrangement* outputs,
                                  int32_t outputCount) {
  // A main bus of one or two channels, the same out as in; a sidechain of
  // one or two. Anything else is refused and the buses stay as they were.
  if (!inputs || !outputs || inputCount < 1 || inputCount > 2 || outputCount != 1) return V3_FALSE;
  // Example: inputs {stereo, mono} with output {stereo} give in 2, out 2 and side 1, and are
  // accepted; a mono input with a stereo output fails in != out.
  const int32_t in = channelsOf(inputs[0]), out = channelsOf(outputs[0]);
  // With only the main input given, the side check uses 2 so that it passes, and the stored
  // sidechain arrangement is kept.
  const int32_t side = inputCount > 1 ? channelsOf(inputs[1]) : 2;
  if (in == 0 || in != out || side == 0) return V3_FALSE;
  mainArrangement = inputs[0];
  outputArrangement = outputs[0];
  if (inputCount > 1) sidechainArrangement = inputs[1];
  return V3_OK;
}

// Computed from the settings at the current rate, so it needs no running engine.
uint32_t Plugin::latency() const { return settings.latency(rate); }

// In this code toEngine is true only for calls from process on the audio thread; only then does
// the running engine take the stored value.
void Plugin::set(uint32_t id, double value, bool toEngine) {
  if (!isParameter(id)) return;
  // settings.set reports whether this change moves the latency.
  const bool latencyMoves = settings.set(static_cast<Id>(id), value);
  if (dynamics && toEngine) dynamics->set(static_cast<Id>(id), settings.get(static_cast<Id>(id)));
  // The host reads the latency again when told, on the main thread (the
  // audio thread only changes values the controller then sets too).
  if (latencyMoves && !toEngine) restartForLatency();
}

// Without a handler there is no host to tell, and nothing happens.
void Plugin::restartForLatency() {
  if (handler) v3_cpp_obj(handler)->restart_component(handler, V3_RESTART_LATENCY_CHANGED);
}

// Order of work: pending main-thread changes go into the engine, the block's parameter points are
// gathered and sorted, the audio runs in pieces between them, then the meters and output
// parameters follow.
v3_result Plugin::process(v3_process_data* data) {
  if (!data) return V3_INVALID_ARG;
  if (!dynamics) return V3_NOT_INITIALIZED;
  if (data->symbolic_sample_size != V3_SAMPLE_32) return V3_NOT_IMPLEMENTED;
  // Main-thread changes go in first, so this block's own points, applied later, win over them.
  settings.applyPending(*dynamics);

  // Every change point of the block, in order of its offset.
  struct Point {
    int32_t offset;
    uint32_t id;
    double value;
  };
  // A fixed stack array keeps the audio thread from allocating; points beyond 512 in one block are
  // dropped.
  constexpr int32_t kMostPoints = 512;
  Point points[kMostPoints];
  int32_t pointCount = 0;
  bool programChosen = false;
  // A program point carries the program index rather than a normalized value, and it sets
  // programChosen so that the block reports the values it set.
  auto apply = [this, &programChosen](const Point& point) {
    if (point.id == kProgramId) {
      choose(static_cast<int32_t>(point.value), true);
      programChosen = true;
    } else {
      set(point.id, point.value, true);
    }
  };
  if (data->input_params) {
    v3_param_changes** changes = data->input_params;
    const int32_t queues = v3_cpp_obj(changes)->get_param_count(changes);
    for (int32_t q = 0; q < queues; ++q) {
      v3_param_value_queue** queue = v3_cpp_obj(changes)->get_param_data(changes, q);
      if (!queue) continue;
      const v3_param_id id = v3_cpp_obj(queue)->get_param_id(queue);
      const int32_t count = v3_cpp_obj(queue)->get_point_count(queue);
      for (int32_t p = 0; p < count && pointCount < kMostPoints; ++p) {
        int32_t offset = 0;
        double value = 0.0;
        if (v3_cpp_obj(queue)->get_point(queue, p, &offset, &value) != V3_OK) continue;
        // Program points outside 0..1 are dropped, and so is any id that is not a parameter, such
        // as the latency or an unknown id; a negative offset counts as 0.
        if (id == kProgramId && isProgramValue(value))
          points[pointCount++] = {std::max(offset, 0), id, static_cast<double>(programAt(value))};
        else if (isParameter(id))
          points[pointCount++] = {std::max(offset, 0), id, controls::fromNormalized(static_cast<Id>(id), fromHost(id, value))};
      }
    }
    // In order of offset, each queue's points keeping their order: an
    // insertion sort (a stable_sort would allocate).
    for (int32_t i = 1; i < pointCount; ++i)
      for (int32_t j = i; j > 0 && points[j - 1].offset > points[j].offset; --j) std::swap(points[j - 1], points[j]);
  }

  // A negative frame count is treated as zero.
  const int32_t frames = data->nframes > 0 ? data->nframes : 0;
  const v3_audio_bus_buffers* in = data->num_input_buses > 0 ? &data->inputs[0] : nullptr;
  const v3_audio_bus_buffers* out = data->num_output_buses > 0 ? &data->outputs[0] : nullptr;
  // The sidechain is read only while activateBus has turned it on and the host passes a second
  // input bus.
  const v3_audio_bus_buffers* side =
      data->num_input_buses > 1 && sidechainActive ? &data->inputs[1] : nullptr;
  const bool audio = frames > 0 && in && out && in->channel_buffers_32 && out->channel_buffers_32 &&
                     in->num_channels > 0 && out->num_channels > 0 && in->channel_buffers_32[0] &&
                     out->channel_buffers_32[0];
  int32_t next = 0;
  // Without usable buffers the points are still applied in offset order; a call with zero frames
  // succeeds, and any other such call is an argument error.
  if (!audio) {
    for (; next < pointCount; ++next) apply(points[next]);
    return frames == 0 ? V3_OK : V3_INVALID_ARG;
  }
  // A mono bus feeds its one channel to both sides of the engine.
  const float* inputs[2] = {in->channel_buffers_32[0], in->channel_buffers_32[in->num_channels > 1 ? 1 : 0]};
  float* outputs[2] = {out->channel_buffers_32[0], out->channel_buffers_32[out->num_channels > 1 ? 1 : 0]};
  const float* key[2] = {nullptr, nullptr};
  if (side && side->channel_buffers_32 && side->num_channels > 0)
    key[0] = side->channel_buffers_32[0], key[1] = side->channel_buffers_32[side->num_channels > 1 ? 1 : 0];
  const bool monoOut = out->num_channels == 1;
  float discard[64];  // the second side of a mono output

  // At each piece start, every point at or before start is applied first, in sorted order.
  for (int32_t start = 0; start < frames;) {
    while (next < pointCount && points[next].offset <= start) apply(points[next++]);
    // A piece runs up to the next point's offset, clamped to the block.
    int32_t end = next < pointCount ? std::min(points[next].offset, frames) : frames;
    // The discard buffer holds 64 frames, so mono pieces are cut to that length. Example: 200 mono
    // frames with one point at 100 run as 0-64, 64-100, 100-164 and 164-200.
    if (monoOut) end = std::min(end, start + 64);
    // Each piece is at least one frame long, so start always advances and the loop ends.
    if (end <= start) end = start + 1;
    const float* pieceIn[2] = {inputs[0] + start, inputs[1] + start};
    float* pieceOut[2] = {outputs[0] + start, monoOut ? discard : outputs[1] + start};
    const float* pieceKey[2] = {key[0] ? key[0] + start : nullptr, key[1] ? key[1] + start : nullptr};
    dynamics->process(pieceIn, pieceOut, static_cast<uint32_t>(end - start), pieceKey);
    start = end;
  }
  // Points at or past the block's end never fall inside a piece, so they take effect here, after
  // the audio.
  for (; next < pointCount; ++next) apply(points[next]);
  // The meters are taken from the engine after the whole block, and these are what the output
  // parameters report.
  settings.takeMeters(*dynamics);
  // Output parameters: the meters, for hosts that show them, and
  // after a program change every value it set, so that the host's controls
  // show the sound they hear (hosts read them from here; a restart request
  // from inside the host's own program change can deadlock it).
  if (data->output_params) {
    v3_param_changes** changes = data->output_params;
    auto report = [&](v3_param_id id) {
      int32_t index = 0;
      if (v3_param_value_queue** queue = v3_cpp_obj(changes)->add_param_data(changes, &id, &index))
        v3_cpp_obj(queue)->add_point(queue, 0, normalizedValue(id), &index);
    };
    // Every block with an output list carries the three meters, each as one point at offset 0.
    for (Id meter : {controls::kGainReduction, controls::kInputLevel, controls::kOutputLevel}) report(meter);
    // After a program point in this block, every sound-shaping value is sent as well, in host
    // terms through normalizedValue.
    if (programChosen)
      for (uint32_t id = 0; id < controls::kCount; ++id)
        if (presets::shapesTheSound(static_cast<Id>(id))) report(id);
  }
  return V3_OK;
}

}  // namespace vst3edition
