/*
 * Checks the conversions between the figures a person types (decibels, ratios, milliseconds,
 * trigger names) and the normalized values the engine stores. Each conversion returns an optional
 * value together with a text giving its range. The tests read each value back into its figure,
 * check that values out of range are refused with a range to show, and check that trigger settings
 * round-trip by name and through the engine's own decoding. The last test sends control values
 * through a float, as a host stores them, and expects the exact decimal to come back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/controls/controls.h"
#include "engine/engine.h"
#include "engine/classic/units.h"

using namespace units;

namespace {

// Each setting in a person's units, the normalized value it becomes, and the
// figure that value reads back as.
TEST(UnitsTest, SettingsBecomeTheEnginesValuesAndReadBack) {
  // One row: the conversion under test, the normalized value it must give, the function that reads
  // the value back, and the figure expected from it.
  struct Case {
    const char* what;
    Conversion conversion;
    float value;
    double (*reading)(float);
    double figure;
  };
  const double inf = INFINITY;
  // Returns -1 for an expanding value, so a ratio read on the wrong side of 0.5 fails the
  // comparison instead of reading back as a plausible ratio.
  auto compression = [](float v) { return expands(v) ? -1.0 : ratioFactor(v); };
  auto expansion = [](float v) { return expands(v) ? ratioFactor(v) : -1.0; };
  // The ratio rows fit value = 1 - 0.5/ratio when compressing and 0.5/ratio when expanding: 2:1
  // gives 0.75, 5:1 gives 0.9, 1:2 gives 0.25, and 1:5 gives 0.1.
  const Case cases[] = {
      {"threshold 0 dB", thresholdFromDecibels(0), 1.0f, thresholdDecibels, 0.0},
      {"threshold -14 dB (segment joint)", thresholdFromDecibels(20 * std::log10(0.2)), 0.5f, thresholdDecibels,
       20 * std::log10(0.2)},
      {"threshold -30 dB", thresholdFromDecibels(-30), 0.0790569f, thresholdDecibels, -30.0},
      {"threshold -inf", thresholdFromDecibels(-inf), 0.0f, thresholdDecibels, -inf},
      {"ratio 1:1", compressionFromRatio(1), 0.5f, compression, 1.0},
      {"ratio 2:1", compressionFromRatio(2), 0.75f, compression, 2.0},
      {"ratio 5:1", compressionFromRatio(5), 0.9f, compression, 5.0},
      {"LIMIT", compressionFromRatio(inf), kLimit, compression, inf},
      {"expand 1:2", expansionFromRatio(2), 0.25f, expansion, 2.0},
      {"expand 1:5", expansionFromRatio(5), 0.1f, expansion, 5.0},
      {"GATE", expansionFromRatio(inf), kGate, expansion, inf},
      {"attack 0 ms: peak", attackFromMilliseconds(0), 0.0f, attackMilliseconds, 0.0},
      {"attack 0.1 ms: shortest RMS", attackFromMilliseconds(0.1), kShortestRmsAttack, attackMilliseconds, 0.1},
      {"attack 5.09 ms (taper joint)", attackFromMilliseconds(5.09), 0.5f, attackMilliseconds, 5.09},
      {"attack 50 ms", attackFromMilliseconds(50), 1.0f, attackMilliseconds, 50.0},
      {"release 10 ms", releaseFromMilliseconds(10), 0.0f, releaseMilliseconds, 10.0},
      {"release 309 ms (taper joint)", releaseFromMilliseconds(309), 0.5f, releaseMilliseconds, 309.0},
      {"release 3000 ms", releaseFromMilliseconds(3000), 1.0f, releaseMilliseconds, 3000.0},
      {"output 0 dB", outputFromDecibels(0), 0.125f, outputDecibels, 0.0},
      {"output +18.06 dB", outputFromDecibels(20 * std::log10(8.0)), 1.0f, outputDecibels, 20 * std::log10(8.0)},
      {"output -inf", outputFromDecibels(-inf), 0.0f, outputDecibels, -inf},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.conversion.value.has_value()) << c.what;
    // The tolerance of 2e-6 allows for float rounding in the stored value.
    EXPECT_NEAR(*c.conversion.value, c.value, 2e-6) << c.what;
    const double figure = c.reading(*c.conversion.value);
    // Infinite figures are compared exactly, because a difference involving infinity has no finite
    // tolerance; finite ones are allowed an error that grows with their size.
    if (std::isinf(c.figure))
      EXPECT_EQ(figure, c.figure) << c.what;
    else
      EXPECT_NEAR(figure, c.figure, 1e-4 * (1 + std::fabs(c.figure))) << c.what;
  }
}

TEST(UnitsTest, TheShortestRmsAttackKeepsTheRmsDetector) {
  triggerbus::Bus bus;
  Engine engine(bus, 48000.0f);
  // kShortestRmsAttack is above zero, so 0.1 ms stays on the RMS detector; the fall of 0.1 ms at
  // 48 kHz is 4.8 samples, which the engine keeps as 4.
  engine.setParameter(kAttack, *attackFromMilliseconds(0.1).value);
  EXPECT_FALSE(engine.peakDetector()) << "zero would select the peak detector";
  EXPECT_EQ(engine.derived().fallSamples, 4) << "0.1 ms at 48 kHz, in whole samples";
}

TEST(UnitsTest, ValuesTheEngineCannotRepresentAreRefusedWithTheirRange) {
  // Each of these sits just outside a range in the table above (0.5 dB above 0, a ratio under 1,
  // 0.05 ms between the peak and the shortest RMS attack, 18.1 dB above 18.06), or is not a
  // number.
  const Conversion refused[] = {
      thresholdFromDecibels(0.5),   compressionFromRatio(0.9),     expansionFromRatio(0.5),
      attackFromMilliseconds(0.05), attackFromMilliseconds(51),    attackFromMilliseconds(-1),
      releaseFromMilliseconds(9),   releaseFromMilliseconds(3001), outputFromDecibels(18.1),
      compressionFromRatio(NAN),
  };
  for (const Conversion& c : refused) {
    EXPECT_FALSE(c.value.has_value());
    // A refusal must still carry a range text, so the caller can show what is allowed.
    EXPECT_FALSE(std::string(c.range).empty());
  }
}

// Every trigger setting by name, to its value, and back through the engine's
// own decoding.
TEST(UnitsTest, TriggerSettingsByNameBothWays) {
  // Setting 0 is NORMAL, settings 1 to 6 send on A to F, and settings 7 to 12 receive on A to F.
  const char* names[kTriggerSettings] = {"NORMAL",    "SEND A",    "SEND B",    "SEND C",    "SEND D",
                                         "SEND E",    "SEND F",    "RECEIVE A", "RECEIVE B", "RECEIVE C",
                                         "RECEIVE D", "RECEIVE E", "RECEIVE F"};
  for (int32_t setting = 0; setting < kTriggerSettings; ++setting) {
    EXPECT_EQ(triggerFromName(names[setting]), setting);
    EXPECT_STREQ(triggerName(setting), names[setting]);
    const float value = triggerValue(setting);
    EXPECT_EQ(triggerSetting(value), setting) << names[setting];
    const mapping::TriggerRole role = mapping::triggerRole(value);
    EXPECT_EQ(role.mode, setting == 0 ? kTriggerNormal : setting <= 6 ? kTriggerSend : kTriggerReceive);
    // (setting - 1) % 6 gives send and receive on one letter the same channel: SEND C (3) and
    // RECEIVE C (9) both give 2.
    EXPECT_EQ(role.channel, setting == 0 ? 0 : (setting - 1) % 6);
  }
  // Names match whatever their case; an unknown letter or an empty name gives no setting.
  EXPECT_EQ(triggerFromName("send c"), 3);
  EXPECT_EQ(triggerFromName("SEND G"), std::nullopt);
  EXPECT_EQ(triggerFromName(""), std::nullopt);
}

}  // namespace

// A host keeps a normalized value as a float: what it sends for a value
// typed in decimal comes back as that decimal, exactly, 0 included (Output at
// 0 dB must be unity gain, not 1e-15 dB away from it).
TEST(UnitsTest, AFloatHostsNormalizedValueComesBackAsTheDecimal) {
  struct Case {
    controls::Id id;
    double value;
  };
  const Case cases[] = {{controls::kOutput, 0.0},     {controls::kOutput, 3.0},    {controls::kOutput, -12.0},
                        {controls::kThreshold, -20.0}, {controls::kThreshold, 0.0}, {controls::kThreshold, -0.1},
                        {controls::kKnee, 6.0},       {controls::kMix, 50.0},      {controls::kRelease, 250.0},
                        {controls::kAttack, 0.1},     {controls::kLookahead, 5.0}, {controls::kRange, -40.0}};
  for (const Case& c : cases) {
    // The cast to float is what a host does when it stores the normalized value; the decoded
    // figure must equal the typed decimal exactly, not within a tolerance.
    const float sent = static_cast<float>(controls::toNormalized(c.id, c.value));
    EXPECT_EQ(controls::fromNormalized(c.id, sent), c.value) << controls::describe(c.id).symbol << " " << c.value;
  }
}
