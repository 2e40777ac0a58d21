// Levels in dB for meters: a tenth of a dB is all they need, and a logarithm
// call per meter per block costs a short block a fifth of its time, so they
// take the precise law's polynomial logarithm.
#pragma once

#include "engine/precise/curve.h"

namespace levels {

constexpr float kFloorDb = -90.0f;

// dB of a power (mean square) or an amplitude, at least the floor; not a
// number and zero read as the floor.
inline float decibelsOfPower(float power) {
  if (!(power > 1e-18f)) return kFloorDb;
  if (power > 1e30f) return 300.0f;
  const float dB = 3.0103f * precise::fastLog2(power);
  return dB > kFloorDb ? dB : kFloorDb;
}
inline float decibels(float amplitude) { return decibelsOfPower(amplitude * amplitude); }

}  // namespace levels
