// Levels in dB for meters: a tenth of a dB is all they need, and a logarithm
// call per meter per block costs a short block a fifth of its time.
#pragma once

#include <cstdint>
#include <cstring>

namespace levels {

constexpr float kFloorDb = -90.0f;

// log2 from the float's exponent and a cubic in its mantissa, within 0.02 dB.
inline float fastLog2(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const auto exponent = static_cast<float>(static_cast<int32_t>((bits >> 23) & 0xFF) - 127);
  bits = (bits & 0x007FFFFFu) | 0x3F800000u;
  float m;
  std::memcpy(&m, &bits, sizeof m);
  const float t = m - 1.0f;  // 0 .. 1
  return exponent + t * (1.42965f + t * (-0.58496f + t * 0.15531f));
}

// dB of a power (mean square) or an amplitude, at least the floor; not a
// number and zero read as the floor.
inline float decibelsOfPower(float power) {
  if (!(power > 1e-18f)) return kFloorDb;
  if (power > 1e30f) return 300.0f;
  const float dB = 3.0103f * fastLog2(power);
  return dB > kFloorDb ? dB : kFloorDb;
}
inline float decibels(float amplitude) { return decibelsOfPower(amplitude * amplitude); }

}  // namespace levels
