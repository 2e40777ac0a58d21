/*
 * Converts values given in decibels, ratios and milliseconds into the plug-in's normalized
 * parameter values by inverting each parameter's mapping. Every conversion checks its input first
 * and returns either a value with an empty range text, or no value with a text naming what is
 * accepted; NaN is refused for every setting.
 */
#include "cli/units.h"

#include <cmath>

namespace cli::units {
namespace {

double amplitude(double dB) { return std::pow(10.0, dB / 20.0); }

// The plug-in's time taper: y = 0.2 v up to v = 0.5, then 0.1 + 1.8 (v - 0.5).
float untaper(double y) { return static_cast<float>(y <= 0.1 ? y / 0.2 : 0.5 + (y - 0.1) / 1.8); }

Conversion refuse(const char* range) { return {std::nullopt, range}; }

}  // namespace

Conversion thresholdFromDecibels(double dB) {
  if (std::isnan(dB) || dB > 0.0) return refuse("-inf to 0 dB");
  const double level = amplitude(dB);
  // Inverts a mapping linear in amplitude: 0.4 v up to v = 0.5, then 0.2 + 1.6 (v - 0.5). -inf dB
  // gives amplitude 0 and so 0; 0 dB gives 1.
  return {static_cast<float>(level <= 0.2 ? level / 0.4 : 0.5 + (level - 0.2) / 1.6), ""};
}

Conversion compressionFromRatio(double ratio) {
  if (std::isnan(ratio) || ratio < 1.0) return refuse("1 or more (N:1; --limit for a limiter)");
  // Ratios fill 0.5 to 1: 1:1 gives 0.5 and 4:1 gives 0.875; only an infinite ratio reaches
  // kLimit.
  return {static_cast<float>(1.0 - 0.5 / ratio), ""};
}

Conversion expansionFromRatio(double ratio) {
  if (std::isnan(ratio) || ratio < 1.0) return refuse("1 or more (1:N; --gate for a gate)");
  // The mirror image below 0.5: 1:1 gives 0.5 and 1:4 gives 0.125, while kGate lies at 0.
  return {static_cast<float>(0.5 / ratio), ""};
}

Conversion attackFromMilliseconds(double ms) {
  // Zero is accepted on its own; otherwise the taper starts at 0.1 ms, and 50 ms gives untaper(1)
  // = 1.
  if (ms == 0.0) return {0.0f, ""};
  if (!(ms >= 0.1 && ms <= 50.0)) return refuse("0 (peak detection, instant attack) or 0.1 to 50 ms");
  return {untaper((ms - 0.1) / 49.9), ""};
}

Conversion releaseFromMilliseconds(double ms) {
  if (!(ms >= 10.0 && ms <= 3000.0)) return refuse("10 to 3000 ms");
  return {untaper((ms - 10.0) / 2990.0), ""};
}

Conversion outputFromDecibels(double dB) {
  const double gain = amplitude(dB);
  // The gain is at most 8 (about +18.06 dB) and is 0 for -inf; +inf is refused through its
  // amplitude.
  if (std::isnan(dB) || gain > 8.0) return refuse("-inf to +18.06 dB");
  return {static_cast<float>(gain / 8.0), ""};
}

}  // namespace cli::units
