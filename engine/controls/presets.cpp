/*
 * Holds the factory presets and finds them by index or name. It lists their symbols, decides which
 * controls a preset sets, and gives each such control's value, falling back to the control's
 * default.
 */
#include "engine/controls/presets.h"

namespace presets {
namespace {

using namespace controls;

// Values are in control units; Ratio is a position, so 0.75 is 2:1, 0.875 is 4:1, 1.0 is LIMIT and
// 0.0 is GATE.
constexpr Preset kPresets[presets::kCount] = {
    {"vocal-leveling", "Gentle vocal leveling",
     {{kThreshold, -24.0}, {kRatio, 0.75}, {kOutput, 4.0}, {kAttack, 8.0}, {kRelease, 250.0}}},
    {"drum-bus", "Drum bus", {{kThreshold, -18.0}, {kRatio, 0.875}, {kOutput, 3.0}, {kAttack, 10.0}, {kRelease, 120.0}}},
    {"limiter", "Limiter", {{kThreshold, -1.0}, {kRatio, 1.0}, {kOutput, 0.0}, {kAttack, 0.0}, {kRelease, 60.0}}},
    {"noise-gate", "Noise gate", {{kThreshold, -40.0}, {kRatio, 0.0}, {kOutput, 0.0}, {kAttack, 1.0}, {kRelease, 150.0}}},
};

}  // namespace

// An index out of range gives the first preset.
const Preset& at(size_t index) { return kPresets[index < presets::kCount ? index : 0]; }

std::optional<size_t> named(std::string_view text) {
  for (size_t i = 0; i < kCount; ++i)
    if (sameLetters(text, kPresets[i].symbol) || sameLetters(text, kPresets[i].name)) return i;
  return std::nullopt;
}

std::string symbols() {
  std::string list;
  for (size_t i = 0; i < kCount; ++i) list += std::string(i ? ", " : "") + kPresets[i].symbol;
  return list;
}

bool shapesTheSound(Id id) {
  // Every meter is left out, Latency among them. Curve, Knee, Mix and the other unnamed controls
  // are included, so applying a preset resets them to their defaults.
  return id < controls::kCount && id != kTrigger && id != kKey && id != kEnabled && !describe(id).meter;
}

double valueOf(const Preset& preset, Id id) {
  for (const Setting& setting : preset.settings)
    if (setting.id == id) return setting.value;
  return describe(id).defaultValue;
}

}  // namespace presets
