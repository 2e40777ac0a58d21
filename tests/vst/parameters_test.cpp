/*
 * Tests how the effect turns its six stored parameter values into the engine's derived state. It
 * covers the default program, ignored indices, smoothing lengths from the sample rate, the
 * compress/expand switch, output gain, trigger decoding, storage into the current program,
 * robustness to extreme values, the meter, and instance counting on the shared trigger bus. Each
 * derived value is read through engine().derived() right after setParameter. The tests thereby
 * also show that derivation happens on a parameter change, not on a rate change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/bus/trigger_bus.h"
#include "support.h"

using testing_support::makeSorvex;
using testing_support::StereoBlock;

namespace {

TEST(ParametersTest, ANewEffectHoldsTheDefaultProgram) {
  auto effect = makeSorvex();
  // The default program in parameter order: threshold, ratio, output, attack, release, trigger.
  const float expected[] = {0.3f, 0.75f, 0.125f, 0.1f, 0.075f, 0.0f};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(effect->getParameter(i), expected[i]) << i;
  // Threshold 0.3 derives a level of 0.12; 20·log10(0.12) is about -18.4, the default threshold
  // text.
  EXPECT_FLOAT_EQ(effect->engine().derived().thresholdLevel, 0.12f);
  EXPECT_FALSE(effect->engine().derived().expandMode);
  EXPECT_EQ(effect->engine().derived().outputGain, 1.0f);
  // At the default 44100 Hz, attack 0.1 gives 48 samples and release 0.075 gives 2418. Each
  // coefficient is 1/samples computed in double and rounded to float.
  EXPECT_EQ(effect->engine().derived().fallSamples, 48);
  EXPECT_EQ(effect->engine().derived().fallCoefficient, static_cast<float>(1.0 / 48));
  EXPECT_EQ(effect->engine().derived().riseSamples, 2418);
  EXPECT_EQ(effect->engine().derived().riseCoefficient, static_cast<float>(1.0 / 2418));
  EXPECT_EQ(effect->engine().derived().triggerMode, kTriggerNormal);
  EXPECT_EQ(effect->engine().derived().triggerChannel, 0);
  EXPECT_EQ(effect->engine().derived().gain, 1.0f);
  EXPECT_EQ(effect->engine().getSensor().getWindowLength(), 44);
  EXPECT_EQ(effect->getVu(), 0.0f);

  const AEffect& record = *effect->getAeffect();
  EXPECT_EQ(record.numInputs, 2);
  EXPECT_EQ(record.numOutputs, 2);
  EXPECT_EQ(record.numPrograms, 32);
  EXPECT_EQ(record.numParams, 6);
  // 20 is the hasVu bit 4 plus the canProcessReplacing bit 16, as AudioEffectTest traces.
  EXPECT_EQ(record.flags, 20);
  EXPECT_EQ(record.uniqueID, 0x51525A4B);  // QRZK
}

TEST(ParametersTest, IndicesOutsideTheTableAreIgnored) {
  auto effect = makeSorvex();
  // Out-of-range indices read 0, and writes to them change neither the live parameters nor stored
  // program 0.
  EXPECT_EQ(effect->getParameter(6), 0.0f);
  EXPECT_EQ(effect->getParameter(-1), 0.0f);
  effect->setParameter(6, 0.7f);
  effect->setParameter(-1, 0.7f);
  for (int32_t i = 0; i < 6; ++i) EXPECT_NE(effect->getParameter(i), 0.7f);
  EXPECT_EQ(effect->program(0).threshold, 0.3f);
}

TEST(ParametersTest, SmoothingLengthsFollowTheSampleRateWhenSet) {
  struct Case {
    float sampleRate;
    int32_t index;
    float value;
    int32_t samples;
  };
  const Case cases[] = {
      {44100, kAttack, 0.05f, 26},   {44100, kAttack, 0.1f, 48},    {44100, kAttack, 0.5f, 224},
      {44100, kAttack, 1.0f, 2205},  {44100, kRelease, 0.0f, 441},  {44100, kRelease, 0.075f, 2418},
      {44100, kRelease, 0.5f, 13626}, {44100, kRelease, 1.0f, 132300}, {48000, kAttack, 0.1f, 52},
      {96000, kAttack, 0.1f, 105},   {22050, kAttack, 0.1f, 24},
      // Shorter than one sample: one sample.
      {1000, kAttack, 0.05f, 1},     {50, kRelease, 0.0f, 1},
  };
  for (const Case& c : cases) {
    auto effect = makeSorvex();
    effect->setSampleRate(c.sampleRate);
    effect->setParameter(c.index, c.value);
    // Compress mode: attack falls, release rises.
    const int32_t samples = c.index == kAttack ? effect->engine().derived().fallSamples : effect->engine().derived().riseSamples;
    const float coefficient = c.index == kAttack ? effect->engine().derived().fallCoefficient : effect->engine().derived().riseCoefficient;
    EXPECT_EQ(samples, c.samples) << c.sampleRate << " " << c.index << " " << c.value;
    EXPECT_EQ(coefficient, static_cast<float>(1.0 / c.samples));
  }
}

TEST(ParametersTest, ANewSampleRateIsUsedOnlyWhenATimeIsNextSet) {
  auto effect = makeSorvex();
  effect->setSampleRate(96000.0f);
  // The rate change alone leaves the attack at 48 samples. Only the next setParameter for the
  // attack recomputes it, giving 105 samples at 96000 Hz.
  EXPECT_EQ(effect->engine().derived().fallSamples, 48);
  effect->setParameter(kAttack, 0.1f);
  EXPECT_EQ(effect->engine().derived().fallSamples, 105);
}

TEST(ParametersTest, TheModeSwitchMovesTheSmoothingsBetweenFallAndRise) {
  auto effect = makeSorvex();
  // In compress mode, an attack of 0 derives 0 samples with coefficient 1. In the smoothing step g
  // + c·(t − g), a coefficient of 1 moves the gain all the way to the table value in one sample.
  effect->setParameter(kAttack, 0.0f);
  EXPECT_EQ(effect->engine().derived().fallSamples, 0);
  EXPECT_EQ(effect->engine().derived().fallCoefficient, 1.0f);
  EXPECT_EQ(effect->engine().derived().riseSamples, 2418) << "the rise members keep the release";

  // Switching to expand swaps the roles: the attack moves into the rise members and the release
  // into the fall members. The zero attack is recomputed as 0.1 ms, which is 4.41 samples at 44100
  // Hz, truncated to 4, so the coefficient is 1/4.
  effect->setParameter(kRatio, 0.25f);
  EXPECT_TRUE(effect->engine().derived().expandMode);
  EXPECT_EQ(effect->engine().derived().riseSamples, 4) << "no zero exception in expand mode: 0.1 ms";
  EXPECT_EQ(effect->engine().derived().riseCoefficient, 0.25f);
  EXPECT_EQ(effect->engine().derived().fallSamples, 2418);

  // Back at 0.5 the mode returns to compress, and the zero attack again gets 0 samples. 0.5 is the
  // lowest compress value, as 0.4999 shows.
  effect->setParameter(kRatio, 0.5f);
  EXPECT_FALSE(effect->engine().derived().expandMode);
  EXPECT_EQ(effect->engine().derived().fallSamples, 0);
  EXPECT_EQ(effect->engine().derived().riseSamples, 2418);
  effect->setParameter(kRatio, 0.4999f);
  EXPECT_TRUE(effect->engine().derived().expandMode);
}

TEST(ParametersTest, OutputGain) {
  // In each case the gain is eight times the value, so 0.125 is unity and 1.0 is 8.
  const std::pair<float, float> cases[] = {{0.0f, 0.0f}, {1.0f, 8.0f}, {0.125f, 1.0f}, {0.5f, 4.0f}};
  auto effect = makeSorvex();
  for (auto [value, gain] : cases) {
    effect->setParameter(kOutput, value);
    EXPECT_EQ(effect->engine().derived().outputGain, gain) << value;
  }
}

TEST(ParametersTest, TriggerDecoding) {
  struct Case {
    float value;
    uint8_t mode;
    int32_t channel;
  };
  // Within a mode the value picks channel A to F. The edge cases show that 0.75 reads receive
  // channel C while 0.76 reads D. Out-of-range values still land inside the six channels: -3 gives
  // send A, 7 and infinity give receive F, and NaN gives receive A.
  const Case cases[] = {
      {0.0f, kTriggerNormal, 0}, {-0.0f, kTriggerNormal, 0}, {0.01f, kTriggerSend, 0},
      {0.1f, kTriggerSend, 1},   {0.45f, kTriggerSend, 5},   {0.4999f, kTriggerSend, 5},
      {0.5f, kTriggerReceive, 0}, {0.6f, kTriggerReceive, 1}, {0.75f, kTriggerReceive, 2},
      {0.76f, kTriggerReceive, 3}, {1.0f, kTriggerReceive, 5},
      // Out of range: the channel stays within A..F.
      {-3.0f, kTriggerSend, 0},  {7.0f, kTriggerReceive, 5}, {NAN, kTriggerReceive, 0},
      {std::numeric_limits<float>::infinity(), kTriggerReceive, 5},
  };
  auto effect = makeSorvex();
  for (const Case& c : cases) {
    effect->setParameter(kTrigger, c.value);
    EXPECT_EQ(effect->engine().derived().triggerMode, c.mode) << c.value;
    EXPECT_EQ(effect->engine().derived().triggerChannel, c.channel) << c.value;
  }
}

TEST(ParametersTest, ChangesAreStoredIntoTheCurrentProgram) {
  auto effect = makeSorvex();
  // setParameter writes into the current program, here program 3, and leaves program 0 at its
  // default.
  effect->setProgram(3);
  effect->setParameter(kOutput, 0.5f);
  EXPECT_EQ(effect->program(3).output, 0.5f);
  EXPECT_EQ(effect->getParameter(kOutput), 0.5f);
  EXPECT_EQ(effect->program(0).output, 0.125f);
}

TEST(ParametersTest, OutOfRangeValuesAreKeptButDeriveOnlyFiniteState) {
  const float extremes[] = {1e30f, -1e30f, NAN, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -0.0f, 2.0f, -1e-30f};
  for (int32_t index = 0; index < 6; ++index) {
    for (float value : extremes) {
      // Both ratio modes are run because attack and release land in different derived members in
      // each mode.
      for (float ratio : {0.25f, 0.75f}) {
        auto effect = makeSorvex();
        effect->setParameter(kRatio, ratio);
        effect->setParameter(index, value);
        const float stored = effect->getParameter(index);
        // The raw value is kept as given, NaN included, while every derived quantity stays
        // bounded. That means a finite output gain, a fall length of at least 0, a rise length of
        // at least 1, coefficients in (0, 1], gain table entries in [0, 1] and a trigger channel
        // from 0 to 5.
        EXPECT_TRUE(stored == value || (std::isnan(stored) && std::isnan(value)));
        EXPECT_TRUE(std::isfinite(effect->engine().derived().outputGain));
        EXPECT_GE(effect->engine().derived().fallSamples, 0);
        EXPECT_GE(effect->engine().derived().riseSamples, 1);
        for (float c : {float(effect->engine().derived().fallCoefficient), float(effect->engine().derived().riseCoefficient)}) {
          EXPECT_GT(c, 0.0f);
          EXPECT_LE(c, 1.0f);
        }
        for (int32_t i = 0; i < Engine::kGainTableSize; ++i) {
          const float entry = effect->engine().gainTableEntry(i);
          ASSERT_TRUE(entry >= 0.0f && entry <= 1.0f) << "index " << index << " value " << value << " entry " << i;
        }
        EXPECT_GE(effect->engine().derived().triggerChannel, 0);
        EXPECT_LE(effect->engine().derived().triggerChannel, 5);
      }
    }
  }
}

TEST(ParametersTest, MeterIsConsumedByEachReading) {
  auto effect = makeSorvex();
  EXPECT_EQ(effect->getVu(), 0.0f);
  effect->setParameter(kRatio, 0.5f);  // 1:1 at unity output: the output is the input
  // The block is a constant 0.25 with one sample of -0.5 on the left, processed in place. The
  // meter reads 0.5, the largest magnitude in the block, and the next reading is 0 because each
  // reading clears it.
  StereoBlock block(64, 0.25f);
  block.left[10] = -0.5f;
  effect->processReplacing(block.channels(), block.channels(), block.frames());
  EXPECT_EQ(effect->getVu(), 0.5f);
  EXPECT_EQ(effect->getVu(), 0.0f);
}

TEST(ParametersTest, InstancesAreCountedOnTheTriggerBus) {
  // Counts are compared with the value read here, because other tests in the same process also
  // create effects on the shared module bus. The two instances add 2, and destroying them at the
  // end of the scope removes both.
  const int32_t before = Sorvex::moduleBus().instanceCount();
  {
    auto a = makeSorvex();
    auto b = makeSorvex();
    EXPECT_EQ(Sorvex::moduleBus().instanceCount(), before + 2);
  }
  EXPECT_EQ(Sorvex::moduleBus().instanceCount(), before);
}

}  // namespace
