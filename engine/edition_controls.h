// What a plug-in edition keeps of its controls between the host's threads:
// every value in its units (relaxed atomics, read on any thread), values set
// off the audio thread waiting for it, the state a host saves, and the
// latency the lookahead gives. The CLAP and VST3 editions keep one each.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/controls/controls.h"
#include "engine/dynamics.h"
#include "engine/base/relaxed.h"

class EditionControls {
 public:
  EditionControls();

  double get(controls::Id id) const { return id < controls::kCount ? static_cast<double>(values[id]) : 0.0; }
  // Bounds and keeps a value (not a number and meters are ignored); true
  // when the lookahead, and so the latency, moved.
  bool set(controls::Id id, double value);
  // Every value to an engine: one just made, or at the audio thread's next
  // block after values were set elsewhere (markPending).
  void applyTo(Dynamics& dynamics) const;
  void markPending() { pending = true; }
  void applyPending(Dynamics& dynamics) {
    if (pending.exchange(false)) applyTo(dynamics);
  }
  // The meters' readings, for the host's reads on other threads.
  void takeMeters(const Dynamics& dynamics);

  std::string state() const;
  // A whole state, or nothing changed; marks the values pending.
  bool loadState(const char* text, size_t size);
  // Frames of latency at `sampleRate`.
  uint32_t latency(double sampleRate) const;

 private:
  Relaxed<double> values[controls::kCount];
  std::atomic<bool> pending{false};
};
