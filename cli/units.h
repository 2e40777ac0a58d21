// Settings in the units people use, turned into the plug-in's normalized
// parameter values by inverting its mappings.
#pragma once

#include <optional>
#include <string>

namespace cli::units {

// Each returns the normalized value, or nothing when the plug-in cannot
// represent the request; `range` then names what it can.
struct Conversion {
  std::optional<float> value;
  std::string range;
};

Conversion thresholdFromDecibels(double dB);     // -inf .. 0 dB
Conversion compressionFromRatio(double ratio);   // N:1, N >= 1
Conversion expansionFromRatio(double ratio);     // 1:N, N >= 1
Conversion attackFromMilliseconds(double ms);    // 0 (peak, instant) or 0.1 .. 50 ms
Conversion releaseFromMilliseconds(double ms);   // 10 .. 3000 ms
Conversion outputFromDecibels(double dB);        // -inf .. +18.06 dB

constexpr float kLimit = 1.0f;  // Ratio value of the limiter
constexpr float kGate = 0.0f;   // Ratio value of the gate

}  // namespace cli::units
