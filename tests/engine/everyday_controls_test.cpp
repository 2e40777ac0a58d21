// The everyday controls of the precise curve through the engine: the knee's
// static points, parallel compression, the key's high-pass, the lookahead's
// latency and ceiling, range and hold on a gated burst, and the stereo link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/base/kernels.h"
#include "engine/precise/key_filter.h"
#include "engine/precise/law.h"
#include "engine/classic/units.h"
#include "tests/engine/precise_fixture.h"

namespace {

constexpr float kRate = 48000.0f;

struct Settings {
  double thresholdDb = -20;
  float ratio = 0.875f;  // 4:1
  double attackMs = 1, releaseMs = 10;
  precise::Options options;
};

struct Fixture {
  triggerbus::Bus bus;
  Engine engine;
  explicit Fixture(const Settings& s) : engine(bus, kRate) {
    setUpPrecise(engine, s.thresholdDb, s.ratio, s.attackMs, s.releaseMs, s.options);
  }
  // Stereo in place, in blocks of 256.
  void run(std::vector<float>& left, std::vector<float>& right) {
    for (size_t start = 0; start < left.size(); start += 256) {
      const auto n = static_cast<int32_t>(std::min<size_t>(256, left.size() - start));
      float* io[2] = {left.data() + start, right.data() + start};
      engine.processReplacing(io, io, n);
    }
  }
  void run(std::vector<float>& both) {
    std::vector<float> right = both;
    run(both, right);
  }
};

// A steady level's gain, in dB.
double steadyGainDb(const Settings& s, double levelDb) {
  Fixture fx(s);
  std::vector<float> x(static_cast<size_t>(kRate / 2), amplitude(levelDb));
  fx.run(x);
  return dB(x.back() / amplitude(levelDb));
}

TEST(EverydayControlsTest, TheKneeBendsTheCurveQuadraticallyAroundTheThreshold) {
  // The published soft knee: within W/2 of T the output is
  // x + (1/N - 1)(x - T + W/2)^2 / (2W).
  for (double knee : {0.0, 6.0, 12.0, 24.0}) {
    for (double offset : {-15.0, -6.0, -3.0, -1.0, 0.0, 1.0, 3.0, 6.0, 15.0}) {
      Settings s;
      s.options.kneeDb = knee;
      const double T = s.thresholdDb, x = T + offset, inverseN = 0.25;
      double expected = 0;
      if (2 * offset >= knee)
        expected = (T + offset * inverseN) - x;
      else if (2 * offset > -knee)
        expected = (inverseN - 1) * std::pow(offset + knee / 2, 2) / (2 * knee);
      EXPECT_NEAR(steadyGainDb(s, x), expected, 0.05) << "knee " << knee << " at T" << offset;
    }
  }
}

TEST(EverydayControlsTest, HalfMixIsTheAverageOfDryAndWet) {
  std::vector<float> dry(24000);
  for (size_t i = 0; i < dry.size(); ++i) dry[i] = static_cast<float>(0.8 * std::sin(2 * kPi * 220 * i / kRate) * (i % 6000 < 3000 ? 1.0 : 0.1));
  Settings wet, half;
  half.options.mixPercent = 50;
  std::vector<float> compressed = dry, parallel = dry;
  Fixture(wet).run(compressed);
  Fixture(half).run(parallel);
  for (size_t i = 0; i < dry.size(); ++i)
    ASSERT_NEAR(parallel[i], 0.5f * dry[i] + 0.5f * compressed[i], 1e-6f) << i;
}

TEST(EverydayControlsTest, TheKeysHighPassKeepsBassOutOfTheDetectorAndTheAudioUntouched) {
  Settings s;
  s.options.highPassHz = 120;
  auto reductionDb = [&](double hz, const Settings& setup) {
    std::vector<float> x(static_cast<size_t>(kRate));
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * kPi * hz * i / kRate));
    const std::vector<float> in = x;
    Fixture(setup).run(x);
    double inPower = 0, outPower = 0;
    for (size_t i = x.size() / 2; i < x.size(); ++i) inPower += in[i] * in[i], outPower += x[i] * x[i];
    return 10 * std::log10(outPower / inPower);
  };
  EXPECT_GT(reductionDb(30, s), -0.5) << "30 Hz, 24 dB down in the key, stays below the threshold";
  EXPECT_LT(reductionDb(1000, s), -7.0) << "1 kHz is compressed as without the filter";
  EXPECT_LT(reductionDb(30, Settings{}), -7.0) << "without the filter 30 Hz is compressed too";

  Settings unity = s;
  unity.ratio = 0.5f;  // 1:1
  std::vector<float> x(4800), in;
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.5 * std::sin(0.01 * i));
  in = x;
  Fixture(unity).run(x);
  EXPECT_EQ(x, in) << "the filter is on the key only";
}

// The key's filter steps four samples at a time: the detector must still
// see the level the section gives run sample by sample (in double here),
// at any block size.
TEST(EverydayControlsTest, TheKeysFilterIsItsSectionAtAnyBlockSize) {
  struct Case {
    double hz, rate;
  };
  for (const Case c : {Case{20, 44100}, Case{120, 48000}, Case{500, 96000}}) {
    const precise::Law law = precise::derive(0.5f, 0.875f, 0.1f, 0.3f, static_cast<float>(c.rate),
                                             precise::Options{0, 100, c.hz});
    ASSERT_TRUE(law.highPass);
    // Noise stepping up in level, over bass that the filter takes away.
    std::vector<float> left(static_cast<size_t>(c.rate)), right(left.size());
    uint32_t seed = 1;
    for (size_t i = 0; i < left.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
      left[i] = (i < left.size() / 2 ? 0.01f : 0.5f) * noise + static_cast<float>(0.5 * std::sin(2 * kPi * 5 * i / c.rate));
      right[i] = -left[i];
    }
    std::vector<float> whole;
    for (int32_t block : {4096, 1, 3, 7, 64}) {
      precise::KeyFilter filter;
      filter.design(law.b0, law.a1, law.a2);
      std::vector<float> outL(left.size()), outR(left.size());
      for (size_t start = 0; start < left.size(); start += static_cast<size_t>(block)) {
        const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), left.size() - start));
        filter.run(left.data() + start, right.data() + start, n, outL.data() + start, outR.data() + start);
      }
      if (!whole.empty()) {
        ASSERT_EQ(outL, whole) << "blocks of " << block;
        continue;
      }
      whole = outL;
      // The section in double; levels over 10 ms.
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0, expected = 0, got = 0;
      const auto window = static_cast<size_t>(c.rate / 100);
      for (size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(outR[i], -outL[i]) << "the channels are filtered alike";
        const double y = law.b0 * (left[i] - 2.0 * x1 + x2) - law.a1 * y1 - law.a2 * y2;
        x2 = x1, x1 = left[i], y2 = y1, y1 = y;
        expected += y * y;
        got += static_cast<double>(outL[i]) * outL[i];
        if ((i + 1) % window == 0) {
          if (i > left.size() / 10) {  // once the bass's onset has passed
            ASSERT_NEAR(dB(got) / 2, dB(expected) / 2, 0.05) << c.hz << " Hz at " << c.rate << ", sample " << i;
          }
          expected = got = 0;
        }
      }
    }
  }
}

// The filter can write the detector's input itself: the same bits as its
// samples passed through the detector-input pass, in any blocks, for every
// kind of input, and where a sample is not a number.
TEST(EverydayControlsTest, TheFilterWritesTheDetectorInputAsItsOwnPassWould) {
  using Output = precise::KeyFilter::Output;
  const precise::Law law = precise::derive(0.5f, 0.875f, 0.1f, 0.3f, kRate, precise::Options{0, 100, 80});
  std::vector<float> left(4000), right(left.size());
  uint32_t seed = 7;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  };
  for (size_t i = 0; i < left.size(); ++i) {
    left[i] = noise() * (i % 500 < 250 ? 1.0f : 1e30f);
    right[i] = i % 3 == 0 ? -left[i] : noise();  // some of equal magnitude
  }
  left[3900] = NAN;
  right[3950] = NAN;
  const int32_t n = static_cast<int32_t>(left.size());
  for (const Output output : {Output::kPowers, Output::kMagnitudes, Output::kLouderPower, Output::kLouderMagnitude}) {
    const bool peak = output == Output::kMagnitudes || output == Output::kLouderMagnitude;
    const bool louder = output == Output::kLouderPower || output == Output::kLouderMagnitude;
    // The samples, then the detector's input from them.
    precise::KeyFilter apart;
    apart.design(law.b0, law.a1, law.a2);
    std::vector<float> samplesL(left.size()), samplesR(left.size()), expectedL(left.size()), expectedR(left.size());
    apart.run(left.data(), right.data(), n, samplesL.data(), samplesR.data());
    if (louder) {
      peak ? kernels::detectorInputs<true, false>(samplesL.data(), samplesR.data(), n, expectedL.data())
           : kernels::detectorInputs<false, false>(samplesL.data(), samplesR.data(), n, expectedL.data());
    } else {
      peak ? kernels::detectorInputs<true>(samplesL.data(), n, expectedL.data())
           : kernels::detectorInputs<false>(samplesL.data(), n, expectedL.data());
      peak ? kernels::detectorInputs<true>(samplesR.data(), n, expectedR.data())
           : kernels::detectorInputs<false>(samplesR.data(), n, expectedR.data());
    }
    for (int32_t block : {4000, 3, 7}) {
      SCOPED_TRACE(testing::Message() << "output " << static_cast<int>(output) << ", blocks of " << block);
      precise::KeyFilter together;
      together.design(law.b0, law.a1, law.a2);
      std::vector<float> gotL(left.size()), gotR(left.size());
      for (int32_t start = 0; start < n; start += block) {
        const int32_t count = std::min(block, n - start);
        switch (output) {
          case Output::kPowers:
            together.run<Output::kPowers>(&left[start], &right[start], count, &gotL[start], &gotR[start]);
            break;
          case Output::kMagnitudes:
            together.run<Output::kMagnitudes>(&left[start], &right[start], count, &gotL[start], &gotR[start]);
            break;
          case Output::kLouderPower:
            together.run<Output::kLouderPower>(&left[start], &right[start], count, &gotL[start], &gotR[start]);
            break;
          default:
            together.run<Output::kLouderMagnitude>(&left[start], &right[start], count, &gotL[start], &gotR[start]);
        }
      }
      EXPECT_EQ(std::memcmp(gotL.data(), expectedL.data(), left.size() * sizeof(float)), 0);
      if (!louder) {
        EXPECT_EQ(std::memcmp(gotR.data(), expectedR.data(), left.size() * sizeof(float)), 0);
      }
    }
  }
}

TEST(EverydayControlsTest, TheLatencyIsTheDelayAnImpulseShows) {
  for (double ms : {0.0, 1.0, 5.0, 10.0}) {
    Settings s;
    s.ratio = 0.5f;
    s.options.lookaheadMs = ms;
    Fixture fx(s);
    std::vector<float> x(2048, 0.0f);
    x[10] = 0.5f;
    fx.run(x);
    const auto at = std::find(x.begin(), x.end(), 0.5f) - x.begin();
    EXPECT_EQ(at - 10, fx.engine.latency()) << ms << " ms";
    EXPECT_EQ(fx.engine.latency(), static_cast<int32_t>(kRate * ms / 1000)) << ms << " ms";
  }
}

// Sharp transients at +6 dBFS through a limiter at -1 dB with 5 ms of
// lookahead and the default RMS attack: no sample above the ceiling.
TEST(EverydayControlsTest, ALookaheadLimiterHoldsItsCeilingOnTransients) {
  std::vector<float> drums(static_cast<size_t>(kRate * 2), 0.0f);
  uint32_t noise = 1;
  for (size_t hit = 0; hit < drums.size(); hit += 5000) {
    for (size_t i = 0; i < 4000 && hit + i < drums.size(); ++i) {
      noise = noise * 1664525u + 1013904223u;
      const double decay = std::exp(-static_cast<double>(i) / 600.0);
      drums[hit + i] = static_cast<float>(2.0 * decay * (static_cast<int32_t>(noise) / 2147483648.0));
    }
  }
  for (double attack : {0.0, 1.098, 5.0, 20.0}) {
    Settings s;
    s.thresholdDb = -1;
    s.ratio = 1.0f;
    s.attackMs = attack;
    s.releaseMs = 50;
    s.options.lookaheadMs = 5;
    std::vector<float> x = drums;
    Fixture(s).run(x);
    float peak = 0;
    for (float y : x) peak = std::max(peak, std::fabs(y));
    EXPECT_LE(peak, amplitude(-1.0) * 1.0001f) << "attack " << attack << " ms: " << dB(peak) << " dBFS";
    EXPECT_GT(peak, amplitude(-1.5)) << "and reaches it";
  }
}

// A burst, then a quiet passage: the gate opens on the burst, holds, then
// closes to its range, not to silence.
TEST(EverydayControlsTest, RangeAndHoldShapeAGate) {
  Settings s;
  s.thresholdDb = -40;
  s.ratio = 0.0f;  // GATE
  s.attackMs = 0.5;
  s.releaseMs = 5;
  s.options.rangeDb = -20;
  s.options.holdMs = 50;
  std::vector<float> x(static_cast<size_t>(kRate * 0.5));
  const size_t burstEnd = static_cast<size_t>(kRate * 0.1);
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>((i < burstEnd ? 0.5 : 0.001) * std::sin(2 * kPi * 1000 * i / kRate));
  const std::vector<float> in = x;
  Fixture(s).run(x);
  auto gainAt = [&](double seconds) {
    const auto i = static_cast<size_t>(seconds * kRate);
    double inPower = 0, outPower = 0;
    for (size_t k = i; k < i + 48; ++k) inPower += in[k] * in[k], outPower += x[k] * x[k];
    return 10 * std::log10(outPower / inPower);
  };
  EXPECT_NEAR(gainAt(0.05), 0.0, 0.01) << "open on the burst";
  EXPECT_NEAR(gainAt(0.13), 0.0, 0.01) << "held open 50 ms after it";
  EXPECT_NEAR(gainAt(0.4), -20.0, 0.05) << "closed to the range";
  Settings noHold = s;
  noHold.options.holdMs = 0;
  x = in;
  Fixture(noHold).run(x);
  EXPECT_LT(gainAt(0.16), -19.0) << "without the hold it has closed 60 ms after the burst";
}

// A knee on GATE: the gain falls through the knee's width, from none at its
// top to the range (or -90 dB) at its foot, as the square of the way down.
TEST(EverydayControlsTest, AKneeOnAGateFallsThroughItsWidth) {
  for (double range : {-90.0, -30.0}) {
    Settings s;
    s.ratio = 0.0f;  // GATE at -20 dB
    s.options.kneeDb = 12;
    s.options.rangeDb = range;
    double last = -INFINITY;
    for (double level = -27.0; level <= -13.0; level += 0.5) {
      const double gain = steadyGainDb(s, level), way = std::clamp((-14.0 - level) / 12.0, 0.0, 1.0);
      if (level > -26.0) {
        EXPECT_NEAR(gain, range * way * way, 0.05) << level << " dBFS, range " << range;
      } else {
        EXPECT_LE(gain, range + 0.05) << level << " dBFS: at the range, or muted";
      }
      EXPECT_GE(gain, last - 1e-6) << "rises with the level at " << level << " dBFS";
      last = gain;
    }
  }
}

TEST(EverydayControlsTest, UnlinkedChannelsEachFollowTheirOwnLevel) {
  auto run = [](bool unlinked) {
    Settings s;
    s.options.unlinked = unlinked;
    std::vector<float> left(24000), right(24000);
    for (size_t i = 0; i < left.size(); ++i) {
      left[i] = static_cast<float>(0.9 * std::sin(0.05 * i));
      right[i] = static_cast<float>(0.01 * std::sin(0.07 * i));
    }
    const std::vector<float> quiet = right;
    Fixture fx(s);
    fx.run(left, right);
    return std::make_pair(left.back() / static_cast<float>(0.9 * std::sin(0.05 * 23999)), right == quiet);
  };
  EXPECT_TRUE(run(true).second) << "unlinked: the quiet channel passes untouched";
  EXPECT_FALSE(run(false).second) << "linked: the loud channel turns both down";
  EXPECT_LT(run(true).first, 0.5f) << "unlinked: the loud channel is compressed";
}

// Mid/side: a loud side is compressed while a quiet mid passes as it was;
// with no side at all, the mid is compressed exactly as linked channels are.
TEST(EverydayControlsTest, MidSideTreatsMidAndSideApart) {
  std::vector<float> left(24000), right(24000);
  for (size_t i = 0; i < left.size(); ++i) {
    const auto mid = static_cast<float>(0.01 * std::sin(0.05 * i)), side = static_cast<float>(0.9 * std::sin(0.07 * i));
    left[i] = mid + side;
    right[i] = mid - side;
  }
  const std::vector<float> inLeft = left, inRight = right;
  Settings s;
  s.options.midSide = true;
  Fixture(s).run(left, right);
  double sideIn = 0, sideOut = 0;
  for (size_t i = 12000; i < left.size(); ++i) {
    const double midIn = (inLeft[i] + inRight[i]) / 2.0, midOut = (left[i] + right[i]) / 2.0;
    ASSERT_NEAR(midOut, midIn, 1e-7) << "the quiet mid passes, at " << i;
    sideIn += std::pow((inLeft[i] - inRight[i]) / 2.0, 2);
    sideOut += std::pow((left[i] - right[i]) / 2.0, 2);
  }
  EXPECT_LT(10 * std::log10(sideOut / sideIn), -6.0) << "the loud side is compressed";

  std::vector<float> mono(24000);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<float>(0.9 * std::sin(0.05 * i));
  std::vector<float> linked = mono, linkedRight = mono, midSide = mono, midSideRight = mono;
  Settings plain;
  plain.options.holdMs = 1;  // the same signal path as mid/side, but linked
  Fixture(plain).run(linked, linkedRight);
  plain.options.midSide = true;
  Fixture(plain).run(midSide, midSideRight);
  EXPECT_EQ(midSide, linked);
  EXPECT_EQ(midSideRight, linkedRight);

  // Samples near the float's largest, turned down to nothing by a limiter:
  // their mid is finite, so the output is too.
  Settings limiter;
  limiter.ratio = 1.0f;
  limiter.attackMs = 0;
  limiter.options.midSide = true;
  std::vector<float> huge(4800, 3.0e38f), hugeRight(4800, 3.0e38f);
  Fixture(limiter).run(huge, hugeRight);
  for (size_t i = 0; i < huge.size(); ++i)
    ASSERT_TRUE(std::isfinite(huge[i]) && std::isfinite(hugeRight[i])) << "at " << i;
}

}  // namespace
