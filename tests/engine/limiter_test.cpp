// The precise law's limiter through the engine: the sample peak at the
// ceiling for any Attack, with and without lookahead; the true peak at or
// below it on bandlimited material, read by an 8x interpolation of the
// test's own; bass without distortion; the fall placed within the lookahead;
// and the true-peak meter on waveforms whose crest lies between samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/precise/true_peak.h"
#include "engine/classic/units.h"
#include "tests/engine/precise_fixture.h"

namespace {

constexpr float kRate = 48000.0f;

struct Limit {
  double ceilingDb = -1;
  double attackMs = 0, releaseMs = 50, lookaheadMs = 0;
  precise::Detector detector = precise::Detector::kRms;
  bool unlinked = false, midSide = false;
};

// Stereo through a limiter in blocks of 512, both channels the same unless
// `right` is given; returns the left output aligned with the input (the
// lookahead's delay taken off), or both.
struct Limiter {
  triggerbus::Bus bus;
  Engine engine;
  explicit Limiter(const Limit& l) : engine(bus, kRate) {
    precise::Options options;
    options.lookaheadMs = l.lookaheadMs;
    options.detector = l.detector;
    options.unlinked = l.unlinked;
    options.midSide = l.midSide;
    setUpPrecise(engine, l.ceilingDb, 1.0f, l.attackMs, l.releaseMs, options);
  }
  void run(std::vector<float>& left, std::vector<float>& right) {
    const size_t latency = static_cast<size_t>(engine.latency());
    left.resize(left.size() + latency, 0.0f);
    right.resize(right.size() + latency, 0.0f);
    for (size_t start = 0; start < left.size(); start += 512) {
      const auto n = static_cast<int32_t>(std::min<size_t>(512, left.size() - start));
      float* io[2] = {left.data() + start, right.data() + start};
      engine.processReplacing(io, io, n);
    }
    left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(latency));
    right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(latency));
  }
  std::vector<float> run(std::vector<float> x) {
    std::vector<float> right = x;
    run(x, right);
    return x;
  }
};

float samplePeak(const std::vector<float>& x) {
  float peak = 0.0f;
  for (float v : x) peak = std::max(peak, std::fabs(v));
  return peak;
}

// The test's own true peak: 8 points an interval from a long windowed sinc
// (64 taps a phase, Blackman), in double.
double truePeak8x(const std::vector<float>& x) {
  constexpr int kHalf = 32, kPhases = 8;
  static const std::vector<double> kernel = [] {
    std::vector<double> k(kPhases * 2 * kHalf);
    for (int p = 1; p < kPhases; ++p)
      for (int j = 0; j < 2 * kHalf; ++j) {
        const double d = static_cast<double>(p) / kPhases - (j - kHalf + 1), a = kPi * d, w = (d + kHalf) / (2.0 * kHalf);
        k[static_cast<size_t>(p * 2 * kHalf + j)] =
            (std::sin(a) / a) * (0.42 - 0.5 * std::cos(2 * kPi * w) + 0.08 * std::cos(4 * kPi * w));
      }
    return k;
  }();
  double peak = samplePeak(x);
  for (size_t n = kHalf; n + kHalf < x.size(); ++n)
    for (int p = 1; p < kPhases; ++p) {
      const double* k = kernel.data() + p * 2 * kHalf;
      const float* s = x.data() + n - kHalf + 1;
      double sum = 0.0;
      for (int j = 0; j < 2 * kHalf; ++j) sum += k[j] * s[j];
      peak = std::max(peak, std::fabs(sum));
    }
  return peak;
}

// Material, at 48 kHz: each bandlimited to 20 kHz, or (the clipped square)
// as a clipper makes it.
struct Material {
  std::string name;
  std::vector<float> samples;
};

uint32_t nextRandom(uint32_t& state) { return state = state * 1664525u + 1013904223u; }
double random01(uint32_t& state) { return nextRandom(state) / 4294967296.0; }

// Decaying bursts of many sines (50 Hz to 19 kHz) over a kick, peaking at +6 dBFS.
std::vector<float> drums(double seconds) {
  std::vector<double> x(static_cast<size_t>(kRate * seconds), 0.0);
  uint32_t state = 7;
  for (size_t hit = 0; hit + 9000 < x.size(); hit += 9000) {
    double freq[48], phase[48];
    for (int k = 0; k < 48; ++k) freq[k] = 50.0 * std::pow(380.0, random01(state)), phase[k] = 2 * kPi * random01(state);
    for (size_t i = 0; i < 9000; ++i) {
      const double t = i / kRate, decay = std::exp(-static_cast<double>(i) / 900.0);
      double v = std::sin(2 * kPi * 60 * t * (1 + std::exp(-static_cast<double>(i) / 500.0)));
      for (int k = 0; k < 48; ++k) v += 0.12 * std::sin(2 * kPi * freq[k] * t + phase[k]);
      x[hit + i] = decay * v;
    }
  }
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  std::vector<float> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(2.0 * x[i] / peak);
  return out;
}

std::vector<Material> materials() {
  const auto n = static_cast<size_t>(kRate * 0.75);
  std::vector<float> tone(n), sweep(n), square(n);
  uint32_t state = 11;
  double freq[64], phase[64];
  for (int k = 0; k < 64; ++k) freq[k] = 100.0 * std::pow(190.0, random01(state)), phase[k] = 2 * kPi * random01(state);
  for (size_t i = 0; i < n; ++i) {
    const double t = i / kRate;
    double noise = 0;
    for (int k = 0; k < 64; ++k) noise += std::sin(2 * kPi * freq[k] * t + phase[k]);
    tone[i] = static_cast<float>(0.03 * noise + 0.8 * std::sin(2 * kPi * 11025 * t + 0.3));
    const double T = n / kRate, k = std::log(1000.0);
    sweep[i] = static_cast<float>(std::sin(2 * kPi * 20 * T / k * (std::exp(t / T * k) - 1)));
    square[i] = static_cast<float>(std::clamp(4 * std::sin(2 * kPi * 997 * t), -2.0, 2.0));
  }
  return {{"drums", drums(1.0)}, {"noise and an 11 kHz tone", tone}, {"sweep to 20 kHz", sweep},
          {"clipped square", square}};
}

TEST(LimiterTest, TheSamplePeakNeverPassesTheCeiling) {
  std::vector<float> square(static_cast<size_t>(kRate), 0.0f);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 60) % 2 ? 2.0f : -2.0f;  // +6 dBFS
  for (const std::vector<float>& x : {drums(1.0), square})
    for (double attack : {0.0, 2.0, 20.0})
      for (double lookahead : {0.0, 5.0})
        for (precise::Detector detector : {precise::Detector::kRms, precise::Detector::kPeak}) {
          Limit l;
          l.ceilingDb = -3;
          l.attackMs = attack;
          l.lookaheadMs = lookahead;
          l.detector = detector;
          const float peak = samplePeak(Limiter(l).run(x));
          EXPECT_LE(peak, amplitude(-3)) << "attack " << attack << ", lookahead " << lookahead;
          EXPECT_GT(peak, amplitude(-4)) << "and reaches it";
        }
  // Unlinked each channel holds its own; mid/side limits as linked.
  for (bool midSide : {false, true}) {
    Limit l;
    l.unlinked = !midSide;
    l.midSide = midSide;
    std::vector<float> left = drums(1.0), right = square;
    Limiter(l).run(left, right);
    EXPECT_LE(samplePeak(left), amplitude(-1));
    EXPECT_LE(samplePeak(right), amplitude(-1));
  }
}

TEST(LimiterTest, TheTruePeakStaysAtOrBelowTheCeiling) {
  for (const Material& m : materials())
    for (double lookahead : {1.0, 5.0})
      for (double attack : {0.0, 2.0}) {
        Limit l;
        l.detector = precise::Detector::kTruePeak;
        l.lookaheadMs = lookahead;
        l.attackMs = attack;
        const std::vector<float> y = Limiter(l).run(m.samples);
        const double measured = dB(truePeak8x(y));
        EXPECT_LE(measured, -1.0) << m.name << ", lookahead " << lookahead << ", attack " << attack;
        EXPECT_GT(measured, -1.5) << m.name << ": and not far below";
        precise::TruePeakMeter meter;
        meter.add(y.data(), static_cast<int32_t>(y.size()));
        EXPECT_NEAR(dB(meter.peak()), measured, 0.15) << m.name << ": the meter reads what the test does";
      }
}

// THD+N of the last second, against the best-fitting sine at `hz`.
double distortionPercent(const std::vector<float>& y, double hz) {
  const size_t from = y.size() - static_cast<size_t>(kRate);
  // Least squares for a sin + b cos + c.
  double m[3][4] = {};
  for (size_t i = from; i < y.size(); ++i) {
    const double t = i / kRate, basis[3] = {std::sin(2 * kPi * hz * t), std::cos(2 * kPi * hz * t), 1.0};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
      m[r][3] += basis[r] * y[i];
    }
  }
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < 3; ++r)
      if (r != p) {
        const double f = m[r][p] / m[p][p];
        for (int c = 0; c < 4; ++c) m[r][c] -= f * m[p][c];
      }
  const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], c = m[2][3] / m[2][2];
  double residual = 0, signal = 0;
  for (size_t i = from; i < y.size(); ++i) {
    const double t = i / kRate, fit = a * std::sin(2 * kPi * hz * t) + b * std::cos(2 * kPi * hz * t) + c;
    residual += (y[i] - fit) * (y[i] - fit);
    signal += fit * fit;
  }
  return 100.0 * std::sqrt(residual / signal);
}

TEST(LimiterTest, TheGainDoesNotFollowTheWaveformOfBass) {
  std::vector<float> bass(static_cast<size_t>(kRate * 3));
  for (size_t i = 0; i < bass.size(); ++i) bass[i] = amplitude(-0.1) * static_cast<float>(std::sin(2 * kPi * 40 * i / kRate));
  const struct {
    double releaseMs, mostPercent;
  } cases[] = {{10, 0.05}, {20, 0.03}, {50, 0.015}};
  for (const auto& c : cases) {
    Limit l;
    l.ceilingDb = -6;
    l.lookaheadMs = 5;
    l.releaseMs = c.releaseMs;
    const std::vector<float> y = Limiter(l).run(bass);
    EXPECT_LE(distortionPercent(y, 40), c.mostPercent) << "release " << c.releaseMs << " ms";
    EXPECT_NEAR(dB(samplePeak(y)), -6.0, 0.05) << "at the ceiling";
  }
}

// A burst after a quiet passage: the gain falls over the Attack time, ending
// as the burst arrives (at Attack 0, at once), and is untouched before.
TEST(LimiterTest, TheGainFallsOverTheAttackWithinTheLookahead) {
  const auto onset = static_cast<size_t>(kRate / 2);
  std::vector<float> x(static_cast<size_t>(kRate), 0.1f);
  for (size_t i = onset; i < x.size(); ++i) x[i] = 1.0f;
  for (double attack : {0.0, 2.0, 5.0}) {
    Limit l;
    l.ceilingDb = -6;
    l.lookaheadMs = 5;
    l.attackMs = attack;
    const std::vector<float> y = Limiter(l).run(x);
    const auto fall = static_cast<size_t>(std::max(1.0, attack * kRate / 1000));
    EXPECT_FLOAT_EQ(y[onset - fall - 1], 0.1f) << "attack " << attack << ": untouched before the fall";
    if (attack > 0)
      EXPECT_LT(y[onset - 1], 0.06f) << "attack " << attack << ": fallen as the burst arrives";
    else
      EXPECT_FLOAT_EQ(y[onset - 1], 0.1f) << "at once, as it arrives";
    EXPECT_LE(y[onset], amplitude(-6)) << "attack " << attack;
  }
}

TEST(LimiterTest, TheTruePeakMeterReadsTheCrestBetweenTheSamples) {
  const struct {
    double hz, phase, expectedDb, within;
  } cases[] = {{997, 0.3, 0.0, 0.03}, {12000, kPi / 4, 0.0, 0.4}, {5000, 0.1, 0.0, 0.15}};
  for (const auto& c : cases) {
    std::vector<float> x(4800);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(2 * kPi * c.hz * i / kRate + c.phase));
    precise::TruePeakMeter meter;
    meter.add(x.data(), static_cast<int32_t>(x.size()));
    EXPECT_NEAR(dB(meter.peak()), c.expectedDb, c.within) << c.hz << " Hz";
    EXPECT_GE(dB(meter.peak()), c.expectedDb - 0.02) << c.hz << " Hz: never reads low";
  }
  // A quarter of the rate, 45 degrees off: every sample at -3 dB.
  std::vector<float> quarter(4800);
  for (size_t i = 0; i < quarter.size(); ++i) quarter[i] = static_cast<float>(std::sin(kPi / 2 * i + kPi / 4));
  precise::TruePeakMeter meter;
  meter.add(quarter.data(), static_cast<int32_t>(quarter.size()));
  EXPECT_NEAR(dB(samplePeak(quarter)), -3.01, 0.01);
  EXPECT_NEAR(dB(meter.peak()), 0.0, 0.5);
}

}  // namespace
