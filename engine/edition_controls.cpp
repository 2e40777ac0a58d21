/*
 * Keeps every control's value in its units, bounded on entry, and moves them between a Dynamics,
 * the host's saved state and latency queries. Values set off the audio thread wait in the pending
 * flag until applyPending at the next block hands them all to the engine. Meter readings go the
 * other way through takeMeters. latency derives the lookahead from the control values alone,
 * without an engine.
 */
#include "engine/edition_controls.h"

#include <cmath>

#include "engine/controls/state.h"

using controls::Id;

EditionControls::EditionControls() {
  for (uint32_t id = 0; id < controls::kCount; ++id) values[id] = controls::describe(static_cast<Id>(id)).defaultValue;
}

bool EditionControls::set(Id id, double value) {
  // Meters, ids past the table and not-a-number are refused and keep their value.
  if (id >= controls::kCount || controls::describe(id).meter || std::isnan(value)) return false;
  const double bounded = controls::bounded(id, value);
  // True only when the bounded lookahead differs from the kept one, so resending the same value
  // reports no latency change.
  const bool moved = id == controls::kLookahead && bounded != values[id];
  values[id] = bounded;
  return moved;
}

void EditionControls::applyTo(Dynamics& dynamics) const {
  for (uint32_t id = 0; id < controls::kCount; ++id)
    if (!controls::describe(static_cast<Id>(id)).meter) dynamics.set(static_cast<Id>(id), values[id]);
}

void EditionControls::takeMeters(const Dynamics& dynamics) {
  for (Id meter : {controls::kGainReduction, controls::kInputLevel, controls::kOutputLevel})
    values[meter] = dynamics.get(meter);
}

std::string EditionControls::state() const {
  controls::Values state;
  for (uint32_t id = 0; id < controls::kCount; ++id) state.of[id] = values[id];
  return controls::encodeState(state);
}

bool EditionControls::loadState(const char* text, size_t size) {
  controls::Values state;
  if (!controls::decodeState(text, size, state)) return false;
  // Each decoded value passes through set, so it is bounded; meters and not-a-number entries keep
  // their current values.
  for (uint32_t id = 0; id < controls::kCount; ++id) set(static_cast<Id>(id), state.of[id]);
  pending = true;
  return true;
}

uint32_t EditionControls::latency(double sampleRate) const {
  if (values[controls::kCurve] > 0.5) return 0;  // the classic law has no lookahead
  precise::Options options;
  options.lookaheadMs = values[controls::kLookahead];
  // Only the lookahead and the rate come from the controls here; the four parameter values passed
  // are fixed at 0.5.
  return static_cast<uint32_t>(precise::derive(0.5f, 0.5f, 0.5f, 0.5f, static_cast<float>(sampleRate), options).lookahead);
}
