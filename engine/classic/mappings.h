// Mappings from normalized parameter values to what the signal path uses.
// Products and sums are formed in double precision with the factors' 32-bit
// float values; conversions to integers happen only after bounding, so no
// value a host sends can overflow them.
#pragma once

#include <cfloat>
#include <cstdint>

enum TriggerMode : uint8_t { kTriggerNormal = 0, kTriggerSend = 1, kTriggerReceive = 2 };

namespace mapping {

// The steep segments' factors carry these exact values: 2 - 0.4 and 2 - 0.2
// in 32-bit float terms, which is what makes both segments end exactly at 1.0.
constexpr double kUpperThresholdFactor = 1.5999999940395355;  // "1.6"
constexpr double kUpperTaperFactor = 1.7999999970197678;      // "1.8"
static_assert(kUpperThresholdFactor == 2.0 - double{0.4f});
static_assert(kUpperTaperFactor == 2.0 - double{0.2f});

// Ratio below 0.5 expands (1:N below the threshold); from 0.5 it compresses
// (N:1 above it).
inline bool expands(float ratio) { return ratio < 0.5f; }

// Linear threshold level: two segments meeting at 0.2 (v = 0.5).
inline float thresholdLevel(float v) {
  return static_cast<float>(v <= 0.5f ? double{0.4f} * v : double{0.2f} + kUpperThresholdFactor * (v - 0.5));
}

// Shared by Attack and Release: the lower half of the control covers the first
// tenth of the time range.
inline double timeTaper(float v) {
  return v <= 0.5f ? double{0.2f} * v : double{0.1f} + kUpperTaperFactor * (v - 0.5);
}

inline double attackMilliseconds(float v) { return double{0.1f} + double{49.9f} * timeTaper(v); }
inline double releaseMilliseconds(float v) { return double{10.0f} + double{2990.0f} * timeTaper(v); }

// Smoothing length in whole samples. Shorter than one sample (a low sample
// rate, or a value that is not a number) gives one sample; the length is
// bounded by the 32-bit range.
inline int32_t smoothingLength(float sampleRate, double milliseconds) {
  const double samples = static_cast<double>(sampleRate) * milliseconds * 0.001;
  if (!(samples >= 1.0)) return 1;
  if (samples >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(samples);
}

inline float outputGain(float v) {
  const double gain = double{8.0f} * v;
  if (gain != gain) return 0.0f;  // not a number: silence rather than noise
  if (gain > FLT_MAX) return FLT_MAX;
  if (gain < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(gain);
}

// Trigger channel from 12 x value, truncated toward zero and kept within A..F.
inline int32_t triggerChannel(double scaled) {
  if (!(scaled >= 1.0)) return 0;
  if (scaled >= 5.0) return 5;
  return static_cast<int32_t>(scaled);
}

struct TriggerRole {
  TriggerMode mode;
  int32_t channel;
};

// Zero: normal. Below 0.5: send on A..F in steps of 1/12. From 0.5: receive,
// with the steps starting at 0.501.
inline TriggerRole triggerRole(float value) {
  if (value == 0.0f) return {kTriggerNormal, 0};
  if (value < 0.5f) return {kTriggerSend, triggerChannel(12.0 * value)};
  return {kTriggerReceive, triggerChannel(12.0 * (value - 0.501))};
}

}  // namespace mapping
