// The edit controller: the table of controls as parameters, their texts,
// and the host's component handler.
#include "vst3/plugin.h"

namespace vst3edition {

// Every entry recovers the one Plugin from the interface pointer it was called through, using
// SORVEX_SELF(controller) to step back by that field's offset in Interfaces. The parameter count
// it reports is one more than the controls, and that extra index is the program change that
// parameterInfo adds.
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
       // Swapping the handler cannot fail, so the host is always told V3_OK.
       SORVEX_SELF(controller)->setHandler(handler);
       return static_cast<v3_result>(V3_OK);
     },
     [](void* self, const char* name) { return SORVEX_SELF(controller)->createView(name); }},
};

// Indices 0..kParameterCount-1 are controls, mapped through idAt so the latency id is skipped:
// indices below kLatency keep their number, and index kLatency gives id kLatency+1. Index
// kParameterCount is the program list.
v3_result Plugin::parameterInfo(int32_t index, v3_param_info* info) const {
  if (index == kParameterCount && info) {
    *info = {};
    info->param_id = kProgramId;
    toUtf16("Preset", info->title);
    toUtf16("Preset", info->short_title);
    // With N programs there are N-1 steps, matching programAt. For example, with 5 programs a
    // normalized 0.5 gives 0.5*4+0.5 = 2.5, which is cut to program 2.
    info->step_count = kProgramCount - 1;
    info->flags = V3_PARAM_PROGRAM_CHANGE | V3_PARAM_IS_LIST;
    return V3_OK;
  }
  if (index < 0 || index >= kParameterCount || !info) return V3_INVALID_ARG;
  const uint32_t id = idAt(index);
  const controls::Control& c = controls::describe(static_cast<Id>(id));
  *info = {};
  info->param_id = id;
  toUtf16(id == controls::kEnabled ? "Bypass" : c.name, info->title);
  char shortTitle[16];
  // "%.8s" keeps at most the first 8 characters of the name, which the 16-byte buffer always
  // holds.
  std::snprintf(shortTitle, sizeof shortTitle, "%.8s", id == controls::kEnabled ? "Bypass" : c.name);
  toUtf16(shortTitle, info->short_title);
  toUtf16(c.unit, info->units);
  // Enumerations and toggles step once per whole value: a 0..1 toggle gives 1 step. Continuous
  // controls give 0.
  info->step_count = isWhole(c) ? static_cast<int32_t>(c.maximum - c.minimum) : 0;
  // The default goes through toHost, so Enabled's default is reported in the host's Bypass sense:
  // enabled (1) reads as 0.
  info->default_normalised_value = toHost(id, controls::toNormalized(static_cast<Id>(id), c.defaultValue));
  info->unit_id = 0;
  // Meters are read-only and not offered for automation.
  info->flags = c.meter ? V3_PARAM_READ_ONLY : V3_PARAM_CAN_AUTOMATE;
  if (c.scale == controls::Scale::kEnumeration) info->flags |= V3_PARAM_IS_LIST;
  if (id == controls::kEnabled) info->flags |= V3_PARAM_IS_BYPASS;
  return V3_OK;
}

v3_result Plugin::text(v3_param_id id, double normalizedValue, v3_str_128 out) const {
  // The text is the name of the nearest program, and values past either end name the first or last
  // program.
  if (id == kProgramId && out) return toUtf16(programName(programAt(normalizedValue)), out), V3_OK;
  if (!isParameter(id) || !out) return V3_INVALID_ARG;
  char text[128];
  // fromHost undoes the Bypass inversion before the value is converted to the control's own range.
  const double value = controls::fromNormalized(static_cast<Id>(id), fromHost(id, normalizedValue));
  if (id == controls::kEnabled)
    std::snprintf(text, sizeof text, "%s", value > 0.5 ? "on" : "bypassed");
  else
    controls::format(static_cast<Id>(id), value, text, sizeof text);
  // Each byte is widened to one UTF-16 unit, and the text is cut at 127 units.
  toUtf16(text, out);
  return V3_OK;
}

v3_result Plugin::parse(v3_param_id id, int16_t* input, double* out) const {
  if (!input || !out) return V3_INVALID_ARG;
  // Characters outside ASCII become '?', so only ASCII names can ever match.
  const std::string text = fromUtf16(input);
  if (id == kProgramId) {
    // The first name that matches wins. With no match the result is V3_FALSE and out is left
    // unchanged.
    for (int32_t index = 0; index < kProgramCount; ++index)
      if (text == programName(index)) return *out = normalized(id, index), V3_OK;
    return V3_FALSE;
  }
  if (!isParameter(id)) return V3_INVALID_ARG;
  if (id == controls::kEnabled) {
    // These are already host values (1 means bypassed), so no toHost or toNormalized is applied.
    if (text == "bypassed" || text == "1") return *out = 1.0, V3_OK;
    if (text == "on" || text == "0") return *out = 0.0, V3_OK;
    return V3_FALSE;
  }
  const std::optional<double> value = controls::parse(static_cast<Id>(id), text);
  if (!value) return V3_FALSE;
  *out = controls::toNormalized(static_cast<Id>(id), *value);
  return V3_OK;
}

// The new handler is referenced before the old one is released, so passing the current handler
// again never drops its count to zero in between. Passing null only lets the old one go.
void Plugin::setHandler(v3_component_handler** newHandler) {
  if (newHandler) v3_cpp_obj_ref(newHandler);
  if (handler) v3_cpp_obj_unref(handler);
  handler = newHandler;
}

}  // namespace vst3edition
