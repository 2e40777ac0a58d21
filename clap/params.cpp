// The table of controls as parameters: their descriptions and the
// extension.
#include "clap/plugin.h"

namespace clapedition {

// Describes the parameter at a list position for the host. Positions run without gaps while ids
// skip the latency control, so idAt turns the position into the id that every other call uses.
bool Plugin::info(uint32_t index, clap_param_info_t* out) const {
  if (index >= kParameterCount || !out) return false;
  const uint32_t id = idAt(index);
  const controls::Control& c = controls::describe(static_cast<Id>(id));
  *out = {};
  out->id = id;
  // Meters are reported read-only, which lets a host show them without automating them; every
  // other control is offered for automation.
  out->flags = c.meter ? CLAP_PARAM_IS_READONLY : CLAP_PARAM_IS_AUTOMATABLE;
  if (c.scale == controls::Scale::kEnumeration || c.scale == controls::Scale::kToggle)
    out->flags |= CLAP_PARAM_IS_STEPPED;
  if (id == controls::kEnabled) out->flags |= CLAP_PARAM_IS_BYPASS;
  std::snprintf(out->name, sizeof out->name, "%s", id == controls::kEnabled ? "Bypass" : c.name);
  std::snprintf(out->module, sizeof out->module, "%s", c.meter ? "Meters" : "");
  out->min_value = c.minimum;
  out->max_value = c.maximum;
  // Only the default passes through toHost; the range stays the same either way round, so an
  // Enabled default of 1 reads as a Bypass default of 0.
  out->default_value = toHost(id, c.defaultValue);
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

}  // namespace clapedition
