// The precise gain law: the static curve as its formula in dB for every level
// a float carries, a detector whose times are times at every sample rate, and
// the gain smoothed toward the curve with the attack and release times.
//
// Levels are handled as log2 of the detector's power (mean square, or the
// square of the peak): with y the level above the threshold in those units,
// the gain is 2^(above x max(y, 0) + below x min(y, 0)) in amplitude, which
// is T + (L - T)/N above the threshold when compressing (above = -(1 - 1/N)/2,
// -1/2 for LIMIT) and T + (L - T) N below it when expanding (below =
// (N - 1)/2, a mute for GATE). The logarithm and the power of two are
// polynomials on the float's bits, four samples at a time, within 0.001 dB.
#pragma once

#include <cstdint>

namespace precise {

// What the signal path reads, derived from the six parameter values.
struct Law {
  float thresholdLog2 = 0.0f;  // log2 of the threshold's power
  float above = 0.0f;          // gain slope above the threshold (0 or negative)
  float below = 0.0f;          // gain slope below it (0 or positive)
  bool peak = false;           // the peak detector (Attack 0)
  float rmsCoefficient = 1.0f;  // of each of the RMS detector's two one-pole stages
  float fall = 1.0f, rise = 1.0f;  // the gain's one-pole coefficients, falling and rising
};

// The law for normalized Threshold, Ratio, Attack and Release values (as the
// engine keeps them) at `sampleRate`; any value gives finite coefficients.
Law derive(float threshold, float ratio, float attack, float release, float sampleRate);

// The RMS detector's time constant for an attack time: the attack itself,
// within 1 to 10 ms, so that bass does not ripple into the gain.
double rmsMilliseconds(double attackMilliseconds);

// The static gain in dB at a steady detector level in dBFS, by the formula
// (-inf where a gate mutes).
double gainDb(const Law& law, double levelDb);

// Target gains for `count` detector levels: powers (mean squares), or with
// `amplitudes` magnitudes (peaks), whose squares could overflow a float.
void targets(const Law& law, const float* levels, float* gains, int32_t count, bool amplitudes);

// The polynomials, for tests: log2 of a positive float, 2 to a power.
float fastLog2(float x);
float fastExp2(float x);

}  // namespace precise
