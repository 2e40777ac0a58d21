// No order or rate of control changes lifts the output over what the
// controls allow: the input's peak times the largest Output the sequence
// used (plus 0.1 dB), whatever the detector, the law or the block size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/controls/controls.h"
#include "engine/dynamics.h"
#include "tests/engine/precise_fixture.h"

namespace {

constexpr double kRate = 48000;
constexpr double kMargin = 1.0116;  // 0.1 dB

std::vector<float> sine(size_t frames, double amplitude, double hz) {
  std::vector<float> x(frames);
  for (size_t i = 0; i < frames; ++i) x[i] = static_cast<float>(amplitude * std::sin(2 * kPi * hz * i / kRate));
  return x;
}

double peakOf(const std::vector<float>& x) {
  double peak = 0;
  for (float v : x) peak = std::max(peak, std::fabs(double{v}));
  return peak;
}

struct Switching {
  double detector;  // 0 RMS, 1 peak, 2 true peak
  uint32_t run;     // frames between switches
  double from, to;  // Ratio positions
};

// A 0 dBFS 1 kHz sine, Attack 0, Ratio switched back and forth across 1:1
// every `run` frames (it lifted the output by up to 187 dB).
TEST(GainBoundTest, RatioSwitchedAcrossOneToOneNeverLiftsTheOutput) {
  const Switching cases[] = {
      {0, 16, 0.25, 0.75}, {0, 64, 0.25, 0.75}, {0, 256, 0.25, 0.75}, {1, 16, 0.25, 0.75},
      {1, 64, 0.25, 0.75}, {1, 256, 0.25, 0.75}, {2, 16, 0.25, 0.75}, {2, 64, 0.25, 0.75},
      {2, 256, 0.25, 0.75}, {0, 16, 0.45, 0.55}, {0, 1, 0.25, 0.75},  {1, 3, 0.0, 1.0},
  };
  const std::vector<float> input = sine(static_cast<size_t>(kRate), 1.0, 1000);
  for (const Switching& c : cases) {
    SCOPED_TRACE(testing::Message() << "detector " << c.detector << ", every " << c.run << " frames, " << c.from
                                    << " <-> " << c.to);
    triggerbus::Bus bus;
    Dynamics dynamics(bus, kRate);
    dynamics.set(controls::kAttack, 0);
    dynamics.set(controls::kDetector, c.detector);
    std::vector<float> left = input, right = input;
    bool which = false;
    for (size_t at = 0; at < left.size(); at += c.run, which = !which) {
      dynamics.set(controls::kRatio, which ? c.to : c.from);
      const auto n = static_cast<uint32_t>(std::min<size_t>(c.run, left.size() - at));
      float* io[2] = {left.data() + at, right.data() + at};
      dynamics.process(io, io, n);
    }
    EXPECT_LE(peakOf(left), kMargin);
    EXPECT_LE(peakOf(right), kMargin);
  }
}

// Random in-range values of every control that shapes the gain, changed
// every sample, every 16 frames or every block, on a loud and busy signal:
// the output peak stays under the input peak times the largest Output used.
TEST(GainBoundTest, RandomControlsStayWithinTheLargestGainTheyAllow) {
  const controls::Id shaping[] = {controls::kThreshold, controls::kRatio,  controls::kOutput, controls::kAttack,
                                  controls::kRelease,   controls::kCurve,  controls::kKnee,   controls::kMix,
                                  controls::kHighPass,  controls::kLookahead, controls::kRange, controls::kHold,
                                  controls::kLink,      controls::kDetector};
  const uint32_t runs[] = {1, 16, 512};
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    for (uint32_t run : runs) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", changes every " << run << " frames");
      std::mt19937 random(seed);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      const size_t frames = run == 1 ? 12000 : 48000;
      std::vector<float> left = sine(frames, 0.9, 997), right = sine(frames, 0.6, 61);
      for (size_t i = 0; i < frames; ++i) {
        if ((i / 3000) % 2 == 1) left[i] *= 0.02f, right[i] *= 0.05f;  // loud and quiet passages
      }
      const double inputPeak = std::max(peakOf(left), peakOf(right));
      triggerbus::Bus bus;
      Dynamics dynamics(bus, kRate);
      double largestOutputDb = controls::describe(controls::kOutput).defaultValue;
      for (size_t at = 0; at < frames; at += run) {
        for (controls::Id id : shaping) {
          if (unit(random) < 0.5) continue;
          const double value = controls::fromNormalized(id, unit(random));
          dynamics.set(id, value);
          if (id == controls::kOutput) largestOutputDb = std::max(largestOutputDb, value);
        }
        const auto n = static_cast<uint32_t>(std::min<size_t>(run, frames - at));
        float* io[2] = {left.data() + at, right.data() + at};
        dynamics.process(io, io, n);
      }
      const double bound = inputPeak * std::pow(10.0, largestOutputDb / 20.0) * kMargin;
      EXPECT_LE(peakOf(left), bound);
      EXPECT_LE(peakOf(right), bound);
    }
  }
}

}  // namespace
