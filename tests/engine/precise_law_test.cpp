// The precise law through the engine: the static curve against its formula
// from -120 to +24 dBFS, the limiter's ceiling on material far above full
// scale, bass without ripple, the same curves at every rate, the same bits
// in any block size, and hostile samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "engine/engine.h"
#include "engine/classic/units.h"
#include "tests/engine/precise_fixture.h"

namespace {

struct Settings {
  double thresholdDb;
  float ratio;  // normalized: 0 GATE, 0.5 1:1, 1 LIMIT
  double attackMs = 10.0, releaseMs = 100.0;
  precise::Options options = {};
};

// An engine on the precise law, with a bus of its own.
struct PreciseEngine {
  triggerbus::Bus bus;
  Engine engine;
  PreciseEngine(const Settings& s, float rate) : engine(bus, rate) {
    engine.setGainLaw(GainLaw::kPrecise);
    engine.setParameter(kThreshold, *units::thresholdFromDecibels(s.thresholdDb).value);
    engine.setParameter(kRatio, s.ratio);
    engine.setParameter(kAttack, *units::attackFromMilliseconds(s.attackMs).value);
    engine.setParameter(kRelease, *units::releaseFromMilliseconds(s.releaseMs).value);
    engine.setPreciseOptions(s.options);
  }
  // Processes both channels as `signal`, in place, in blocks of `block`.
  void run(std::vector<float>& signal, int32_t block = 512) {
    for (size_t start = 0; start < signal.size(); start += static_cast<size_t>(block)) {
      const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), signal.size() - start));
      std::vector<float> right(signal.begin() + static_cast<std::ptrdiff_t>(start),
                               signal.begin() + static_cast<std::ptrdiff_t>(start) + n);
      float* io[2] = {signal.data() + start, right.data()};
      engine.processReplacing(io, io, n);
    }
  }
};

std::vector<float> sine(double amplitude, double hz, double rate, double seconds) {
  std::vector<float> x(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(amplitude * std::sin(2 * kPi * hz * i / rate));
  return x;
}

// The formula: T + (L - T)/N above T when compressing, T + (L - T) N below
// T when expanding; the ends hold or mute.
double expectedGainDb(double levelDb, const Settings& s) {
  const double T = s.thresholdDb, r = s.ratio;
  if (r >= 0.5) {
    if (levelDb <= T) return 0.0;
    const double inverseN = 1.0 - 2.0 * (r - 0.5);
    return (T + (levelDb - T) * inverseN) - levelDb;
  }
  if (levelDb >= T) return 0.0;
  if (r == 0.0) return -INFINITY;
  const double n = 0.5 / r;
  return (T + (levelDb - T) * n) - levelDb;
}

TEST(PreciseLawTest, SteadyLevelsFollowTheFormulaFromMinus120ToPlus24Dbfs) {
  const Settings settings[] = {{-20, 0.875f}, {-90, 0.875f}, {0, 1.0f},   {-1, 1.0f},
                               {-60, 0.95f},  {-40, 0.25f},  {-60, 0.0f}, {-30, 0.375f}};
  for (const Settings& s : settings) {
    for (double levelDb : {-120.0, -100.0, -75.0, -55.0, -35.0, -18.0, -6.0, 0.0, 6.0, 12.0, 24.0}) {
      SCOPED_TRACE(testing::Message() << "threshold " << s.thresholdDb << " ratio " << s.ratio << " level " << levelDb);
      // A steady level: a constant sample, whose RMS and peak are the level;
      // short times, so that a second settles every gain.
      PreciseEngine fx({s.thresholdDb, s.ratio, 1.0, 10.0}, 48000);
      std::vector<float> x(48000, static_cast<float>(std::pow(10.0, levelDb / 20.0)));
      const float in = x.back();
      fx.run(x);
      const double expected = expectedGainDb(levelDb, s);
      if (std::isinf(expected)) {
        EXPECT_EQ(x.back(), 0.0f) << "the gate mutes";
        continue;
      }
      // Far below an expander's threshold the gain itself is far below a
      // float's range; it is zero then.
      if (expected < -700.0) continue;
      EXPECT_NEAR(dB(x.back() / in), expected, 0.05);
    }
  }
}

TEST(PreciseLawTest, TheCurveRisesWithTheLevelEverywhere) {
  for (float ratio : {0.875f, 1.0f, 0.25f, 0.1f}) {
    precise::Law law = precise::derive(*units::thresholdFromDecibels(-30).value, ratio, 0.0f, 0.5f, 48000);
    std::vector<float> levels, gains;
    for (double dBFS = -130; dBFS < 30; dBFS += 0.01) levels.push_back(static_cast<float>(std::pow(10.0, dBFS / 20)));
    gains.resize(levels.size());
    precise::targets(law, levels.data(), gains.data(), static_cast<int32_t>(levels.size()), true);
    // A limiter's output is flat above its threshold: equal within a float's
    // last bits there.
    const float slack = ratio == 1.0f ? 2e-6f : 0.0f;
    for (size_t i = 1; i < levels.size(); ++i)
      ASSERT_GE(levels[i] * gains[i], levels[i - 1] * gains[i - 1] * (1.0f - slack)) << "ratio " << ratio << " at " << i;
  }
}

// A level that is not a number or infinite (the detector met such a key
// sample) reads as the loudest a float carries: a gain within 0 to 1, no
// more than the largest finite level's, whatever the law, and the same one
// sample at a time as four at once.
TEST(PreciseLawTest, ALevelBeyondNumbersReadsAsTheLoudest) {
  for (float ratio : {0.875f, 1.0f, 0.5f, 0.25f, 0.0f}) {
    for (double kneeDb : {0.0, 6.0}) {
      precise::Options options;
      options.kneeDb = kneeDb;
      const precise::Law law = precise::derive(*units::thresholdFromDecibels(-30).value, ratio, 0.0f, 0.5f, 48000, options);
      const float levels[6] = {NAN, INFINITY, -NAN, FLT_MAX, NAN, INFINITY};
      for (bool amplitudes : {true, false}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio << ", knee " << kneeDb << ", amplitudes " << amplitudes);
        float gains[6];
        precise::targets(law, levels, gains, 6, amplitudes);
        for (float gain : gains) {
          EXPECT_GE(gain, 0.0f);
          EXPECT_LE(gain, std::max(gains[3], ratio < 0.5f ? 1.0f : 0.0f));
        }
        EXPECT_EQ(gains[4], gains[0]);
        EXPECT_EQ(gains[5], gains[1]);
      }
    }
  }
}

// Below the knee's foot a compressor's gain is one; levels eight at a time,
// which may all be passed over as quiet, get the same bits as one at a
// time, which never are, on both sides of the foot, at every scale, and
// with the sign bit set.
TEST(PreciseLawTest, BelowTheKneeTheGainIsOneWhicheverPath) {
  for (float threshold : {0.0f, 0.05f, 0.5f, 0.9f, 1.0f}) {
    for (float ratio : {0.875f, 1.0f, 0.25f}) {
      for (double kneeDb : {0.0, 6.0, 24.0}) {
        precise::Options options;
        options.kneeDb = kneeDb;
        const precise::Law law = precise::derive(threshold, ratio, 0.0f, 0.5f, 48000, options);
        for (bool amplitudes : {true, false}) {
          SCOPED_TRACE(testing::Message() << "threshold " << threshold << ", ratio " << ratio << ", knee " << kneeDb
                                          << ", amplitudes " << amplitudes);
          const double toPower = amplitudes ? 2.0 : 1.0;
          const double foot = std::exp2((law.thresholdLog2 - law.kneeHalf) / toPower);
          std::vector<float> levels;
          for (double f = 0.99; f < 1.01; f += 1e-5) levels.push_back(static_cast<float>(foot * f));
          for (double f = 0.5; f < 2; f += 0.01) levels.push_back(static_cast<float>(-foot * f));
          for (double level = 1e-44; level < 1e38; level *= 1.01) levels.push_back(static_cast<float>(level));
          for (float level : levels) {
            float eight[8], gains[8], alone;
            std::fill(eight, eight + 8, level);
            precise::targets(law, eight, gains, 8, amplitudes);
            precise::targets(law, &level, &alone, 1, amplitudes);
            ASSERT_EQ(gains[0], alone) << "level " << level;
            ASSERT_EQ(gains[7], alone) << "level " << level;
            // (A threshold at silence has no level below its foot.)
            if (ratio >= 0.5f && foot > FLT_MIN && std::fabs(level) < 0.99 * foot) {
              ASSERT_EQ(alone, 1.0f) << "level " << level;
            }
          }
        }
      }
    }
  }
}

// A limiter with the peak detector (attack 0) holds its ceiling from the
// first sample of an onset, for any level a float carries.
TEST(PreciseLawTest, ThePeakLimiterHoldsItsCeilingFarAboveFullScale) {
  const Settings limit{-1, 1.0f, 0.0, 50.0};
  const double ceiling = std::pow(10.0, (-1 + 0.1) / 20.0);
  for (double peakDb : {6.0, 24.0, 300.0}) {
    std::vector<float> x = sine(std::min(std::pow(10.0, peakDb / 20.0), 1e30), 440, 44100, 0.5);
    // Transients: a burst every 100 ms, four times louder.
    for (size_t i = 0; i < x.size(); i += 4410) x[i] *= 4.0f;
    PreciseEngine fx(limit, 44100);
    fx.run(x);
    float peak = 0.0f;
    for (float y : x) peak = std::max(peak, std::fabs(y));
    EXPECT_LE(peak, ceiling) << peakDb << " dBFS";
  }
}

// Bass through a 4:1 compressor: 50 Hz at -6 dBFS, -20 dB, at 10 ms / 100 ms
// and at 1 ms / 20 ms.
TEST(PreciseLawTest, BassDoesNotRippleIntoTheGain) {
  struct Case {
    Settings settings;
    double mostThdPercent;
  };
  for (const Case& c : {Case{{-20, 0.875f, 10, 100}, 0.2}, Case{{-20, 0.875f, 1, 20}, 3.0}}) {
    const Settings& s = c.settings;
    auto reductionAndThd = [&](double hz) {
      const double rate = 48000;
      std::vector<float> x = sine(0.5, hz, rate, 3.0);
      const std::vector<float> in = x;
      PreciseEngine fx(s, static_cast<float>(rate));
      fx.run(x);
      // The last second: whole periods of every harmonic.
      const size_t from = x.size() - static_cast<size_t>(rate);
      double fundamental = 0, harmonics = 0, inPower = 0, outPower = 0;
      for (int k = 1; k <= 10; ++k) {
        double re = 0, im = 0;
        for (size_t i = from; i < x.size(); ++i) {
          re += x[i] * std::cos(2 * kPi * hz * k * i / rate);
          im += x[i] * std::sin(2 * kPi * hz * k * i / rate);
        }
        (k == 1 ? fundamental : harmonics) += re * re + im * im;
      }
      for (size_t i = from; i < x.size(); ++i) inPower += in[i] * in[i], outPower += x[i] * x[i];
      return std::make_pair(10 * std::log10(outPower / inPower), 100 * std::sqrt(harmonics / fundamental));
    };
    const auto [bassReduction, bassThd] = reductionAndThd(50);
    const auto [midReduction, midThd] = reductionAndThd(1000);
    EXPECT_LT(bassThd, c.mostThdPercent) << "% THD at 50 Hz, attack " << s.attackMs << " ms";
    EXPECT_NEAR(bassReduction, midReduction, 0.1) << "dB of gain reduction, 50 Hz against 1 kHz";
    EXPECT_NEAR(midReduction, expectedGainDb(dB(0.5 / std::sqrt(2.0)), s), 0.05);
  }
}

// A step of +20 dB and back of a 1 kHz tone into 4:1 at -20 dB (7.5 dB of
// reduction): Attack and Release are each the time the gain, in dB, takes to
// cover 63 % of its change, within a tenth, at every rate, for a sine and a
// square.
TEST(PreciseLawTest, AttackAndReleaseAreTheTimesTheGainTakesToCover63PercentInDb) {
  struct Times {
    double attackMs, releaseMs;
  };
  for (const Times t : {Times{1, 50}, Times{10, 200}, Times{50, 1000}})
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
      for (bool square : {false, true}) {
        const auto quiet = static_cast<size_t>(0.2 * rate), step = quiet + static_cast<size_t>(t.attackMs * 0.012 * rate);
        const size_t end = step + static_cast<size_t>(t.releaseMs * 0.008 * rate);
        std::vector<float> x(end);
        for (size_t i = 0; i < end; ++i) {
          const double rms = i >= quiet && i < step ? 0.316227766 : 0.0316227766;
          const double phase = std::sin(2 * kPi * 1000 * i / rate);
          x[i] = static_cast<float>(square ? (phase >= 0 ? rms : -rms) : rms * std::sqrt(2.0) * phase);
        }
        const std::vector<float> in = x;
        PreciseEngine fx({-20, 0.875f, t.attackMs, t.releaseMs}, static_cast<float>(rate));
        fx.run(x);
        // The gain where the input is far from a zero crossing.
        auto gainDb = [&](size_t i) { return dB(x[i] / in[i]); };
        auto sound = [&](size_t i) { return std::fabs(in[i]) > 0.5 * std::fabs(in[quiet]) || square; };
        auto settled = [&](size_t before) {
          double sum = 0;
          int count = 0;
          for (size_t i = before - static_cast<size_t>(0.002 * rate); i < before; ++i)
            if (sound(i) && std::fabs(in[i]) > 0.7 * 0.0316227766) sum += gainDb(i), ++count;
          return sum / count;
        };
        auto time63 = [&](size_t from, size_t to) {
          const double g0 = settled(from), g1 = settled(to), goal = g0 + 0.632 * (g1 - g0);
          for (size_t i = from; i < to; ++i)
            if (sound(i) && std::fabs(in[i]) > 0.7 * std::fabs(in[i]) && (g1 < g0 ? gainDb(i) <= goal : gainDb(i) >= goal))
              return (i - from) * 1000.0 / rate;
          return -1.0;
        };
        const double attack = time63(quiet, step), release = time63(step, end);
        EXPECT_NEAR(attack, t.attackMs, 0.1 * t.attackMs) << (square ? "square" : "sine") << " at " << rate << " Hz";
        EXPECT_NEAR(release, t.releaseMs, 0.1 * t.releaseMs) << (square ? "square" : "sine") << " at " << rate << " Hz";
      }
}

TEST(PreciseLawTest, AnyBlockSizeGivesTheSameBits) {
  // Bursts and pauses, with spikes.
  std::vector<float> signal = sine(0.8, 97, 44100, 0.5);
  for (size_t i = 0; i < signal.size(); ++i) signal[i] *= (i / 1500) % 2 ? 0.003f : 1.0f;
  for (size_t i = 0; i < signal.size(); i += 1000) signal[i] = 3.0f;
  precise::Options everyday;  // the gain holds mid-group, each channel on its own
  everyday.holdMs = 3;
  everyday.unlinked = true;
  everyday.highPassHz = 80;
  everyday.lookaheadMs = 1.3;
  precise::Options midSide = everyday;  // the key filtered where mid and side were put
  midSide.unlinked = false;
  midSide.midSide = true;
  precise::Options truePeak;  // the limiter's window, release and average across blocks
  truePeak.lookaheadMs = 1.3;
  truePeak.detector = precise::Detector::kTruePeak;
  precise::Options trueKnee = truePeak;
  trueKnee.kneeDb = 6;
  trueKnee.unlinked = true;
  for (const Settings& s : {Settings{-24, 0.9f, 3, 120}, Settings{-24, 0.9f, 0, 120}, Settings{-40, 0.2f, 1, 60},
                            Settings{-30, 0.2f, 1, 60, everyday}, Settings{-30, 0.9f, 0, 60, everyday},
                            Settings{-30, 0.2f, 1, 60, midSide}, Settings{-12, 1.0f, 0, 20},
                            Settings{-12, 1.0f, 0.5, 20, truePeak}, Settings{-12, 1.0f, 0, 20, trueKnee},
                            Settings{-24, 0.9f, 3, 120, truePeak}}) {
    std::vector<float> whole = signal;
    PreciseEngine reference(s, 44100);
    reference.run(whole, static_cast<int32_t>(whole.size()));
    for (int32_t block : {1, 3, 64, 65, 512}) {
      std::vector<float> pieces = signal;
      PreciseEngine fx(s, 44100);
      fx.run(pieces, block);
      size_t first = 0;
      while (first < whole.size() && pieces[first] == whole[first]) ++first;
      ASSERT_EQ(first, whole.size()) << "blocks of " << block << ": " << pieces[first] << " against " << whole[first];
    }
  }
}

// A key sample that is not a number or infinite, or subnormal ones, leave
// the output finite for finite input once they have passed.
TEST(PreciseLawTest, HostileSamplesPassAndTheDetectorRecovers) {
  for (float bad : {NAN, INFINITY, -INFINITY, 1e-40f, 3e38f}) {
    PreciseEngine fx({-20, 0.875f, 5, 50}, 44100);
    std::vector<float> x = sine(0.3, 440, 44100, 0.2);
    x[100] = bad;
    fx.run(x, 256);
    for (size_t i = 512; i < x.size(); ++i) ASSERT_TRUE(std::isfinite(x[i])) << bad << " at " << i;
    EXPECT_GT(std::fabs(x.back() - 0.0f) + std::fabs(x[x.size() - 30]), 0.01f) << "sound again after " << bad;
  }
}

}  // namespace
