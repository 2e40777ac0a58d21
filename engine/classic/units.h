// The units a person reads (dB, N:1 and 1:N, ms, trigger names) and the
// engine's normalized parameter values, in both directions. Shared by the
// tool and every plug-in format. Nothing here allocates, so a plug-in can
// convert its controls on the audio thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/classic/mappings.h"
#include "engine/classic/parameters.h"

namespace units {

// A normalized value, or nothing when the engine cannot represent the
// request; `range` then names what it can.
struct Conversion {
  std::optional<float> value;
  const char* range = "";
};

Conversion thresholdFromDecibels(double dB);     // -inf .. 0 dB
Conversion compressionFromRatio(double ratio);   // N:1, N >= 1
Conversion expansionFromRatio(double ratio);     // 1:N, N >= 1
Conversion attackFromMilliseconds(double ms);    // 0 (peak detection) or 0.1 .. 50 ms
Conversion releaseFromMilliseconds(double ms);   // 10 .. 3000 ms
Conversion outputFromDecibels(double dB);        // -inf .. +18.06 dB

constexpr float kLimit = 1.0f;  // Ratio value of the limiter
constexpr float kGate = 0.0f;   // Ratio value of the gate
// The smallest value above zero: Attack's shortest RMS time, 0.1 ms. Zero
// itself selects the peak detector. A normal float, so that a host that
// flushes denormals still reads it as nonzero.
constexpr float kShortestRmsAttack = 1.17549435e-38f;

// The nominal figures a value stands for (before whole-sample rounding).
double thresholdDecibels(float value);    // -inf at 0
double outputDecibels(float value);       // -inf at 0
bool expands(float ratioValue);           // below 0.5: expand (1:N); else compress (N:1)
double ratioFactor(float ratioValue);     // N of N:1 or 1:N; infinite for LIMIT and GATE
double attackMilliseconds(float value);   // 0 for the peak detector
double releaseMilliseconds(float value);

// Trigger settings as one number: 0 NORMAL, 1..6 SEND A..F, 7..12 RECEIVE A..F.
constexpr int32_t kTriggerSettings = 13;
int32_t triggerSetting(float value);
float triggerValue(int32_t setting);  // a value in the middle of the setting's range
const char* triggerName(int32_t setting);  // "NORMAL", "SEND A", ..., "RECEIVE F"
// A setting from its name, case-insensitive ("send a", "RECEIVE F", "normal").
std::optional<int32_t> triggerFromName(std::string_view name);

}  // namespace units
