// The key's high-pass: one second-order section a channel, run four samples
// at a step. A group's four outputs follow from the two outputs before it
// and its inputs (the section's response worked out four samples ahead), so
// the recursion's chain is one step a group, not one a sample, and the
// detector no longer waits on it.
//
// Groups count from the first sample the filter saw, whatever the blocks.
// A group a block ends in is worked out with the samples it has so far, and
// again, whole, from where it began once the rest arrive; an output depends
// only on the samples up to its own, so any block size gives the same bits.
#pragma once

#include <cstdint>

namespace precise {

class KeyFilter {
 public:
  // The high-pass section y = b0 (x - 2 x1 + x2) - a1 y1 - a2 y2; a new
  // one takes over from the state the last one left.
  void design(float b0, float a1, float a2);

  // What a run writes: the filtered samples, or at once the detector's
  // input from them, as kernels::detectorInputs gives it: each channel's
  // power or magnitude, or the louder channel's (into outL alone).
  enum class Output { kSamples, kPowers, kMagnitudes, kLouderPower, kLouderMagnitude };

  // Filters `n` samples of each channel; the outputs may be the inputs.
  template <Output kOutput = Output::kSamples>
  void run(const float* inL, const float* inR, int32_t n, float* outL, float* outR);

  void reset();
  // A sample that was not finite leaves the state so for good: it starts
  // again from silence.
  void recoverIfNotFinite();

 private:
  struct Group {
    float x[4];  // a group's inputs
    float y[4];  // and outputs
  };
  // The section's coefficients and its four-sample form: the input's gain
  // (on its second difference, which is zero at DC whatever the rounding),
  // the recursion's coefficients a1 and a2, its impulse response's first
  // four terms, and the four outputs' response to the two outputs before
  // them.
  float gain = 1.0f;
  float feedback[2] = {};
  float h[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float fromY1[4] = {}, fromY2[4] = {};

  // Per channel: the group before the one under way (inputs and outputs),
  // and the inputs of the one under way.
  Group before[2] = {};
  float pending[2][4] = {};
  int32_t phase = 0;  // samples of the group under way
  bool ranSinceCheck = false;  // only a run can leave the state not finite
};

}  // namespace precise
