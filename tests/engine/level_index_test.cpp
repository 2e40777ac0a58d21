/*
 * Checks LevelIndex, for both a level input and a mean-square input, against a direct
 * double-precision computation. The checks cover the first bit pattern of each position given by
 * start(), both edges of each 65536-pattern cell, and a sweep of every 251st pattern up to
 * infinity. They also cover zeros, negatives, denormals, NaN and infinity.
 */
#include "engine/classic/level_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Input = LevelIndex::Input;

float fromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The table position as the signal path defines it: level x 200 in double
// precision, truncated; not a number at 0, full scale and above at 199.
int32_t expectedPosition(Input input, float value) {
  // A mean square is rooted first, so 0.25 lands on level 0.5, which is position 100.
  const float level = input == Input::kMeanSquare ? std::sqrt(value) : value;
  const double scaled = level * 200.0;
  if (std::isnan(scaled) || scaled < 0.0) return 0;
  // Level 0.995 scales to 199 and anything above clamps there, so infinity reads 199.
  return scaled >= 199.0 ? 199 : static_cast<int32_t>(scaled);
}

class LevelIndexTest : public ::testing::TestWithParam<Input> {
 protected:
  void expectAt(uint32_t bits) {
    const float value = fromBits(bits);
    ASSERT_EQ(index(value), expectedPosition(GetParam(), value)) << "value " << value << " (bits " << bits << ")";
  }
  LevelIndex index{GetParam()};
};

TEST_P(LevelIndexTest, EveryPositionBeginsWhereTheDirectComputationSaysSo) {
  for (int32_t n = 1; n < LevelIndex::kPositions; ++n) {
    const uint32_t start = index.start(n);
    EXPECT_EQ(expectedPosition(GetParam(), fromBits(start)), n);
    // start(n) must be the lowest such pattern: the pattern just before it maps to a lower
    // position.
    EXPECT_LT(expectedPosition(GetParam(), fromBits(start - 1)), n);
    for (uint32_t bits : {start - 1, start, start + 1}) expectAt(bits);
  }
}

TEST_P(LevelIndexTest, MatchesTheDirectComputationAcrossTheFloats) {
  // Both edges of every cell, and a dense sweep over all non-negative
  // patterns up to infinity.
  for (uint32_t cell = 0; cell < (0x7F800000u >> 16); ++cell) {
    expectAt(cell << 16);
    expectAt((cell << 16) | 0xFFFFu);
  }
  // The bound includes 0x7F800000 itself, the pattern of positive infinity.
  for (uint64_t bits = 0; bits <= 0x7F800000u; bits += 251) expectAt(static_cast<uint32_t>(bits));
}

TEST_P(LevelIndexTest, SpecialValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  for (float value : {0.0f, -0.0f, -1e-30f, -0.5f, -infinity, nan, -nan, 1e-45f, 1e-39f, 0.005f, 0.99f, 1.0f, 2.0f,
                      3.0e38f, infinity}) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    expectAt(bits);
  }
  EXPECT_EQ(index(infinity), 199);
  EXPECT_EQ(index(nan), 0);
  EXPECT_EQ(index(-1.0f), 0);
}

INSTANTIATE_TEST_SUITE_P(BothDetectors, LevelIndexTest, ::testing::Values(Input::kLevel, Input::kMeanSquare),
                         [](const auto& info) { return info.param == Input::kLevel ? "Level" : "MeanSquare"; });

}  // namespace
