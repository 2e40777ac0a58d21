// A VST3 host of our own, as small as a test needs, on the pure-C interface:
// it loads a bundle's binary, makes components from its factory, and hands
// them memory streams, parameter changes and audio buffers.
#pragma once

#include <travesty/audio_processor.h>
#include <travesty/base.h>
#include <travesty/bstream.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/unit.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "tests/loaded_library.h"

namespace vst3test {

// The module's entry and exit are ModuleEntry and ModuleExit on Linux,
// InitDll and ExitDll on Windows.
struct Module {
#ifdef _WIN32
  // On Windows the entry function takes no argument, so enter ignores the library.
  static constexpr const char* kEntry = "InitDll";
  static constexpr const char* kExit = "ExitDll";
  using Entry = bool (*)();
  static bool enter(Entry entry, const testhost::LoadedLibrary&) { return entry(); }
#else
  static constexpr const char* kEntry = "ModuleEntry";
  static constexpr const char* kExit = "ModuleExit";
  using Entry = bool (*)(void*);
  // On Linux the entry function receives the library's native handle.
  static bool enter(Entry entry, const testhost::LoadedLibrary& library) { return entry(library.native()); }
#endif
  // library is declared first, so it is built before the constructor body looks up symbols. It is
  // destroyed only after ~Module has called the exit function.
  testhost::LoadedLibrary library;
  // factory stays null whenever construction stops early and error is set. Callers check it before
  // calling v1().
  v3_plugin_factory_cpp** factory = nullptr;
  // entered is true only if the entry function ran and returned true. The destructor calls the
  // exit function only then, so no exit runs without a successful entry.
  bool entered = false;
  std::string error;
  explicit Module(const std::string& binary) : library(binary) {
    if (!library.loaded()) {
      error = library.failure();
      return;
    }
    auto entry = reinterpret_cast<Entry>(library.symbol(kEntry));
    auto get = reinterpret_cast<void* (*)()>(library.symbol("GetPluginFactory"));
    // Short-circuiting runs enter only when both symbols were found. Otherwise entered stays
    // false, and no exit is attempted later.
    if (!entry || !get || !(entered = enter(entry, library))) {
      error = std::string("no ") + kEntry + " or GetPluginFactory, or " + kEntry + " failed";
      return;
    }
    // The factory comes back untyped and is used as a pointer to its vtable pointer, the same
    // layout the host objects below use.
    factory = static_cast<v3_plugin_factory_cpp**>(get());
    if (!factory) error = "no factory";
  }
  ~Module() {
    if (!entered) return;
    // The exit function is looked up only at destruction. If it is missing nothing is called, and
    // its result is ignored.
    if (auto exit = reinterpret_cast<bool (*)()>(library.symbol(kExit))) exit();
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  // Dereferences factory, so it may only be called when construction left factory non-null.
  v3_plugin_factory* v1() const { return &(*factory)->v1; }
};

// The host's objects outlive every plug-in that holds them: their reference
// counts are not tracked.
inline v3_result queryNone(void*, const v3_tuid, void** object) {
  *object = nullptr;
  // Every query is refused with a null result, so a plug-in can use a host object only through the
  // interface it was handed.
  return V3_NO_INTERFACE;
}
// one serves as both ref and unref: it returns 1 and changes nothing, so a plug-in's unref never
// frees a host object.
inline uint32_t one(void*) { return 1; }

// A memory stream; reads come in pieces of at most `piece` bytes. Each of
// these host objects holds its vtable pointer first, so the interface
// pointer is the object's address.
struct Stream {
  struct Vtable {
    v3_funknown unknown;
    v3_bstream stream;
  };
  // pointer must stay the first member, because interface() and owner() treat its address as the
  // Stream's address.
  const Vtable* pointer = &kStream;
  std::string bytes;
  // at is the read position, shared by read, seek and tell. piece caps every read, 1 << 20 bytes
  // by default. With piece = 3, a 10-byte request returns 3 bytes.
  size_t at = 0, piece = 1 << 20;

  // The address of the vtable pointer is the interface pointer; the casts only drop const and
  // change the type.
  v3_bstream** interface() { return reinterpret_cast<v3_bstream**>(const_cast<void*>(static_cast<const void*>(&pointer))); }
  // Turns the self pointer a plug-in passes back into the Stream. This is valid only because
  // pointer sits at offset zero.
  static Stream* owner(void* self) { return reinterpret_cast<Stream*>(self); }
  static const Vtable kStream;
};

// Parameter changes: one queue per parameter, points at sample offsets.
struct Changes {
  struct Queue {
    struct Vtable {
      v3_funknown unknown;
      v3_param_value_queue queue;
    };
    // Set to &kQueue wherever a Queue is created, by add() or by the plug-in's add_param_data.
    const Vtable* pointer;
    v3_param_id id = 0;
    std::vector<std::pair<int32_t, double>> points;
  };
  struct Vtable {
    v3_funknown unknown;
    v3_param_changes changes;
  };
  const Vtable* pointer;
  std::vector<Queue> queues;

  // The 32 reserved queues let add_param_data append new queues without reallocating. A
  // reallocation would move the queues the plug-in already points at.
  Changes() : pointer(&kChanges) { queues.reserve(32); }
  v3_param_changes** interface() { return reinterpret_cast<v3_param_changes**>(const_cast<void*>(static_cast<const void*>(&pointer))); }
  // Appends to the queue for id, creating it when new. Points keep call order and are not sorted
  // by offset.
  void add(v3_param_id id, int32_t offset, double normalized) {
    for (Queue& q : queues)
      if (q.id == id) return q.points.push_back({offset, normalized});
    queues.push_back({&kQueue, id, {{offset, normalized}}});
    // After reserve(16), the plug-in's add_point can fill the queue to 16 points before it
    // refuses.
    queues.back().points.reserve(16);
  }
  // Empties the points but keeps each queue, its id and its capacity. Queue indices and pointers
  // stay valid from block to block.
  void clear() {
    for (Queue& q : queues) q.points.clear();
  }

  static Changes* owner(void* self) { return reinterpret_cast<Changes*>(self); }
  static Queue* queueOf(void* self) { return reinterpret_cast<Queue*>(self); }
  static const Queue::Vtable kQueue;
  static const Vtable kChanges;
};

// A component handler that counts restart requests.
struct Handler {
  struct Vtable {
    v3_funknown unknown;
    v3_component_handler handler;
  };
  const Vtable* pointer = &kHandler;
  // Atomic so a restart request from another thread is counted without a data race.
  std::atomic<int> restarts{0};
  v3_component_handler** interface() { return reinterpret_cast<v3_component_handler**>(const_cast<void*>(static_cast<const void*>(&pointer))); }
  static Handler* owner(void* self) { return reinterpret_cast<Handler*>(self); }
  static const Vtable kHandler;
};

// Stereo main in and out, a stereo sidechain.
struct Audio {
  // Six zeroed buffers of frames samples: 0–1 main in, 2–3 main out, 4–5 sidechain.
  std::vector<std::vector<float>> channels;
  float* in[2];
  float* out[2];
  float* key[2];
  // inputs[0] is the main bus and inputs[1] the sidechain; the braces zero every other field.
  v3_audio_bus_buffers inputs[2]{};
  v3_audio_bus_buffers outputs[1]{};
  explicit Audio(int32_t frames) : channels(6, std::vector<float>(static_cast<size_t>(frames), 0.0f)) {
    for (int c = 0; c < 2; ++c) {
      in[c] = channels[static_cast<size_t>(c)].data();
      out[c] = channels[static_cast<size_t>(2 + c)].data();
      key[c] = channels[static_cast<size_t>(4 + c)].data();
    }
    inputs[0].num_channels = inputs[1].num_channels = outputs[0].num_channels = 2;
    inputs[0].channel_buffers_32 = in;
    inputs[1].channel_buffers_32 = key;
    outputs[0].channel_buffers_32 = out;
  }
  // frames must not exceed the size given at construction. inputBuses = 1 exposes only inputs[0],
  // which hides the sidechain.
  v3_process_data data(int32_t frames, Changes* changes, int32_t inputBuses = 2) {
    v3_process_data d{};
    d.process_mode = V3_REALTIME;
    d.symbolic_sample_size = V3_SAMPLE_32;
    d.nframes = frames;
    d.num_input_buses = inputBuses;
    d.num_output_buses = 1;
    d.inputs = inputs;
    d.outputs = outputs;
    // A null changes gives the plug-in no input parameter changes.
    d.input_params = changes ? changes->interface() : nullptr;
    return d;
  }
};

// A plug-in made from the factory: its component, processor and, when it
// is its own controller, its controller.
struct Instance {
  v3_component** component = nullptr;
  v3_audio_processor** processor = nullptr;
  v3_edit_controller** controller = nullptr;
  // classIndex selects the factory class whose id is used to create the component.
  explicit Instance(Module& module, int classIndex = 0) {
    v3_class_info info{};
    module.v1()->get_class_info(module.factory, classIndex, &info);
    module.v1()->create_instance(module.factory, info.class_id, v3_component_iid, reinterpret_cast<void**>(&component));
    // If creation failed, every pointer stays null and the destructor does nothing.
    if (!component) return;
    // Initialized with no host context.
    v3_cpp_obj_initialize(component, nullptr);
    v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor);
    // controller is queried from the component itself, so it is set only when the component is
    // also its own edit controller.
    v3_cpp_obj_query_interface(component, v3_edit_controller_iid, &controller);
  }
  // Releases the queried interfaces first, then terminates the component before its last unref.
  ~Instance() {
    if (!component) return;
    if (controller) v3_cpp_obj_unref(controller);
    if (processor) v3_cpp_obj_unref(processor);
    v3_cpp_obj_terminate(component);
    v3_cpp_obj_unref(component);
  }
  v3_component* comp() { return v3_cpp_obj(component); }
  // The processor's functions are reached through the cpp struct's proc table.
  v3_audio_processor* proc() { return &reinterpret_cast<v3_audio_processor_cpp*>(*processor)->proc; }
  v3_edit_controller* ctrl() { return v3_cpp_obj(controller); }
  // Set up, active and processing at `rate`, stereo with the sidechain on.
  bool start(double rate, int32_t maxBlock, bool sidechain = true) {
    // Both input buses (main and sidechain) and the output are stereo, left plus right.
    v3_speaker_arrangement stereo = V3_SPEAKER_L | V3_SPEAKER_R;
    v3_speaker_arrangement ins[2] = {stereo, stereo}, outs[1] = {stereo};
    proc()->set_bus_arrangements(processor, ins, 2, outs, 1);
    // The fields are process mode, sample size, largest block and sample rate, in that order.
    v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, maxBlock, rate};
    if (proc()->setup_processing(processor, &setup) != V3_OK) return false;
    // The sidechain is audio input bus 1. It is activated before set_active.
    if (sidechain) comp()->activate_bus(component, V3_AUDIO, V3_INPUT, 1, 1);
    if (comp()->set_active(component, 1) != V3_OK) return false;
    return proc()->set_processing(processor, 1) == V3_OK;
  }
  // Undoes start in reverse: processing off, then inactive.
  void stop() {
    proc()->set_processing(processor, 0);
    comp()->set_active(component, 0);
  }
};

// The host objects' vtables.
inline const Stream::Vtable Stream::kStream = {
      {queryNone, one, one},
      {[](void* self, void* buffer, int32_t size, int32_t* got) -> v3_result {
         Stream* s = owner(self);
         // n is the smallest of the request (a negative one counts as 0), piece, and the bytes
         // left. Example: 10 bytes, at = 4, size 100, piece 3 gives n = 3.
         const size_t n = std::min({static_cast<size_t>(size > 0 ? size : 0), s->piece, s->bytes.size() - s->at});
         std::memcpy(buffer, s->bytes.data() + s->at, n);
         s->at += n;
         // At the end of the data nothing is copied, got is 0 and the result is still V3_OK.
         if (got) *got = static_cast<int32_t>(n);
         return V3_OK;
       },
       [](void* self, void* buffer, int32_t size, int32_t* wrote) -> v3_result {
         // Writes always append to bytes and never move at.
         owner(self)->bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(size));
         if (wrote) *wrote = size;
         return V3_OK;
       },
       [](void* self, int64_t position, int32_t, int64_t* result) -> v3_result {
         // The seek mode is ignored; position is taken as absolute.
         owner(self)->at = static_cast<size_t>(position);
         if (result) *result = position;
         return V3_OK;
       },
       [](void* self, int64_t* position) -> v3_result {
         *position = static_cast<int64_t>(owner(self)->at);
         return V3_OK;
       }}};
inline const Changes::Queue::Vtable Changes::kQueue = {
      {queryNone, one, one},
      {[](void* self) { return queueOf(self)->id; },
       [](void* self) { return static_cast<int32_t>(queueOf(self)->points.size()); },
       [](void* self, int32_t i, int32_t* offset, double* value) -> v3_result {
         const Queue* q = queueOf(self);
         // Out-of-range indices are refused before either output is written.
         if (i < 0 || static_cast<size_t>(i) >= q->points.size()) return V3_INVALID_ARG;
         *offset = q->points[static_cast<size_t>(i)].first;
         *value = q->points[static_cast<size_t>(i)].second;
         return V3_OK;
       },
       [](void* self, int32_t offset, double value, int32_t* index) -> v3_result {
         Queue* q = queueOf(self);
         // With 16 reserved points, the 17th point is refused with V3_FALSE.
         if (q->points.size() == q->points.capacity()) return V3_FALSE;  // no allocation on the audio thread
         q->points.push_back({offset, value});
         // The new point is always the last one, so its index is size - 1.
         if (index) *index = static_cast<int32_t>(q->points.size() - 1);
         return V3_OK;
       }}};
inline const Changes::Vtable Changes::kChanges = {
      {queryNone, one, one},
      {[](void* self) { return static_cast<int32_t>(owner(self)->queues.size()); },
       [](void* self, int32_t i) -> v3_param_value_queue** {
         auto& all = owner(self)->queues;
         // Returns the address of the queue's vtable pointer, or null for an index out of range.
         return i >= 0 && static_cast<size_t>(i) < all.size() ? reinterpret_cast<v3_param_value_queue**>(const_cast<void*>(static_cast<const void*>(&all[static_cast<size_t>(i)].pointer)))
                                                              : nullptr;
       },
       [](void* self, v3_param_id* id, int32_t* index) -> v3_param_value_queue** {
         auto& all = owner(self)->queues;
         // An existing queue for the id is returned with its index, so repeated requests for one
         // id share one queue.
         for (size_t i = 0; i < all.size(); ++i)
           if (all[i].id == *id) {
             if (index) *index = static_cast<int32_t>(i);
             return reinterpret_cast<v3_param_value_queue**>(const_cast<void*>(static_cast<const void*>(&all[i].pointer)));
           }
         // Once the 32 reserved slots are used, a new queue is refused rather than reallocate and
         // move the queues the plug-in holds.
         if (all.size() == all.capacity()) return nullptr;
         all.push_back({&kQueue, *id, {}});
         all.back().points.reserve(16);
         if (index) *index = static_cast<int32_t>(all.size() - 1);
         return reinterpret_cast<v3_param_value_queue**>(const_cast<void*>(static_cast<const void*>(&all.back().pointer)));
       }}};
inline const Handler::Vtable Handler::kHandler = {
      {queryNone, one, one},
      {[](void*, v3_param_id) -> v3_result { return V3_OK; }, [](void*, v3_param_id, double) -> v3_result { return V3_OK; },
       [](void*, v3_param_id) -> v3_result { return V3_OK; },
       [](void* self, int32_t) -> v3_result {
         // Each restart request adds one; its flags are ignored.
         ++owner(self)->restarts;
         return V3_OK;
       }}};

inline std::string text(const int16_t* utf16) {
  std::string out;
  // Keeps the low byte of each UTF-16 unit and reads at most 128 units, so only ASCII text
  // survives unchanged.
  for (size_t i = 0; i < 128 && utf16[i]; ++i) out += static_cast<char>(utf16[i]);
  return out;
}
inline void utf16(const std::string& in, int16_t* out) {
  size_t i = 0;
  // Writes at most 127 characters plus the terminator, so out needs room for 128 units.
  for (; i < in.size() && i < 127; ++i) out[i] = static_cast<int16_t>(in[i]);
  out[i] = 0;
}

}  // namespace vst3test
