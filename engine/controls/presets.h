// The factory presets every edition offers. A preset is a whole sound: each
// control that shapes it takes the preset's value, or its default where the
// preset names none. Routing (Trigger, Key), the bypass and the meters are
// not part of a preset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/controls/controls.h"

namespace presets {

struct Setting {
  controls::Id id;
  double value;  // in the control's unit
};

struct Preset {
  const char* symbol;  // stable: part of the LV2 preset's URI
  const char* name;
  Setting settings[5];
};

constexpr size_t kCount = 4;
const Preset& at(size_t index);

// A preset by its symbol or its name, in any case, a hyphen or an underscore
// for a space ("limiter", "drum-bus", "Noise gate").
std::optional<size_t> named(std::string_view text);
// Whether a preset sets this control.
bool shapesTheSound(controls::Id id);
// The value `preset` gives the control (for one it shapes).
double valueOf(const Preset& preset, controls::Id id);
// Every control the preset shapes, with its value: set(id, value).
template <typename Set>
void apply(const Preset& preset, Set&& set) {
  for (uint32_t i = 0; i < controls::kCount; ++i)
    if (shapesTheSound(static_cast<controls::Id>(i))) set(static_cast<controls::Id>(i), valueOf(preset, static_cast<controls::Id>(i)));
}
// The presets' symbols, as a list for messages: "vocal-leveling, drum-bus, ...".
std::string symbols();

}  // namespace presets
