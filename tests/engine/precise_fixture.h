// What the precise law's tests share: levels in decibels and back, and an
// engine set up on the precise law in the users' units.
#pragma once

#include <cmath>

#include "engine/engine.h"
#include "engine/classic/units.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

inline double dB(double amplitude) { return 20.0 * std::log10(amplitude); }
inline float amplitude(double dB) { return static_cast<float>(std::pow(10.0, dB / 20.0)); }

// The precise law with these settings (Ratio normalized: 0 GATE, 0.5 1:1,
// 1 LIMIT; Attack 0 the peak detector).
inline void setUpPrecise(Engine& engine, double thresholdDb, float ratio, double attackMs, double releaseMs,
                         const precise::Options& options) {
  engine.setGainLaw(GainLaw::kPrecise);
  engine.setParameter(kThreshold, *units::thresholdFromDecibels(thresholdDb).value);
  engine.setParameter(kRatio, ratio);
  engine.setParameter(kAttack, attackMs == 0 ? 0.0f : *units::attackFromMilliseconds(attackMs).value);
  engine.setParameter(kRelease, *units::releaseFromMilliseconds(releaseMs).value);
  engine.setPreciseOptions(options);
}

}  // namespace
