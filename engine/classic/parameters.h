// The six parameters: their indices and default values.
#pragma once

#include <cstdint>

// Parameter indices.
enum Parameter : int32_t {
  kThreshold = 0,
  kRatio = 1,
  kOutput = 2,
  kAttack = 3,
  kRelease = 4,
  kTrigger = 5,
  kNumParameters = 6,
};

// Six normalized parameter values. The field order is the order in which
// applying a set passes the values on.
struct ParameterSet {
  float threshold = 0.3f;
  float output = 0.125f;
  float ratio = 0.75f;
  float attack = 0.1f;
  float release = 0.075f;
  float trigger = 0.0f;
};

// Passes the six values of a set to `set(index, value)` in the set's order.
template <typename Set>
void applyInOrder(const ParameterSet& values, Set&& set) {
  set(kThreshold, values.threshold);
  set(kOutput, values.output);
  set(kRatio, values.ratio);
  set(kAttack, values.attack);
  set(kRelease, values.release);
  set(kTrigger, values.trigger);
}
