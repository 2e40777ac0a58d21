/*
 * Checks the gain curve that Threshold and Ratio build, read entry by entry through
 * gainTableEntry: exact or near values on compressing, limiting, expanding and gating curves,
 * ranges that must be flat, the threshold level and the Ratio value where expansion begins, and
 * that other controls and the sample rate leave the table as it was.
 */
#include <gtest/gtest.h>

#include "support.h"

using testing_support::makeEngine;

namespace {

// One table read: the Threshold and Ratio control values, the entry read and the gain expected
// there.
struct TableCase {
  float threshold, ratio;
  int32_t entry;
  double expected;
  double tolerance;  // 0: exact
};

TEST(GainTableTest, EntriesOfTheCurve) {
  // The cases read entry n as level n/200 against the threshold level (0.12 at Threshold 0.3). At
  // 2:1, entry 40 is level 0.2, its output is sqrt(0.12 x 0.2) = 0.155 and its gain is 0.7746. At
  // the limiter, entry 100 (0.5) gets 0.12/0.5 = 0.24. At 1:2, entry 10 (0.05) gets 0.05/0.12 =
  // 0.4167. Entry 24 is the threshold itself: compression leaves it at 1 and the gate still closes
  // it.
  const TableCase cases[] = {
      // Default curve: 2:1 above 0.12.
      {0.3f, 0.75f, 0, 1.0, 0},        {0.3f, 0.75f, 24, 1.0, 0},       {0.3f, 0.75f, 25, 0.9798, 1e-4},
      {0.3f, 0.75f, 40, 0.7746, 1e-4}, {0.3f, 0.75f, 100, 0.4899, 1e-4}, {0.3f, 0.75f, 150, 0.4, 1e-6},
      {0.3f, 0.75f, 199, 0.3473, 1e-4},
      // Limiter: each entry is 0.12 over its level.
      {0.3f, 1.0f, 25, 0.96, 1e-6},    {0.3f, 1.0f, 100, 0.24, 1e-6},    {0.3f, 1.0f, 199, 0.1206, 1e-4},
      {0.5f, 0.75f, 40, 1.0, 0},       {0.5f, 0.75f, 100, 0.6325, 1e-4}, {0.5f, 0.75f, 199, 0.4483, 1e-4},
      // 1:2 expansion below 0.12.
      {0.3f, 0.25f, 0, 8.3e-20, 1e-21}, {0.3f, 0.25f, 1, 0.04167, 1e-5}, {0.3f, 0.25f, 10, 0.4167, 1e-4},
      {0.3f, 0.25f, 23, 0.9583, 1e-4}, {0.3f, 0.25f, 25, 1.0, 0},        {0.3f, 0.25f, 199, 1.0, 0},
      // Gate.
      {0.3f, 0.0f, 0, 0.0, 0},         {0.3f, 0.0f, 24, 0.0, 0},          {0.3f, 0.0f, 25, 1.0, 0},
      {0.3f, 0.0f, 199, 1.0, 0},
      // Threshold at full scale and at zero.
      {1.0f, 0.75f, 199, 1.0, 0},      {1.0f, 0.25f, 100, 0.5, 1e-6},     {1.0f, 0.25f, 199, 0.995, 1e-4},
      {1.0f, 0.25f, 0, 1e-20, 1e-22},  {0.0f, 0.25f, 0, 1.0, 0},          {0.0f, 0.25f, 199, 1.0, 0},
      {0.0f, 0.75f, 0, 1.0, 0},        {0.0f, 0.75f, 1, 0.0, 1e-16},      {0.0f, 1.0f, 1, 0.0, 2.01e-33},
  };
  for (const TableCase& c : cases) {
    // A new engine for each case, so no table from an earlier case carries over.
    auto effect = makeEngine();
    effect->setParameter(kThreshold, c.threshold);
    effect->setParameter(kRatio, c.ratio);
    const double entry = effect->gainTableEntry(c.entry);
    if (c.tolerance == 0)
      EXPECT_EQ(entry, c.expected) << c.threshold << " " << c.ratio << " [" << c.entry << "]";
    else
      EXPECT_NEAR(entry, c.expected, c.tolerance) << c.threshold << " " << c.ratio << " [" << c.entry << "]";
  }
}

TEST(GainTableTest, WholeCurvesThatAreFlat) {
  struct Flat {
    float threshold, ratio;
    int32_t from, to;
    float value;
  };
  const Flat flats[] = {
      {0.3f, 0.5f, 0, 199, 1.0f}, {0.9f, 0.5f, 0, 199, 1.0f},  // 1:1 whatever the threshold
      {1.0f, 0.75f, 0, 199, 1.0f}, {1.0f, 1.0f, 0, 199, 1.0f}, // nothing reaches full scale
      {0.0f, 0.1f, 0, 199, 1.0f},                              // expanding below silence
      {0.3f, 0.75f, 0, 24, 1.0f}, {0.3f, 0.0f, 0, 24, 0.0f}, {0.3f, 0.0f, 25, 199, 1.0f},
  };
  for (const Flat& f : flats) {
    auto effect = makeEngine();
    effect->setParameter(kThreshold, f.threshold);
    effect->setParameter(kRatio, f.ratio);
    // ASSERT_EQ ends the test at the first differing entry, not after all of them.
    for (int32_t i = f.from; i <= f.to; ++i)
      ASSERT_EQ(effect->gainTableEntry(i), f.value) << f.threshold << " " << f.ratio << " [" << i << "]";
  }
}

TEST(GainTableTest, ThresholdLevelAndTheModeBoundary) {
  auto effect = makeEngine();
  // Each pair is a Threshold control value and the linear level it must set, with both ends of the
  // range included.
  const std::pair<float, float> levels[] = {{0.3f, 0.12f}, {0.5f, 0.2f}, {1.0f, 1.0f}, {0.0f, 0.0f}, {0.75f, 0.6f}};
  for (auto [value, level] : levels) {
    effect->setParameter(kThreshold, value);
    EXPECT_FLOAT_EQ(effect->derived().thresholdLevel, level) << value;
  }
  effect->setParameter(kThreshold, 0.3f);
  // Ratio 0.5 is 1:1 and still counts as compressing, so entry 0 stays at 1; at 0.4999 expansion
  // mode begins and silence is lowered.
  effect->setParameter(kRatio, 0.5f);
  EXPECT_FALSE(effect->derived().expandMode);
  EXPECT_EQ(effect->gainTableEntry(0), 1.0f);
  effect->setParameter(kRatio, 0.4999f);
  EXPECT_TRUE(effect->derived().expandMode);
  EXPECT_LT(effect->gainTableEntry(0), 1.0f) << "expanding below the threshold";
}

TEST(GainTableTest, OnlyThresholdAndRatioRebuildIt) {
  auto effect = makeEngine();
  const float before = effect->gainTableEntry(100);
  effect->setParameter(kOutput, 0.9f);
  effect->setParameter(kAttack, 0.9f);
  effect->setParameter(kRelease, 0.9f);
  effect->setParameter(kTrigger, 0.3f);
  // A sample-rate change must not rebuild the table either; only the Threshold change that follows
  // moves entry 100.
  effect->setSampleRate(96000.0f);
  EXPECT_EQ(effect->gainTableEntry(100), before);
  effect->setParameter(kThreshold, 0.5f);
  EXPECT_NE(effect->gainTableEntry(100), before);
}

}  // namespace
