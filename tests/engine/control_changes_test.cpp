// Controls changed while audio runs, as a host's automation changes them:
// each one stepped and swept mid-stream, in chunks of 1, 64 and 1024 frames,
// moves the output no further from one sample to the next than the input
// moves plus 1 % of full scale, and leaves no run of silence in sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/controls/controls.h"
#include "engine/dynamics.h"
#include "tests/engine/precise_fixture.h"

namespace {

constexpr double kRate = 48000;

struct Setting {
  controls::Id id;
  double value;
};

struct Change {
  const char* name;
  std::vector<Setting> base;  // besides 4:1 at -20 dB, Attack 0 (peaks at once), Release 50 ms
  controls::Id id;
  std::vector<double> values;  // each in turn, stepped or swept
};

struct Rendered {
  std::vector<float> left, right;
};

// Two tones, one a channel, with the change from 0.2 s: stepped to each
// value in turn every 0.15 s, or swept between them over those 0.15 s.
Rendered render(const Change& change, bool sweep, uint32_t chunk, Rendered& input) {
  const auto frames = static_cast<size_t>(kRate * (0.3 + 0.15 * change.values.size()));
  input.left.resize(frames);
  input.right.resize(frames);
  for (size_t i = 0; i < frames; ++i) {
    input.left[i] = static_cast<float>(0.5 * std::sin(2 * kPi * 220 * i / kRate + 0.3));
    input.right[i] = static_cast<float>(0.3 * std::sin(2 * kPi * 331 * i / kRate + 1.0));
  }
  triggerbus::Bus bus;
  Dynamics dynamics(bus, kRate);
  dynamics.set(controls::kThreshold, -20);
  dynamics.set(controls::kRatio, 0.875);
  dynamics.set(controls::kAttack, 0);
  dynamics.set(controls::kRelease, 50);
  for (const Setting& s : change.base) dynamics.set(s.id, s.value);
  dynamics.set(change.id, change.values.front());
  Rendered out = input;
  const auto start = static_cast<size_t>(kRate * 0.2), span = static_cast<size_t>(kRate * 0.15);
  for (size_t at = 0; at < frames; at += chunk) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(chunk, frames - at));
    if (at >= start) {
      const size_t step = std::min((at - start) / span, change.values.size() - 1);
      const double from = change.values[step > 0 ? step - 1 : 0], to = change.values[step];
      const double along = static_cast<double>((at - start) % span) / span;
      dynamics.set(change.id, sweep && step > 0 && (at - start) / span == step ? from + (to - from) * along : to);
    }
    float* io[2] = {out.left.data() + at, out.right.data() + at};
    dynamics.process(io, io, n);
  }
  return out;
}

double largestJump(const std::vector<float>& x) {
  double largest = 0;
  for (size_t i = 1; i < x.size(); ++i) largest = std::max(largest, std::fabs(double{x[i]} - x[i - 1]));
  return largest;
}

size_t longestSilence(const std::vector<float>& x) {
  size_t longest = 0, run = 0;
  for (size_t i = 1; i < x.size(); ++i) longest = std::max(longest, run = x[i] == 0.0f ? run + 1 : 0);
  return longest;
}

TEST(ControlChangesTest, NoControlClicksOrDropsOutAtAnyChunkSize) {
  namespace c = controls;
  const std::vector<Change> changes = {
      {"Threshold", {}, c::kThreshold, {-20, -40, -10}},
      {"Ratio", {}, c::kRatio, {0.875, 1.0, 0.55, 0.0, 0.875}},
      {"Knee", {{c::kThreshold, -12}}, c::kKnee, {0, 24, 6}},
      {"Range", {{c::kRatio, 0.0}, {c::kThreshold, -3}}, c::kRange, {-30, 0, -12}},
      {"Mix", {}, c::kMix, {100, 0, 50}},
      {"Output", {}, c::kOutput, {0, -20, 6}},
      {"Attack", {}, c::kAttack, {50, 0, 10}},
      {"Release", {}, c::kRelease, {50, 10, 1000}},
      {"Lookahead", {}, c::kLookahead, {0, 5, 2, 0}},
      {"Curve", {}, c::kCurve, {0, 1, 0}},
      {"Link", {}, c::kLink, {0, 1, 2, 0}},
      {"Detector", {{c::kAttack, 5}}, c::kDetector, {0, 1, 2, 0}},
  };
  for (const Change& change : changes)
    for (bool sweep : {false, true})
      for (uint32_t chunk : {1u, 64u, 1024u}) {
        Rendered in;
        const Rendered out = render(change, sweep, chunk, in);
        for (int channel = 0; channel < 2; ++channel) {
          const std::vector<float>& x = channel == 0 ? in.left : in.right;
          const std::vector<float>& y = channel == 0 ? out.left : out.right;
          EXPECT_LE(largestJump(y), largestJump(x) + 0.01)
              << change.name << (sweep ? " swept" : " stepped") << " in chunks of " << chunk << ", channel " << channel;
          EXPECT_LE(longestSilence(y), 0u)
              << change.name << (sweep ? " swept" : " stepped") << " in chunks of " << chunk << ", channel " << channel;
        }
      }
}

}  // namespace
