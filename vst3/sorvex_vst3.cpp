// Sorvex as a VST3 plug-in, on the pure-C description of the binary
// interface: one object that is the component, the audio processor and the
// edit controller, with the table of controls as parameters, a stereo main
// bus and a stereo sidechain bus (off until the host turns it on), the state
// as versioned text, and the lookahead as latency, around one Dynamics.
// Parameter changes apply at their sample offsets: a block is processed in
// pieces between them.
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

#include "engine/controls/state.h"
#include "engine/controls/controls.h"
#include "engine/controls/presets.h"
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

// The class id that createInstance accepts and that every class info reports.
constexpr v3_tuid kClassId = V3_ID(0x536F7276, 0x65784479, 0x6E616D69, 0x63730001);  // "SorvexDynamics"

// Parameters are the table's controls by id, but for the latency (reported
// as the processor's latency). Enabled shows as the host's Bypass.
bool isParameter(uint32_t id) { return id < controls::kCount && id != controls::kLatency; }
// One fewer than the table's controls, because the latency is not a parameter; the program change
// follows them at index kParameterCount.
constexpr int32_t kParameterCount = controls::kCount - 1;
// Maps a parameter index to a control id by skipping kLatency: indices below it map to themselves,
// index kLatency gives kLatency + 1, and so on up to the last control.
uint32_t idAt(int32_t index) {
  return static_cast<uint32_t>(index < static_cast<int32_t>(controls::kLatency) ? index : index + 1);
}

// The factory presets as a program list: "Default" (the table's defaults),
// then the engine's presets, chosen through one program-change parameter.
constexpr v3_param_id kProgramId = 1000;
// The id of the single program list, which the root unit names and the program-name lookup checks.
constexpr int32_t kProgramListId = 1;
// Program 0 is the defaults, so the presets sit at indices 1 to presets::kCount.
constexpr int32_t kProgramCount = static_cast<int32_t>(presets::kCount) + 1;
const char* programName(int32_t index) { return index == 0 ? "Default" : presets::at(static_cast<size_t>(index - 1)).name; }
// Program 0 takes the table's default for the control; program n takes preset n - 1's value for
// it.
double programValue(int32_t index, Id id) {
  return index == 0 ? controls::describe(id).defaultValue : presets::valueOf(presets::at(static_cast<size_t>(index - 1)), id);
}
// A program change a host may send: 0..1, as every normalized value.
bool isProgramValue(double normalized) { return normalized >= 0.0 && normalized <= 1.0; }
// The program for a normalized value, the nearest end for one beyond 0..1.
int32_t programAt(double normalized) {
  // Written as a negated comparison so that NaN also lands on program 0.
  if (!(normalized > 0.0)) return 0;
  if (!(normalized < 1.0)) return kProgramCount - 1;
  // Rounds to the nearest of the N = kProgramCount - 1 steps. Example with five programs: 0.3
  // gives 0.3 * 4 + 0.5 = 1.7, which is program 1, and 0.9 gives 4.1, which is program 4.
  return std::min(static_cast<int32_t>(normalized * (kProgramCount - 1) + 0.5), kProgramCount - 1);
}
// The host's Bypass runs opposite to the Enabled control, so Enabled 1 is host value 0; every
// other id passes through unchanged.
double toHost(uint32_t id, double value) { return id == controls::kEnabled ? 1.0 - value : value; }
// Undoes toHost; flipping twice gives the value back, so the two can be applied in either order.
double fromHost(uint32_t id, double value) { return id == controls::kEnabled ? 1.0 - value : value; }

// Whole-valued controls report a step count to the host; every other scale reports as continuous.
bool isWhole(const controls::Control& c) {
  return c.scale == controls::Scale::kEnumeration || c.scale == controls::Scale::kToggle;
}

// Each byte becomes one 16-bit code unit holding the byte's value (0..255); at most 127 units are
// copied and a terminator always follows, so longer text is cut.
void toUtf16(const char* text, v3_str_128 out) {
  size_t i = 0;
  for (; text[i] && i < 127; ++i) out[i] = static_cast<int16_t>(static_cast<unsigned char>(text[i]));
  out[i] = 0;
}

std::string fromUtf16(const int16_t* text) {
  std::string out;
  for (size_t i = 0; text && text[i] && i < 128; ++i) out += text[i] > 0 && text[i] < 128 ? static_cast<char>(text[i]) : '?';
  return out;
}

// Speaker arrangements this edition takes: mono or stereo.
constexpr v3_speaker_arrangement kMono = V3_SPEAKER_M, kStereo = V3_SPEAKER_L | V3_SPEAKER_R;
// Stereo is 2 and mono or a lone centre speaker is 1; every other arrangement is 0, which callers
// treat as not supported.
int32_t channelsOf(v3_speaker_arrangement arrangement) {
  return arrangement == kStereo ? 2 : (arrangement == kMono || arrangement == V3_SPEAKER_C ? 1 : 0);
}

class Plugin;

// The interface pointers a host holds: each is the address of one of these
// vtable pointers; the owner is found from it.
struct Interfaces {
  // The host holds &component, which points at this vtable pointer as the binary interface
  // expects; the next three fields work the same way.
  const v3_component_cpp* component;
  const v3_audio_processor_cpp* processor;
  const v3_edit_controller_cpp* controller;
  const v3_unit_information_cpp* units;
  // Written once at construction, and read by every vtable entry through ownerOf.
  Plugin* owner;
};

// kOffset is the interface field's offset inside Interfaces: subtracting it from the interface
// pointer gives the start of the struct, whose owner names the Plugin. A call through
// &interfaces.processor, for example, steps back by one pointer's size.
template <size_t kOffset>
Plugin* ownerOf(void* self) {
  return reinterpret_cast<Interfaces*>(static_cast<char*>(self) - kOffset)->owner;
}

// One reference-counted object serves all four interfaces, so the component and the controller
// share the settings, the engine and the handler directly.
class Plugin {
 public:
  Plugin();

  Interfaces interfaces;

  v3_result query(const v3_tuid iid, void** object);
  // The count starts at 1 for the creator, and every successful query adds one.
  uint32_t ref() { return ++references; }
  // The last unref destroys the object, whichever interface it arrives through; the destructor is
  // private, so only this path deletes it.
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
  // Drops the engine, so process answers not-initialized, and releases the handler reference that
  // setHandler took.
  v3_result terminate() {
    dynamics.reset();
    setHandler(nullptr);
    return V3_OK;
  }
  // Two audio inputs (main and sidechain) and one audio output; there are no event buses.
  int32_t busCount(int32_t media, int32_t direction) const {
    return media == V3_AUDIO ? (direction == V3_INPUT ? 2 : 1) : 0;
  }
  v3_result busInfo(int32_t media, int32_t direction, int32_t index, v3_bus_info* info) const;
  // Any valid audio bus may be switched, but only the sidechain's state is kept, and process reads
  // the key input only while it is on.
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
  // Output index 0 gets the output arrangement; input 0 gets the main arrangement and input 1 the
  // sidechain arrangement.
  v3_result arrangement(int32_t direction, int32_t index, v3_speaker_arrangement* out) const {
    if (!out || index < 0 || index >= busCount(V3_AUDIO, direction)) return V3_INVALID_ARG;
    *out = direction == V3_OUTPUT ? outputArrangement : (index == 0 ? mainArrangement : sidechainArrangement);
    return V3_OK;
  }
  uint32_t latency() const;
  // Stores the rate that the next setActive builds the engine with; an engine that is already
  // running keeps the rate it was built at.
  v3_result setup(v3_process_setup* setup) {
    // Rates outside 1 Hz..10 MHz, and NaN, fail the negated range test and are refused.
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
  // Host normalized to plain: the program id gives a program index, and parameters go through the
  // table's scale with the Enabled flip undone before and redone after.
  double plain(v3_param_id id, double normalized) const {
    if (id == kProgramId) return programAt(normalized);
    if (!isParameter(id)) return 0.0;
    return toHost(id, controls::fromNormalized(static_cast<Id>(id), fromHost(id, normalized)));
  }
  double normalized(v3_param_id id, double plainValue) const {
    // Plain program indices are clamped to 0..N and divided by N = kProgramCount - 1, so with five
    // programs index 2 gives 0.5.
    if (id == kProgramId) return std::clamp(plainValue, 0.0, kProgramCount - 1.0) / (kProgramCount - 1);
    if (!isParameter(id)) return 0.0;
    return toHost(id, controls::toNormalized(static_cast<Id>(id), fromHost(id, plainValue)));
  }
  double normalizedValue(v3_param_id id) const {
    // program is atomic because process may write it on the audio thread.
    if (id == kProgramId) return static_cast<double>(program) / (kProgramCount - 1);
    return isParameter(id) ? toHost(id, controls::toNormalized(static_cast<Id>(id), settings.get(static_cast<Id>(id)))) : 0.0;
  }
  // The host's main-thread write: a program change goes through choose without touching the
  // engine, and a parameter value is stored and marked pending so that the next process applies
  // it.
  v3_result setNormalized(v3_param_id id, double value) {
    if (id == kProgramId) {
      if (!isProgramValue(value)) return V3_INVALID_ARG;
      // The host's own program change: the values it set go out as output
      // parameters of the next block (see process).
      choose(programAt(value), false);
      return V3_OK;
    }
    // NaN and ids that are not parameters (the latency and unknown ids) are refused before any
    // value reaches the table.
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
  // The editor's begin, set and end are passed on as the handler's begin_edit, perform_edit and
  // end_edit; without a handler only the stored value changes.
  void beginEdit(Id id) {
    if (handler) v3_cpp_obj(handler)->begin_edit(handler, id);
  }
  void edit(Id id, double value) {
    // Editor values are plain engine values; passing them through toHost and normalized applies
    // the Enabled flip once, so the value stored and the value sent to the host are the same
    // host-sense number.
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

  // Starts at 1 for the creator; being atomic, it loses no count when ref and unref arrive from
  // different threads.
  std::atomic<uint32_t> references{1};
  // Atomic because choose writes it from process on the audio thread while the controller reads it
  // on the main thread.
  std::atomic<int32_t> program{0};
  // The stored plain values, shared by the controller and the processor; it also marks pending
  // changes and takes the meters from the engine.
  EditionControls settings;
  // Exists only between setActive(true) and setActive(false) or terminate.
  std::unique_ptr<Dynamics> dynamics;
  // Set by setHandler, which holds a reference to it; null until then and again after terminate.
  v3_component_handler** handler = nullptr;
  // 44100 until setup stores the host's rate.
  double rate = 44100.0;
  // Written by activateBus and read by process.
  bool sidechainActive = false;
  // All start as stereo; only setArrangements changes them, and only with a set that passes all
  // its checks.
  v3_speaker_arrangement mainArrangement = kStereo, sidechainArrangement = kStereo, outputArrangement = kStereo;
};

// The vtables, one for each interface; every function finds the object from
// the interface pointer it is called through.
#define SORVEX_SELF(member) ownerOf<offsetof(Interfaces, member)>(self)

// Each entry recovers the Plugin with SORVEX_SELF(component); simple I/O mode is the only one
// accepted, and routing info is not implemented.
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

// Only 32-bit samples are offered, the processing switch is acknowledged and ignored, and the tail
// is zero samples.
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

// The host reaches the same Plugin through this vtable, so parameter reads see exactly the values
// the processor uses.
const v3_edit_controller_cpp kController = {
    {[](void* self, const v3_tuid iid, void** object) { return SORVEX_SELF(controller)->query(iid, object); },
     [](void* self) { return SORVEX_SELF(controller)->ref(); },
     [](void* self) { return SORVEX_SELF(controller)->unref(); }},
    {[](void* self, v3_funknown** context) { return SORVEX_SELF(controller)->initialize(context); },
     [](void*) -> v3_result { return V3_OK; }},
    {// The component's state: one object, so it is already in place; a
     // state that is not one is refused all the same.
     [](void* self, v3_bstream** stream) { return SORVEX_SELF(controller)->setState(stream); },
     // The controller keeps no state of its own.
     [](void*, v3_bstream**) -> v3_result { return V3_OK; },
     [](void*, v3_bstream**) -> v3_result { return V3_OK; },
     [](void*) { return kParameterCount + 1; },  // and the program change
     [](void* self, int32_t index, v3_param_info* info) { return SORVEX_SELF(controller)->parameterInfo(index, info); },
     [](void* self, v3_param_id id, double normalized, v3_str_128 out) {
       return SORVEX_SELF(controller)->text(id, normalized, out);
     },
     [](void* self, v3_param_id id, int16_t* input, double* out) { return SORVEX_SELF(controller)->parse(id, input, out); },
     [](void* self, v3_param_id id, double normalized) { return SORVEX_SELF(controller)->plain(id, normalized); },
     [](void* self, v3_param_id id, double plainValue) { return SORVEX_SELF(controller)->normalized(id, plainValue); },
     [](void* self, v3_param_id id) { return SORVEX_SELF(controller)->normalizedValue(id); },
     [](void* self, v3_param_id id, double value) { return SORVEX_SELF(controller)->setNormalized(id, value); },
     [](void* self, v3_component_handler** handler) {
       // Always reports success; passing a null handler releases the one that is held.
       SORVEX_SELF(controller)->setHandler(handler);
       return static_cast<v3_result>(V3_OK);
     },
     [](void* self, const char* name) { return SORVEX_SELF(controller)->createView(name); }},
};

// One unit, the root, with the program list of the factory presets.
const v3_unit_information_cpp kUnits = {
    {[](void* self, const v3_tuid iid, void** object) { return SORVEX_SELF(units)->query(iid, object); },
     [](void* self) { return SORVEX_SELF(units)->ref(); },
     [](void* self) { return SORVEX_SELF(units)->unref(); }},
    {[](void*) -> int32_t { return 1; },
     [](void*, int32_t index, v3_unit_info* info) -> v3_result {
       // The root unit at index 0 is the only one.
       if (index != 0 || !info) return V3_INVALID_ARG;
       *info = {};
       info->id = 0;
       // -1 marks the root, which has no parent unit.
       info->parent_unit_id = -1;
       toUtf16("Sorvex", info->name);
       info->program_list_id = kProgramListId;
       return V3_OK;
     },
     [](void*) -> int32_t { return 1; },
     [](void*, int32_t index, v3_program_list_info* info) -> v3_result {
       // One program list, and its count includes the defaults entry.
       if (index != 0 || !info) return V3_INVALID_ARG;
       *info = {};
       info->id = kProgramListId;
       toUtf16("Factory presets", info->name);
       info->programCount = kProgramCount;
       return V3_OK;
     },
     [](void*, int32_t list, int32_t index, v3_str_128 name) -> v3_result {
       // Names come from programName, so index 0 reads Default.
       if (list != kProgramListId || index < 0 || index >= kProgramCount || !name) return V3_INVALID_ARG;
       toUtf16(programName(index), name);
       return V3_OK;
     },
     [](void*, int32_t, int32_t, const char*, v3_str_128) -> v3_result { return V3_NOT_IMPLEMENTED; },
     [](void*, int32_t, int32_t) -> v3_result { return V3_FALSE; },
     [](void*, int32_t, int32_t, int16_t, v3_str_128) -> v3_result { return V3_NOT_IMPLEMENTED; },
     [](void*) -> int32_t { return 0; },
     [](void*, int32_t unit) -> v3_result { return unit == 0 ? V3_OK : V3_INVALID_ARG; },
     [](void*, int32_t, int32_t, int32_t, int32_t, int32_t* unit) -> v3_result {
       // Every bus belongs to the root unit.
       if (!unit) return V3_INVALID_ARG;
       *unit = 0;
       return V3_OK;
     },
     [](void*, int32_t, int32_t, v3_bstream**) -> v3_result { return V3_NOT_IMPLEMENTED; }},
};

#undef SORVEX_SELF

// Fills the four vtable pointers in the order of Interfaces and points owner back here, so ownerOf
// finds this object from any of them.
Plugin::Plugin() : interfaces{&kComponent, &kProcessor, &kController, &kUnits, this} {}

// Hands out the address of one of its own fields, never a separate object, and adds a reference
// for it.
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

// The arrangement call cannot fail for an index that passed the check above; its result gives the
// bus's channel count.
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
  // The sidechain is not flagged default-active, matching sidechainActive starting false.
  info->flags = sidechain ? 0 : V3_DEFAULT_ACTIVE;
  return V3_OK;
}

// Activation builds a new engine, handing it instancesOfThisModule and the current rate, and loads
// every setting into it; deactivation destroys the engine.
v3_result Plugin::setActive(v3_bool state) {
  if (!state) {
    dynamics.reset();
    return V3_OK;
  }
  dynamics = std::make_unique<Dynamics>(instancesOfThisModule, rate);
  settings.applyTo(*dynamics);
  return V3_OK;
}

v3_result Plugin::setArrangements(v3_speaker_arrangement* inputs, int32_t inputCount, v3_speaker_arrangement* outputs,
                                  int32_t outputCount) {
  // A main bus of one or two channels, the same out as in; a sidechain of
  // one or two. Anything else is refused and the buses stay as they were.
  if (!inputs || !outputs || inputCount < 1 || inputCount > 2 || outputCount != 1) return V3_FALSE;
  // Example: {mono, stereo} in with {mono} out gives 1, 1 and 2 and is accepted; {stereo} in with
  // {mono} out fails in != out.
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

// Depends only on the settings and the rate; setState compares it before and after a load.
uint32_t Plugin::latency() const { return settings.latency(rate); }

// toEngine marks a call from process on the audio thread: only then does the running engine take
// the value, and only without it may the host be asked to restart for a new latency.
void Plugin::set(uint32_t id, double value, bool toEngine) {
  if (!isParameter(id)) return;
  const bool latencyMoves = settings.set(static_cast<Id>(id), value);
  if (dynamics && toEngine) dynamics->set(static_cast<Id>(id), settings.get(static_cast<Id>(id)));
  // The host reads the latency again when told, on the main thread (the
  // audio thread only changes values the controller then sets too).
  if (latencyMoves && !toEngine) restartForLatency();
}

// Called with toEngine from a program point in process, and without it from setNormalized.
void Plugin::choose(int32_t index, bool toEngine) {
  program = index;
  for (uint32_t id = 0; id < controls::kCount; ++id)
    if (presets::shapesTheSound(static_cast<Id>(id))) set(id, programValue(index, static_cast<Id>(id)), toEngine);
  // With the engine left out, the pending mark is what gets the whole program into it at the next
  // block.
  if (!toEngine) settings.markPending();
}

// Sends only the latency-changed flag; with no handler, no restart is asked.
void Plugin::restartForLatency() {
  if (handler) v3_cpp_obj(handler)->restart_component(handler, V3_RESTART_LATENCY_CHANGED);
}

// Pending main-thread changes first, then this block's points gathered and sorted, then the audio
// in pieces between those points, then the meters and output parameters.
v3_result Plugin::process(v3_process_data* data) {
  if (!data) return V3_INVALID_ARG;
  if (!dynamics) return V3_NOT_INITIALIZED;
  if (data->symbolic_sample_size != V3_SAMPLE_32) return V3_NOT_IMPLEMENTED;
  // Runs before this block's own points, so those points, applied later, win over pending
  // main-thread values.
  settings.applyPending(*dynamics);

  // Every change point of the block, in order of its offset.
  struct Point {
    int32_t offset;
    uint32_t id;
    double value;
  };
  // 512 points fit on the stack with no allocation; any further points in the block are ignored.
  constexpr int32_t kMostPoints = 512;
  Point points[kMostPoints];
  int32_t pointCount = 0;
  bool programChosen = false;
  // Program points already hold an index, so choose gets it by a plain cast.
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
      // The cap is checked for each point, so one long queue can fill all 512 slots and leave none
      // for the queues after it.
      for (int32_t p = 0; p < count && pointCount < kMostPoints; ++p) {
        int32_t offset = 0;
        double value = 0.0;
        // A point the queue cannot deliver is skipped rather than ending the block.
        if (v3_cpp_obj(queue)->get_point(queue, p, &offset, &value) != V3_OK) continue;
        // Values are converted once, here, to plain values so that apply works in engine terms;
        // program points outside 0..1 and ids that are not parameters are dropped, and negative
        // offsets become 0.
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

  // A negative frame count counts as zero.
  const int32_t frames = data->nframes > 0 ? data->nframes : 0;
  const v3_audio_bus_buffers* in = data->num_input_buses > 0 ? &data->inputs[0] : nullptr;
  const v3_audio_bus_buffers* out = data->num_output_buses > 0 ? &data->outputs[0] : nullptr;
  // A second input bus becomes the key only while activateBus has turned the sidechain on.
  const v3_audio_bus_buffers* side =
      data->num_input_buses > 1 && sidechainActive ? &data->inputs[1] : nullptr;
  // Audio runs only with at least one frame and a first channel on both the main input and the
  // output.
  const bool audio = frames > 0 && in && out && in->channel_buffers_32 && out->channel_buffers_32 &&
                     in->num_channels > 0 && out->num_channels > 0 && in->channel_buffers_32[0] &&
                     out->channel_buffers_32[0];
  int32_t next = 0;
  // With no audio every point is still applied, in offset order; zero frames is a valid
  // parameter-only call, and any other case here is an argument error.
  if (!audio) {
    for (; next < pointCount; ++next) apply(points[next]);
    return frames == 0 ? V3_OK : V3_INVALID_ARG;
  }
  // A mono bus repeats its channel for the second side, so the engine always gets two input
  // pointers and two output pointers.
  const float* inputs[2] = {in->channel_buffers_32[0], in->channel_buffers_32[in->num_channels > 1 ? 1 : 0]};
  float* outputs[2] = {out->channel_buffers_32[0], out->channel_buffers_32[out->num_channels > 1 ? 1 : 0]};
  const float* key[2] = {nullptr, nullptr};
  // With no usable sidechain the key stays two nulls, and each piece passes them on as null.
  if (side && side->channel_buffers_32 && side->num_channels > 0)
    key[0] = side->channel_buffers_32[0], key[1] = side->channel_buffers_32[side->num_channels > 1 ? 1 : 0];
  // A mono output sends the engine's second side into discard, which is why the pieces below are
  // capped at 64 frames.
  const bool monoOut = out->num_channels == 1;
  float discard[64];  // the second side of a mono output

  // Each pass applies the points due at start, then runs the engine up to the next point's offset.
  for (int32_t start = 0; start < frames;) {
    while (next < pointCount && points[next].offset <= start) apply(points[next++]);
    int32_t end = next < pointCount ? std::min(points[next].offset, frames) : frames;
    // Example: 200 mono frames with a point at 100 run as pieces 0-64, 64-100, 100-164 and
    // 164-200.
    if (monoOut) end = std::min(end, start + 64);
    // Keeps each piece at least one frame long, so start always advances and the loop ends.
    if (end <= start) end = start + 1;
    const float* pieceIn[2] = {inputs[0] + start, inputs[1] + start};
    float* pieceOut[2] = {outputs[0] + start, monoOut ? discard : outputs[1] + start};
    // Null key pointers stay null rather than being offset.
    const float* pieceKey[2] = {key[0] ? key[0] + start : nullptr, key[1] ? key[1] + start : nullptr};
    dynamics->process(pieceIn, pieceOut, static_cast<uint32_t>(end - start), pieceKey);
    start = end;
  }
  // Points at or beyond frames never fall inside a piece, so they are applied here, after the
  // audio.
  for (; next < pointCount; ++next) apply(points[next]);
  // The meters come from the engine after the whole block, and the report below sends them.
  settings.takeMeters(*dynamics);
  // Output parameters: the meters, for hosts that show them, and
  // after a program change every value it set, so that the host's controls
  // show the sound they hear (hosts read them from here; a restart request
  // from inside the host's own program change can deadlock it).
  if (data->output_params) {
    v3_param_changes** changes = data->output_params;
    // Adds one point at offset 0 for id, in host terms through normalizedValue; if the host gives
    // no queue for an id, nothing is sent for it.
    auto report = [&](v3_param_id id) {
      int32_t index = 0;
      if (v3_param_value_queue** queue = v3_cpp_obj(changes)->add_param_data(changes, &id, &index))
        v3_cpp_obj(queue)->add_point(queue, 0, normalizedValue(id), &index);
    };
    // The meters go out in every block that has an output list, whether or not anything changed.
    for (Id meter : {controls::kGainReduction, controls::kInputLevel, controls::kOutputLevel}) report(meter);
    // Only a program point applied in this block sets programChosen.
    if (programChosen)
      for (uint32_t id = 0; id < controls::kCount; ++id)
        if (presets::shapesTheSound(static_cast<Id>(id))) report(id);
  }
  return V3_OK;
}

// Writes the settings' text state, looping until the stream has taken all of it; an error or a
// write of zero bytes returns V3_FALSE.
v3_result Plugin::getState(v3_bstream** stream) {
  if (!stream) return V3_INVALID_ARG;
  std::string text = settings.state();
  // Example: a 300-byte state written as 200 and then 100 bytes takes two passes; an empty state
  // writes nothing and succeeds.
  for (size_t done = 0; done < text.size();) {
    int32_t wrote = 0;
    if (v3_cpp_obj(stream)->write(stream, text.data() + done, static_cast<int32_t>(text.size() - done), &wrote) != V3_OK ||
        wrote <= 0)
      return V3_FALSE;
    done += static_cast<size_t>(wrote);
  }
  return V3_OK;
}

// The stack buffer is one byte larger than the longest accepted state, so reading more than
// kLongestState bytes shows the state is too long without writing past the buffer.
v3_result Plugin::setState(v3_bstream** stream) {
  if (!stream) return V3_INVALID_ARG;
  char text[controls::kLongestState + 1];
  size_t size = 0;
  for (;;) {
    int32_t got = 0;
    // Each read asks only for the space that is left; a read error or a zero-byte read ends the
    // input.
    if (v3_cpp_obj(stream)->read(stream, text + size, static_cast<int32_t>(sizeof text - size), &got) != V3_OK) break;
    if (got <= 0) break;
    size += static_cast<size_t>(got);
    if (size > controls::kLongestState) return V3_INVALID_ARG;
  }
  // The latency is compared around the load, so the host is asked to restart only when the loaded
  // state actually moves it.
  const uint32_t latencyBefore = latency();
  // loadState gets the byte count because the text has no terminator; a refused state returns
  // V3_INVALID_ARG before the latency check.
  if (!settings.loadState(text, size)) return V3_INVALID_ARG;
  if (latency() != latencyBefore) restartForLatency();
  return V3_OK;
}

// The program change is the extra last parameter, at index kParameterCount, and is handled before
// the range check for the table's controls.
v3_result Plugin::parameterInfo(int32_t index, v3_param_info* info) const {
  if (index == kParameterCount && info) {
    *info = {};
    info->param_id = kProgramId;
    toUtf16("Preset", info->title);
    toUtf16("Preset", info->short_title);
    // One step between neighbouring programs, so N programs give N - 1 steps.
    info->step_count = kProgramCount - 1;
    info->flags = V3_PARAM_PROGRAM_CHANGE | V3_PARAM_IS_LIST;
    return V3_OK;
  }
  if (index < 0 || index >= kParameterCount || !info) return V3_INVALID_ARG;
  // The index-to-id mapping skips the latency control, so from kLatency on, parameter ids are one
  // more than their indices.
  const uint32_t id = idAt(index);
  const controls::Control& c = controls::describe(static_cast<Id>(id));
  *info = {};
  info->param_id = id;
  toUtf16(id == controls::kEnabled ? "Bypass" : c.name, info->title);
  char shortTitle[16];
  // The short title is the first 8 characters of the name, so a longer name is cut.
  std::snprintf(shortTitle, sizeof shortTitle, "%.8s", id == controls::kEnabled ? "Bypass" : c.name);
  toUtf16(shortTitle, info->short_title);
  toUtf16(c.unit, info->units);
  // Whole-valued controls get maximum - minimum steps, so a toggle from 0 to 1 gets 1 step; every
  // other scale reports 0, which means continuous.
  info->step_count = isWhole(c) ? static_cast<int32_t>(c.maximum - c.minimum) : 0;
  // The default is given in host terms, so Bypass's default is flipped just like its values.
  info->default_normalised_value = toHost(id, controls::toNormalized(static_cast<Id>(id), c.defaultValue));
  info->unit_id = 0;
  // Meters are read-only outputs; every other control can be automated.
  info->flags = c.meter ? V3_PARAM_READ_ONLY : V3_PARAM_CAN_AUTOMATE;
  if (c.scale == controls::Scale::kEnumeration) info->flags |= V3_PARAM_IS_LIST;
  if (id == controls::kEnabled) info->flags |= V3_PARAM_IS_BYPASS;
  return V3_OK;
}

// Program ids give the program name through programAt, Enabled shows as on or bypassed, and every
// other control uses the table's format.
v3_result Plugin::text(v3_param_id id, double normalizedValue, v3_str_128 out) const {
  if (id == kProgramId && out) return toUtf16(programName(programAt(normalizedValue)), out), V3_OK;
  if (!isParameter(id) || !out) return V3_INVALID_ARG;
  char text[128];
  const double value = controls::fromNormalized(static_cast<Id>(id), fromHost(id, normalizedValue));
  // value is in engine terms after fromHost, so a value above 0.5 shows as on and anything else as
  // bypassed.
  if (id == controls::kEnabled)
    std::snprintf(text, sizeof text, "%s", value > 0.5 ? "on" : "bypassed");
  else
    controls::format(static_cast<Id>(id), value, text, sizeof text);
  toUtf16(text, out);
  return V3_OK;
}

// Turns text the host's user typed into a normalized value; V3_FALSE means the text was not
// understood, V3_INVALID_ARG a bad pointer or id.
v3_result Plugin::parse(v3_param_id id, int16_t* input, double* out) const {
  if (!input || !out) return V3_INVALID_ARG;
  const std::string text = fromUtf16(input);
  if (id == kProgramId) {
    // Program names must match exactly; a match gives that index over N, so program 2 of five
    // gives 0.5.
    for (int32_t index = 0; index < kProgramCount; ++index)
      if (text == programName(index)) return *out = normalized(id, index), V3_OK;
    return V3_FALSE;
  }
  if (!isParameter(id)) return V3_INVALID_ARG;
  if (id == controls::kEnabled) {
    // In host terms for Bypass, bypassed or 1 is normalized 1, and on or 0 is normalized 0.
    if (text == "bypassed" || text == "1") return *out = 1.0, V3_OK;
    if (text == "on" || text == "0") return *out = 0.0, V3_OK;
    return V3_FALSE;
  }
  // Other controls parse through the table; the result skips toHost, which changes only Enabled,
  // and Enabled is handled above.
  const std::optional<double> value = controls::parse(static_cast<Id>(id), text);
  if (!value) return V3_FALSE;
  *out = controls::toNormalized(static_cast<Id>(id), *value);
  return V3_OK;
}

// An interface pointer as the host holds it.
template <typename T>
T** pointerTo(const void* vtable) {
  // Casts away const to hand out the address of a vtable pointer in the double-pointer form that
  // host interfaces use.
  return static_cast<T**>(const_cast<void*>(vtable));
}

#if defined(SORVEX_EDITOR)
// The editor as a VST3 view: X11 (an embedded window) on Linux, driven by the
// host's run loop: a timer about 30 times a second and the X connection's
// descriptor. It holds the plug-in while it lives.
class View final : public editor::Gestures {
 public:
  // Holds a plugin reference for its whole lifetime and loads the current values into the editor
  // before anything is drawn; createView fills in interfaces after construction.
  explicit View(Plugin* plugin) : plugin(plugin), editor(*this) {
    plugin->ref();
    refresh();
  }

  // Its interfaces: the view, content scaling, and the run loop's handlers.
  struct Interfaces {
    // Like the plugin's Interfaces: each field's address is a host interface pointer, and viewOf
    // leads back from it to owner.
    const v3_plugin_view_cpp* view;
    const v3_plugin_view_content_scale_cpp* scale;
    const v3_timer_handler_cpp* timer;
    const v3_event_handler_cpp* events;
    View* owner;
  };
  Interfaces interfaces;

  // FUnknown and the view itself both answer with the view field, and each match adds a reference.
  v3_result query(const v3_tuid iid, void** object) {
    if (!object) return V3_INVALID_ARG;
    *object = nullptr;
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_view_iid))
      *object = &interfaces.view;
    else if (v3_tuid_match(iid, v3_plugin_view_content_scale_iid))
      *object = &interfaces.scale;
    else if (v3_tuid_match(iid, v3_timer_handler_iid))
      *object = &interfaces.timer;
    else if (v3_tuid_match(iid, v3_event_handler_iid))
      *object = &interfaces.events;
    else
      return V3_NO_INTERFACE;
    ref();
    return V3_OK;
  }
  uint32_t ref() { return ++references; }
  // The last unref destroys the view, which unregisters from the run loop and releases the plugin.
  uint32_t unref() {
    const uint32_t left = --references;
    if (left == 0) delete this;
    return left;
  }

  // Only X11 embedding is offered, and a null type is refused.
  static v3_result supported(const char* type) {
    return type && std::strcmp(type, V3_VIEW_PLATFORM_TYPE_X11) == 0 ? V3_TRUE : V3_FALSE;
  }
  // Refuses any other platform type, a null parent or a second attach, and drops a window that
  // fails to open; on success it registers with the frame's run loop, when there is one, and draws
  // once.
  v3_result attached(void* parent, const char* type) {
    if (supported(type) != V3_TRUE || !parent || window) return V3_FALSE;
    window = std::make_unique<editor::X11View>(editor, reinterpret_cast<uintptr_t>(parent), pixels(editor::Editor::kWidth),
                                               pixels(editor::Editor::kHeight));
    if (!window->ok()) {
      window.reset();
      return V3_FALSE;
    }
    listen(true);
    drawWithoutLoop();
    return V3_OK;
  }
  // Stops listening before the window goes, so no timer or event reaches a destroyed window.
  v3_result removed() {
    listen(false);
    window.reset();
    return V3_OK;
  }
  // Reports the current size, which starts at the editor's base size and then follows setScale and
  // resized.
  v3_result size(v3_view_rect* rect) {
    if (!rect) return V3_INVALID_ARG;
    *rect = {0, 0, width, height};
    drawWithoutLoop();
    return V3_OK;
  }
  // The host's size, at most what the editor draws (the constraint's
  // largest): a larger frame shows the editor in its corner.
  v3_result resized(v3_view_rect* rect) {
    if (!rect || rect->right - rect->left <= 0 || rect->bottom - rect->top <= 0) return V3_INVALID_ARG;
    // fit with very large bounds gives the largest size the editor offers, and that is the upper
    // limit here.
    const editor::Editor::Size largest = editor::Editor::fit(1e9, 1e9);
    width = std::min(rect->right - rect->left, largest.width);
    height = std::min(rect->bottom - rect->top, largest.height);
    if (window) window->resize(width, height);
    drawWithoutLoop();
    return V3_OK;
  }
  // A size the host proposes, made one the editor offers.
  static v3_result constrain(v3_view_rect* rect) {
    if (!rect) return V3_INVALID_ARG;
    const editor::Editor::Size fitted = editor::Editor::fit(rect->right - rect->left, rect->bottom - rect->top);
    rect->right = rect->left + fitted.width;
    rect->bottom = rect->top + fitted.height;
    return V3_OK;
  }
  // Listening moves from the old frame's run loop to the new one's; with no window yet, attached
  // starts it later.
  v3_result setFrame(v3_plugin_frame** newFrame) {
    if (window) listen(false);
    frame = newFrame;
    if (window) listen(true);
    drawWithoutLoop();
    return V3_OK;
  }
  v3_result setScale(float factor) {
    // Factors outside 0.5..4, and NaN, are refused.
    if (!(factor >= 0.5f && factor <= 4.0f)) return V3_INVALID_ARG;
    scale = factor;
    // The size follows the scale, so at 2.0 a base width W becomes round(2W).
    width = pixels(editor::Editor::kWidth);
    height = pixels(editor::Editor::kHeight);
    // The frame is asked to resize the view to the new size; without a frame only the stored size
    // changes.
    if (frame) {
      v3_view_rect rect{0, 0, width, height};
      auto* self = pointerTo<v3_plugin_view>(&interfaces.view);
      v3_cpp_obj(frame)->resize_view(frame, self, &rect);
    }
    return V3_OK;
  }
  // The host's loop: the values and meters in, the window's events handled.
  // A window whose parent or connection went away is let go of quietly.
  void tick() {
    // Pulls the current values from the plugin's settings on every tick, whether the timer or the
    // X descriptor made the call.
    refresh();
    if (window) window->idle();
    if (window && !window->ok()) {
      listen(false);
      window.reset();
    }
  }
  // A frame without a run loop calls nothing regularly: the editor draws
  // whenever the host calls it.
  void drawWithoutLoop() {
    // loop is null when the frame has no run loop or the view is not listening yet.
    if (!loop) tick();
  }

  // The editor's gestures, passed to the plugin as the host's begin, perform and end of an edit.
  void begin(Id id) override { plugin->beginEdit(id); }
  void set(Id id, double value) override { plugin->edit(id, value); }
  void end(Id id) override { plugin->endEdit(id); }

 private:
  // Runs on the last unref: removed unregisters and drops the window, then the plugin reference
  // taken in the constructor is released.
  ~View() {
    removed();
    plugin->unref();
  }
  // Converts editor units to pixels at the current scale, rounded to the nearest pixel.
  int32_t pixels(int size) const { return static_cast<int32_t>(std::lround(size * scale)); }
  void refresh() {
    // The editor asks for each control's value through this callback.
    editor.follow([this](Id id) { return plugin->controlValue(id); });
  }
  // Registers with the frame's run loop, or lets go of it.
  void listen(bool on) {
    // Switching off unregisters both handlers and releases the loop reference that the interface
    // query gave.
    if (!on) {
      if (loop) {
        v3_cpp_obj(loop)->unregister_timer(loop, pointerTo<v3_timer_handler>(&interfaces.timer));
        v3_cpp_obj(loop)->unregister_event_handler(loop, pointerTo<v3_event_handler>(&interfaces.events));
        v3_cpp_obj_unref(loop);
        loop = nullptr;
      }
      return;
    }
    // Needs a frame, and does nothing when already listening, so the handlers are never registered
    // twice.
    if (!frame || loop) return;
    v3_run_loop** found = nullptr;
    if (v3_cpp_obj_query_interface(frame, v3_run_loop_iid, &found) != V3_OK || !found) return;
    loop = found;
    // 33 ms gives about 30 ticks a second; the X descriptor is registered only when the window has
    // one, and its events also end in tick.
    v3_cpp_obj(loop)->register_timer(loop, pointerTo<v3_timer_handler>(&interfaces.timer), 33);
    if (window && window->descriptor() >= 0)
      v3_cpp_obj(loop)->register_event_handler(loop, pointerTo<v3_event_handler>(&interfaces.events),
                                               window->descriptor());
  }

  std::atomic<uint32_t> references{1};
  Plugin* plugin;
  editor::Editor editor;
  std::unique_ptr<editor::X11View> window;
  v3_plugin_frame** frame = nullptr;
  v3_run_loop** loop = nullptr;
  double scale = 1.0;
  int32_t width = editor::Editor::kWidth, height = editor::Editor::kHeight;
};

// Does the same as ownerOf, for View::Interfaces.
template <size_t kOffset>
View* viewOf(void* self) {
  return reinterpret_cast<View::Interfaces*>(static_cast<char*>(self) - kOffset)->owner;
}
#define SORVEX_VIEW(member) viewOf<offsetof(View::Interfaces, member)>(self)

// Wheel and key events are declined, focus is acknowledged, resizing is allowed, and size checks
// go through constrain.
const v3_plugin_view_cpp kView = {
    {[](void* self, const v3_tuid iid, void** object) { return SORVEX_VIEW(view)->query(iid, object); },
     [](void* self) { return SORVEX_VIEW(view)->ref(); },
     [](void* self) { return SORVEX_VIEW(view)->unref(); }},
    {[](void*, const char* type) { return View::supported(type); },
     [](void* self, void* parent, const char* type) { return SORVEX_VIEW(view)->attached(parent, type); },
     [](void* self) { return SORVEX_VIEW(view)->removed(); },
     [](void*, float) -> v3_result { return V3_FALSE; },
     [](void*, int16_t, int16_t, int16_t) -> v3_result { return V3_FALSE; },
     [](void*, int16_t, int16_t, int16_t) -> v3_result { return V3_FALSE; },
     [](void* self, v3_view_rect* rect) { return SORVEX_VIEW(view)->size(rect); },
     [](void* self, v3_view_rect* rect) { return SORVEX_VIEW(view)->resized(rect); },
     [](void*, v3_bool) -> v3_result { return V3_OK; },
     [](void* self, v3_plugin_frame** frame) { return SORVEX_VIEW(view)->setFrame(frame); },
     [](void*) -> v3_result { return V3_TRUE; },
     [](void*, v3_view_rect* rect) { return View::constrain(rect); }},
};
const v3_plugin_view_content_scale_cpp kViewScale = {
    {[](void* self, const v3_tuid iid, void** object) { return SORVEX_VIEW(scale)->query(iid, object); },
     [](void* self) { return SORVEX_VIEW(scale)->ref(); },
     [](void* self) { return SORVEX_VIEW(scale)->unref(); }},
    {[](void* self, float factor) { return SORVEX_VIEW(scale)->setScale(factor); }},
};
// The timer and the descriptor handler below both end in tick.
const v3_timer_handler_cpp kViewTimer = {
    {[](void* self, const v3_tuid iid, void** object) { return SORVEX_VIEW(timer)->query(iid, object); },
     [](void* self) { return SORVEX_VIEW(timer)->ref(); },
     [](void* self) { return SORVEX_VIEW(timer)->unref(); }},
    {[](void* self) { SORVEX_VIEW(timer)->tick(); }},
};
// The descriptor number is ignored, because tick lets the window handle its events through idle.
const v3_event_handler_cpp kViewEvents = {
    {[](void* self, const v3_tuid iid, void** object) { return SORVEX_VIEW(events)->query(iid, object); },
     [](void* self) { return SORVEX_VIEW(events)->ref(); },
     [](void* self) { return SORVEX_VIEW(events)->unref(); }},
    {[](void* self, int) { SORVEX_VIEW(events)->tick(); }},
};
#undef SORVEX_VIEW

// Only the view named editor is made; its interfaces are filled in here, and its initial reference
// goes to the caller.
v3_plugin_view** Plugin::createView(const char* name) {
  if (!name || std::strcmp(name, "editor") != 0) return nullptr;
  View* view = new (std::nothrow) View(this);
  if (!view) return nullptr;
  view->interfaces = {&kView, &kViewScale, &kViewTimer, &kViewEvents, view};
  return pointerTo<v3_plugin_view>(&view->interfaces.view);
}
#else
// Without the editor build, no view is ever offered.
v3_plugin_view** Plugin::createView(const char*) { return nullptr; }
#endif

// Takes the new reference before releasing the old one, so setting the same handler again cannot
// drop it to zero in between.
void Plugin::setHandler(v3_component_handler** newHandler) {
  if (newHandler) v3_cpp_obj_ref(newHandler);
  if (handler) v3_cpp_obj_unref(handler);
  handler = newHandler;
}

// The factory: one class, the audio effect.
struct Factory {
  // The factory's host interface pointer is the address of this field.
  v3_plugin_factory_cpp* vtable;
};

// The complete class info; fillCommon and the third version copy from it, so the texts are written
// in one place only.
void fillClassInfo(v3_class_info_2* info) {
  *info = {};
  std::memcpy(info->class_id, kClassId, sizeof(v3_tuid));
  info->cardinality = 0x7FFFFFFF;
  std::snprintf(info->category, sizeof info->category, "Audio Module Class");
  std::snprintf(info->name, sizeof info->name, "Sorvex");
  info->class_flags = V3_DISTRIBUTABLE;
  std::snprintf(info->sub_categories, sizeof info->sub_categories, "Fx|Dynamics");
  std::snprintf(info->vendor, sizeof info->vendor, "Sorvex developers");
  std::snprintf(info->version, sizeof info->version, "%s", SORVEX_VERSION);
  std::snprintf(info->sdk_version, sizeof info->sdk_version, "VST 3.7.2");
}

// The fields every version of the class info shares.
template <typename Info>
void fillCommon(Info* info) {
  // Every class-info version gets the class id, cardinality and category from fillClassInfo; each
  // caller adds the fields its version has.
  v3_class_info_2 full;
  fillClassInfo(&full);
  *info = {};
  std::memcpy(info->class_id, full.class_id, sizeof(v3_tuid));
  info->cardinality = full.cardinality;
  std::memcpy(info->category, full.category, sizeof info->category);
}

// The factory is static: ref and unref always return 1, and query returns the same pointer without
// counting.
const v3_plugin_factory_cpp kFactoryVtable = {
    {[](void* self, const v3_tuid iid, void** object) -> v3_result {
       if (!object) return V3_INVALID_ARG;
       if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_factory_iid) ||
           v3_tuid_match(iid, v3_plugin_factory_2_iid) || v3_tuid_match(iid, v3_plugin_factory_3_iid)) {
         *object = self;
         return V3_OK;
       }
       *object = nullptr;
       return V3_NO_INTERFACE;
     },
     [](void*) -> uint32_t { return 1; },  // a static object
     [](void*) -> uint32_t { return 1; }},
    {[](void*, v3_factory_info* info) -> v3_result {
       if (!info) return V3_INVALID_ARG;
       *info = {};
       std::snprintf(info->vendor, sizeof info->vendor, "Sorvex developers");
       std::snprintf(info->url, sizeof info->url, "https://sorvex.invalid/");
       std::snprintf(info->email, sizeof info->email, "maintainers@users.noreply.example");
       info->flags = 0x10;  // texts in Unicode
       return V3_OK;
     },
     [](void*) -> int32_t { return 1; },
     [](void*, int32_t index, v3_class_info* info) -> v3_result {
       // There is one class, at index 0.
       if (index != 0 || !info) return V3_INVALID_ARG;
       fillCommon(info);
       std::snprintf(info->name, sizeof info->name, "Sorvex");
       return V3_OK;
     },
     [](void*, const v3_tuid classId, const v3_tuid iid, void** instance) -> v3_result {
       // A Plugin is created only for kClassId, and the interface asked for is handed back.
       if (!instance) return V3_INVALID_ARG;
       *instance = nullptr;
       if (!v3_tuid_match(classId, kClassId)) return V3_NO_INTERFACE;
       Plugin* plugin = new (std::nothrow) Plugin();
       if (!plugin) return V3_NOMEM;
       // The new object starts at 1 and query adds one for the host; the unref then leaves only
       // the host's reference, or destroys the object if the interface was not found.
       const v3_result result = plugin->query(iid, instance);
       plugin->unref();  // the host's reference, if any, holds it
       return result;
     }},
    {[](void*, int32_t index, v3_class_info_2* info) -> v3_result {
      if (index != 0 || !info) return V3_INVALID_ARG;
      fillClassInfo(info);
      return V3_OK;
    }},
    {[](void*, int32_t index, v3_class_info_3* info) -> v3_result {
       // The third version holds its texts as UTF-16, so they are converted from the full info.
       if (index != 0 || !info) return V3_INVALID_ARG;
       v3_class_info_2 full;
       fillClassInfo(&full);
       fillCommon(info);
       info->class_flags = full.class_flags;
       std::memcpy(info->sub_categories, full.sub_categories, sizeof info->sub_categories);
       toUtf16(full.name, info->name);
       toUtf16(full.vendor, info->vendor);
       toUtf16(full.version, info->version);
       toUtf16(full.sdk_version, info->sdk_version);
       return V3_OK;
     },
     [](void*, v3_funknown**) -> v3_result { return V3_OK; }},
};

// The only factory; GetPluginFactory returns the address of its field.
Factory factory{const_cast<v3_plugin_factory_cpp*>(&kFactoryVtable)};

}  // namespace

// The module's entry points: GetPluginFactory, and the entry and exit the
// host calls around its use, named per platform. The exports are listed in
// exports.map (Linux) and sorvex_vst3.def (Windows).
#ifdef _WIN32
#define SORVEX_EXPORT extern "C"
#else
// On other platforms the entry points get default visibility so that they are exported.
#define SORVEX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Returns the address of the vtable field, which the host treats as the factory's interface
// pointer.
SORVEX_EXPORT void* GetPluginFactory() { return &factory.vtable; }
#ifdef _WIN32
// Nothing to set up or tear down, so both report success.
SORVEX_EXPORT bool InitDll() { return true; }
SORVEX_EXPORT bool ExitDll() { return true; }
#else
// Nothing to set up or tear down here either, so both report success.
SORVEX_EXPORT bool ModuleEntry(void*) { return true; }
SORVEX_EXPORT bool ModuleExit() { return true; }
#endif
