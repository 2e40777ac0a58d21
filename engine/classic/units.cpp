/*
 * Converts between the figures a person types (dB, N:1 or 1:N ratios, milliseconds, trigger names)
 * and the engine's normalized values. Each From function refuses NaN and out-of-range input with a
 * Conversion that names the accepted range. The reverse functions take their levels and times from
 * mapping and give levels in decibels. Trigger settings are one index, 0..12, whose names sit in
 * kTriggerNames.
 */
#include "engine/classic/units.h"

#include <cctype>
#include <cmath>

namespace units {
namespace {

// Decibels to linear gain: -20 dB gives 0.1 and -inf gives 0. decibels is the inverse and gives
// -inf for 0.
double amplitude(double dB) { return std::pow(10.0, dB / 20.0); }
double decibels(double level) { return 20.0 * std::log10(level); }

// The inverse of the engine's time taper: y = 0.2 v up to v = 0.5, then
// 0.1 + 1.8 (v - 0.5).
float untaper(double y) { return static_cast<float>(y <= 0.1 ? y / 0.2 : 0.5 + (y - 0.1) / 1.8); }

Conversion refuse(const char* range) { return {std::nullopt, range}; }

constexpr const char* kTriggerNames[kTriggerSettings] = {
    "NORMAL", "SEND A",    "SEND B",    "SEND C",    "SEND D",    "SEND E",    "SEND F",
    "RECEIVE A", "RECEIVE B", "RECEIVE C", "RECEIVE D", "RECEIVE E", "RECEIVE F"};

}  // namespace

Conversion thresholdFromDecibels(double dB) {
  if (std::isnan(dB) || dB > 0.0) return refuse("-inf to 0 dB");
  const double level = amplitude(dB);
  // Two segments: level 0.2 lands on 0.5 and level 1.0 on 1.0. So -20 dB gives level 0.1 and value
  // 0.25.
  return {static_cast<float>(level <= 0.2 ? level / 0.4 : 0.5 + (level - 0.2) / 1.6)};
}

Conversion compressionFromRatio(double ratio) {
  if (std::isnan(ratio) || ratio < 1.0) return refuse("1 or more (N:1; --limit for a limiter)");
  // 4:1 gives 0.875 and 1:1 gives 0.5; an infinite ratio gives 1.0, the limiter.
  return {static_cast<float>(1.0 - 0.5 / ratio)};
}

Conversion expansionFromRatio(double ratio) {
  if (std::isnan(ratio) || ratio < 1.0) return refuse("1 or more (1:N; --gate for a gate)");
  // 1:2 gives 0.25; an infinite N gives 0.0, the gate.
  return {static_cast<float>(0.5 / ratio)};
}

Conversion attackFromMilliseconds(double ms) {
  if (ms == 0.0) return {0.0f};
  // The negated test also refuses NaN. 5.09 ms gives 0.1 before untaper, and so 0.5.
  if (!(ms >= 0.1 && ms <= 50.0)) return refuse("0 (peak detection, instant attack) or 0.1 to 50 ms");
  // Times that round to zero would select the peak detector instead.
  const float value = untaper((ms - 0.1) / 49.9);
  return {value > kShortestRmsAttack ? value : kShortestRmsAttack};
}

Conversion releaseFromMilliseconds(double ms) {
  // 309 ms maps to 0.1 and so to 0.5; NaN fails the negated test.
  if (!(ms >= 10.0 && ms <= 3000.0)) return refuse("10 to 3000 ms");
  return {untaper((ms - 10.0) / 2990.0)};
}

Conversion outputFromDecibels(double dB) {
  const double gain = amplitude(dB);
  // Gain 8 is +18.06 dB, the top of the range; 0 dB gives 0.125 and -inf gives 0.
  if (std::isnan(dB) || gain > 8.0) return refuse("-inf to +18.06 dB");
  return {static_cast<float>(gain / 8.0)};
}

double thresholdDecibels(float value) { return decibels(mapping::thresholdLevel(value)); }
double outputDecibels(float value) { return decibels(mapping::outputGain(value)); }
bool expands(float ratioValue) { return mapping::expands(ratioValue); }

double ratioFactor(float ratioValue) {
  const double ratio = ratioValue;
  // Inverts both From functions: 0.875 gives 1/(1-0.75) = 4 and 0.25 gives 2. At 0 and 1 the
  // division is by zero and yields infinity.
  return expands(ratioValue) ? 0.5 / ratio : 1.0 / (1.0 - 2.0 * (ratio - 0.5));
}

// Zero is answered here as the peak detector's 0 ms, without calling mapping.
double attackMilliseconds(float value) { return value == 0.0f ? 0.0 : mapping::attackMilliseconds(value); }
double releaseMilliseconds(float value) { return mapping::releaseMilliseconds(value); }

int32_t triggerSetting(float value) {
  const mapping::TriggerRole role = mapping::triggerRole(value);
  // Send channels land on 1 + channel, and every other non-normal mode on 7 + channel.
  switch (role.mode) {
    case kTriggerNormal: return 0;
    case kTriggerSend: return 1 + role.channel;
    default: return 7 + role.channel;
  }
}

float triggerValue(int32_t setting) {
  // Settings out of range, and NORMAL itself, give 0.
  if (setting <= 0 || setting >= kTriggerSettings) return 0.0f;
  // Each setting sits mid-way in a twelfth. SEND A gives 0.5/12 ≈ 0.042 and SEND F ≈ 0.458;
  // receives start from 0.501, so RECEIVE A gives ≈ 0.543 and RECEIVE F ≈ 0.959.
  const double step = 1.0 / 12.0;
  if (setting <= 6) return static_cast<float>((setting - 1 + 0.5) * step);
  return static_cast<float>(0.501 + (setting - 7 + 0.5) * step);
}

const char* triggerName(int32_t setting) {
  // Settings out of range read as NORMAL.
  return setting >= 0 && setting < kTriggerSettings ? kTriggerNames[setting] : kTriggerNames[0];
}

std::optional<int32_t> triggerFromName(std::string_view name) {
  // Only the typed name is upper-cased, because the table is already upper case; names of another
  // length are skipped, and the first match wins.
  for (int32_t setting = 0; setting < kTriggerSettings; ++setting) {
    const std::string_view candidate = kTriggerNames[setting];
    if (candidate.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(name[i])) == candidate[i];
    if (same) return setting;
  }
  return std::nullopt;
}

}  // namespace units
