/*
 * Covers the engine's audio paths. Replacing output is checked bit for bit against three things:
 * the input at one curve setting, an in-place run, and a per-sample reference model across uneven
 * block splits. Adding output is checked as the prior contents plus the replaced result. The
 * remaining tests cover zero or negative frame counts, a zero output level, a nonzero trigger,
 * silence under a gate, non-finite and huge inputs, the peak meter's read-and-reset, and the
 * caller's MXCSR. Each test builds its engines with `makeEngine`, and the fixture clears
 * RecordingHost first.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "reference.h"
#include "support.h"

using namespace testing_support;

namespace {

// Compares representations: with `==`, -0.0 would equal 0.0 and a NaN would never equal itself.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Sizes are checked first, and the first differing sample stops the test with its index.
void expectSameBits(const std::vector<float>& actual, const std::vector<float>& expected, const char* what) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
    ASSERT_TRUE(sameBits(actual[i], expected[i])) << what << " sample " << i << ": " << actual[i] << " vs " << expected[i];
}

class AudioProcessTest : public ::testing::Test {
 protected:
  // Clears what RecordingHost recorded, so nothing from one test reaches the next.
  void SetUp() override { RecordingHost::reset(); }
};

TEST_F(AudioProcessTest, UnityCurveCopiesTheInputExactly) {
  auto effect = makeEngine();
  // With kRatio at 0.5, the output must equal the input bit for bit. The 7.0 fill shows any sample
  // left unwritten.
  effect->setParameter(kRatio, 0.5f);
  StereoBlock in(testSignal(4096, 1), testSignal(4096, 2));
  StereoBlock out(4096, 7.0f);
  effect->processReplacing(in.channels(), out.channels(), 4096);
  expectSameBits(out.left, in.left, "left");
  expectSameBits(out.right, in.right, "right");
}

TEST_F(AudioProcessTest, InPlaceEqualsSeparateBuffers) {
  auto separate = makeEngine();
  auto inPlace = makeEngine();
  StereoBlock in(testSignal(6000, 3), testSignal(6000, 4));
  StereoBlock out(6000);
  // A copy of `in`, used as both the input and the output buffer.
  StereoBlock shared(in);
  separate->processReplacing(in.channels(), out.channels(), 6000);
  inPlace->processReplacing(shared.channels(), shared.channels(), 6000);
  expectSameBits(shared.left, out.left, "left");
  expectSameBits(shared.right, out.right, "right");
}

TEST_F(AudioProcessTest, ProcessAddsToTheOutput) {
  auto replacing = makeEngine();
  auto adding = makeEngine();
  StereoBlock in(testSignal(3000, 5), testSignal(3000, 6));
  StereoBlock replaced(3000);
  // Starting from 0.25, the adding path must give exactly 0.25 plus the replaced sample, compared
  // with `==`.
  StereoBlock added(3000, 0.25f);
  replacing->processReplacing(in.channels(), replaced.channels(), 3000);
  adding->processAdding(in.channels(), added.channels(), 3000);
  for (size_t i = 0; i < 3000; ++i) {
    ASSERT_EQ(added.left[i], 0.25f + replaced.left[i]) << i;
    ASSERT_EQ(added.right[i], 0.25f + replaced.right[i]) << i;
  }
  EXPECT_EQ(adding->derived().gain, replacing->derived().gain) << "both leave the same state";
}

TEST_F(AudioProcessTest, EmptyOrNegativeBlocksChangeNothing) {
  auto effect = makeEngine();
  StereoBlock warmUp(testSignal(100, 7), testSignal(100, 8));
  StereoBlock sink(100);
  effect->processReplacing(warmUp.channels(), sink.channels(), 100);
  const float gain = effect->derived().gain;
  const int32_t position = effect->getSensor().getPosition();
  StereoBlock in(16, 0.9f);
  StereoBlock out(16, 3.0f);
  // Both paths run with 0, -1 and INT32_MIN frames. The gain, the sensor position and the 3.0 fill
  // must all be unchanged.
  for (int32_t frames : {0, -1, INT32_MIN}) {
    effect->processReplacing(in.channels(), out.channels(), frames);
    effect->processAdding(in.channels(), out.channels(), frames);
  }
  EXPECT_EQ(effect->derived().gain, gain);
  EXPECT_EQ(effect->getSensor().getPosition(), position);
  for (float sample : out.left) EXPECT_EQ(sample, 3.0f);
}

TEST_F(AudioProcessTest, OutputZeroMutesWhileTheGainKeepsRunning) {
  auto muted = makeEngine();
  auto audible = makeEngine();
  // kOutput at 0 writes zeros, but the gain is still computed, equal to the audible instance's and
  // below 1.
  muted->setParameter(kOutput, 0.0f);
  StereoBlock in(testSignal(5000, 9), testSignal(5000, 10));
  StereoBlock mutedOut(5000, 1.0f), audibleOut(5000);
  muted->processReplacing(in.channels(), mutedOut.channels(), 5000);
  audible->processReplacing(in.channels(), audibleOut.channels(), 5000);
  for (size_t i = 0; i < 5000; ++i) ASSERT_EQ(mutedOut.left[i], 0.0f);
  EXPECT_EQ(muted->derived().gain, audible->derived().gain);
  EXPECT_LT(muted->derived().gain, 1.0f);
}

TEST_F(AudioProcessTest, SendingDoesNotChangeTheOutput) {
  auto normal = makeEngine();
  auto sender = makeEngine();
  // A nonzero kTrigger must leave the output bit-identical.
  sender->setParameter(kTrigger, 0.2f);
  StereoBlock in(testSignal(4000, 11), testSignal(4000, 12));
  StereoBlock a(4000), b(4000);
  normal->processReplacing(in.channels(), a.channels(), 4000);
  sender->processReplacing(in.channels(), b.channels(), 4000);
  expectSameBits(b.left, a.left, "left");
  expectSameBits(b.right, a.right, "right");
}

// Whole renders in uneven blocks against the plain per-sample model.
TEST_F(AudioProcessTest, RendersMatchThePerSampleModel) {
  struct Setting {
    const char* name;
    float threshold, ratio, attack, release, output;
  };
  // The values are normalised parameter settings, one row per named case.
  const Setting settings[] = {
      {"default", 0.3f, 0.75f, 0.1f, 0.075f, 0.125f},  {"peak compress", 0.3f, 0.75f, 0.0f, 0.2f, 0.2f},
      {"limiter", 0.4f, 1.0f, 0.05f, 0.3f, 0.125f},   {"expand", 0.35f, 0.25f, 0.2f, 0.4f, 0.125f},
      {"gate", 0.3f, 0.0f, 0.3f, 0.1f, 0.125f},       {"peak gate", 0.2f, 0.0f, 0.0f, 0.05f, 0.3f},
      {"hard 5:1", 0.6f, 0.9f, 0.6f, 0.8f, 0.5f},
  };
  const size_t frames = 30000;
  const auto left = testSignal(frames, 21), right = testSignal(frames, 22);
  for (const Setting& s : settings) {
    auto effect = makeEngine();
    setAll(*effect, {{kThreshold, s.threshold}, {kRatio, s.ratio}, {kAttack, s.attack}, {kRelease, s.release},
                     {kOutput, s.output}});
    StereoBlock in(left, right), out(frames), expected(frames);
    ReferenceModel model;
    // The model renders all 30000 frames in one call. The input is passed twice, once as the
    // signal and once as the key.
    model.render(*effect, in.left.data(), in.right.data(), in.left.data(), in.right.data(), expected.left.data(),
                 expected.right.data(), static_cast<int>(frames));
    size_t done = 0;
    // Three blocks of each size total 3 + 192 + 1533 + 6144 + 21 = 7893 frames. The remaining
    // 22107 go in the single call after the loop.
    for (int32_t block : {1, 64, 511, 2048, 7}) {
      for (int repeat = 0; repeat < 3 && done < frames; ++repeat) {
        const auto n = static_cast<int32_t>(std::min<size_t>(block, frames - done));
        float* inputs[2] = {in.left.data() + done, in.right.data() + done};
        float* outputs[2] = {out.left.data() + done, out.right.data() + done};
        effect->processReplacing(inputs, outputs, n);
        done += static_cast<size_t>(n);
      }
    }
    float* inputs[2] = {in.left.data() + done, in.right.data() + done};
    float* outputs[2] = {out.left.data() + done, out.right.data() + done};
    effect->processReplacing(inputs, outputs, static_cast<int32_t>(frames - done));
    SCOPED_TRACE(s.name);
    expectSameBits(out.left, expected.left, "left");
    expectSameBits(out.right, expected.right, "right");
    // The gain state must match the model's exactly as well.
    EXPECT_EQ(effect->derived().gain, model.gain);
  }
}

TEST_F(AudioProcessTest, TheGainStaysANormalFloatUnderAClosedGate) {
  auto effect = makeEngine();
  // With kRatio and kRelease both 0, 20000 silent frames must leave the gain at or above 1e-35 and
  // a normal float.
  setAll(*effect, {{kRatio, 0.0f}, {kRelease, 0.0f}});
  StereoBlock silence(20000), out(20000);
  effect->processReplacing(silence.channels(), out.channels(), 20000);
  EXPECT_GE(effect->derived().gain, 1e-35f);
  EXPECT_TRUE(std::isnormal(effect->derived().gain));
}

TEST_F(AudioProcessTest, DetectorRecoversAfterNonFiniteKeySamples) {
  for (float bad : {NAN, INFINITY}) {
    auto effect = makeEngine();
    auto clean = makeEngine();
    StereoBlock spiked(testSignal(2000, 30), testSignal(2000, 31));
    // Frame 500 of both channels carries the bad value.
    spiked.left[500] = bad;
    spiked.right[500] = bad;
    StereoBlock spikeOut(2000);
    effect->processReplacing(spiked.channels(), spikeOut.channels(), 2000);
    // After the window has passed, both instances see the same squares, and a
    // long enough stretch brings their gains together.
    StereoBlock tail(testSignal(200000, 32), testSignal(200000, 33));
    StereoBlock a(200000), b(200000);
    effect->processReplacing(tail.channels(), a.channels(), 200000);
    clean->processReplacing(tail.channels(), b.channels(), 200000);
    // A finite sum of squares shows the bad sample has left the detector.
    EXPECT_TRUE(std::isfinite(effect->getSensor().getSumOfSquares()));
    EXPECT_NEAR(a.left.back(), b.left.back(), 1e-4) << bad;
    EXPECT_NEAR(effect->derived().gain, clean->derived().gain, 1e-4) << bad;
  }
}

TEST_F(AudioProcessTest, HugeFiniteInputGivesFiniteOutput) {
  auto effect = makeEngine();
  effect->setParameter(kOutput, 1.0f);
  effect->setParameter(kRatio, 0.5f);
  // Out starts at 3e38, and the replacing then adding passes must saturate at ±FLT_MAX, never
  // reaching infinity.
  StereoBlock in(64, 3e38f), out(64, 3e38f);
  in.right.assign(64, -3e38f);
  effect->processReplacing(in.channels(), out.channels(), 64);
  effect->processAdding(in.channels(), out.channels(), 64);
  for (size_t i = 0; i < 64; ++i) {
    ASSERT_EQ(out.left[i], FLT_MAX);
    ASSERT_EQ(out.right[i], -FLT_MAX);
  }
}

TEST_F(AudioProcessTest, MeterShowsTheOutputPeakSinceTheLastReading) {
  auto effect = makeEngine();
  effect->setParameter(kRatio, 0.5f);
  StereoBlock in(100, 0.1f), out(100);
  // The peak is |−0.7|. The first read gives 0.7 and resets to 0. The next block of 0.2 reads 0.2.
  in.right[40] = -0.7f;
  effect->processReplacing(in.channels(), out.channels(), 100);
  StereoBlock quiet(100, 0.2f);
  effect->processReplacing(quiet.channels(), out.channels(), 100);
  EXPECT_EQ(effect->takeMeter(), 0.7f);
  EXPECT_EQ(effect->takeMeter(), 0.0f);
  effect->processReplacing(quiet.channels(), out.channels(), 100);
  EXPECT_EQ(effect->takeMeter(), 0.2f);
}

TEST_F(AudioProcessTest, TheCallersFloatingPointModeIsRestored) {
  // The low six MXCSR bits are the sticky exception flags, which are masked out of the comparison.
  const unsigned before = _mm_getcsr();
  auto effect = makeEngine();
  StereoBlock in(testSignal(256, 40), testSignal(256, 41)), out(256);
  effect->processReplacing(in.channels(), out.channels(), 256);
  EXPECT_EQ(_mm_getcsr() & ~0x3Fu, before & ~0x3Fu) << "only the sticky exception flags may change";
}

}  // namespace
