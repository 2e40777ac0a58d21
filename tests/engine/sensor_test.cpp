/*
 * Checks a windowed level detector that returns either the RMS or the held peak of recent samples,
 * with both kinds of step advancing one shared position through a window of set length. A new
 * sensor starts with a window of 10, and setWindowLength keeps lengths within 1 to 44100. Changing
 * the length clears the running sum of squares and the position but leaves the held peak. The last
 * test feeds non-finite and overflowing samples and expects the RMS to return once they have left
 * the window.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "engine/classic/sensor.h"

namespace {

// Each test gets its own sensor, so no state is carried from one test to the next.
std::unique_ptr<Sensor> sensorWithWindow(int32_t length) {
  auto sensor = std::make_unique<Sensor>();
  sensor->setWindowLength(length);
  return sensor;
}

TEST(SensorTest, ConstructionState) {
  Sensor sensor;
  EXPECT_EQ(sensor.getWindowLength(), 10);
  // The inverse of the default window of 10, compared exactly.
  EXPECT_EQ(sensor.getInverseLength(), 0.1f);
  EXPECT_EQ(sensor.getSumOfSquares(), 0.0f);
  EXPECT_EQ(sensor.getPeak(), 0.0f);
  EXPECT_EQ(sensor.getPosition(), 0);
}

TEST(SensorTest, RmsOfAConstantRisesOverTheWindow) {
  auto sensor = sensorWithWindow(44);
  for (int step = 1; step <= 100; ++step) {
    const float level = sensor->stepRms(0.5f);
    // The sum of squares grows by 0.25 per step and is divided by 44, so step 11 gives 0.5 *
    // sqrt(11/44) = 0.25; from step 44 on, each new square replaces an old one and the level holds
    // at 0.5.
    const double expected = step < 44 ? 0.5 * std::sqrt(step / 44.0) : 0.5;
    ASSERT_NEAR(level, expected, 1e-6) << step;
  }
}

TEST(SensorTest, PeakIsHeldForEachWindow) {
  auto sensor = sensorWithWindow(4);
  const float fed[] = {0.2f, 0.9f, 0.3f, 0.1f, 0.05f};
  // The window is 4, so the fifth sample starts a new window, and 0.05 replaces the 0.9 held
  // through the first four.
  const float held[] = {0.2f, 0.9f, 0.9f, 0.9f, 0.05f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sensor->stepPeak(fed[i]), held[i]) << i;
}

TEST(SensorTest, WindowOfOneFollowsEachSample) {
  auto sensor = sensorWithWindow(1);
  for (float x : {0.25f, -0.75f, 0.0f, 1.0f}) {
    EXPECT_FLOAT_EQ(sensor->stepRms(x), std::fabs(x));
    EXPECT_EQ(sensor->stepPeak(std::fabs(x)), std::fabs(x));
  }
}

TEST(SensorTest, WindowLengthIsBounded) {
  auto sensor = sensorWithWindow(50000);
  EXPECT_EQ(sensor->getWindowLength(), 44100);
  EXPECT_EQ(sensor->getInverseLength(), static_cast<float>(1.0 / 44100));
  // Zero, negative and the most negative length all become a window of 1, which passes each
  // sample's magnitude straight through.
  for (int32_t tooShort : {0, -5, INT32_MIN}) {
    sensor->setWindowLength(tooShort);
    EXPECT_EQ(sensor->getWindowLength(), 1) << tooShort;
    EXPECT_FLOAT_EQ(sensor->stepRms(0.5f), 0.5f);
  }
}

TEST(SensorTest, NewWindowClearsTheRmsStateButKeepsThePeak) {
  auto sensor = sensorWithWindow(8);
  for (int i = 0; i < 5; ++i) {
    sensor->stepRms(0.8f);
    sensor->stepPeak(0.7f);
  }
  sensor->setWindowLength(16);
  EXPECT_EQ(sensor->getSumOfSquares(), 0.0f);
  EXPECT_EQ(sensor->getPosition(), 0);
  EXPECT_EQ(sensor->getPeak(), 0.7f);
  // 0.4 squared over 16 is 0.01, whose root is 0.1; any of the five earlier squares of 0.64 left
  // in the sum would raise it.
  EXPECT_FLOAT_EQ(sensor->stepRms(0.4f), 0.1f) << "the old squares are gone";
}

TEST(SensorTest, BothDetectorsShareOnePosition) {
  auto sensor = sensorWithWindow(4);
  sensor->stepRms(0.5f);
  sensor->stepPeak(0.3f);
  // One RMS step and one peak step move the same position to 2, and two more reach the window's
  // length of 4, which wraps to 0.
  EXPECT_EQ(sensor->getPosition(), 2);
  sensor->stepRms(0.5f);
  sensor->stepRms(0.5f);
  EXPECT_EQ(sensor->getPosition(), 0);
  EXPECT_EQ(sensor->stepPeak(0.1f), 0.1f) << "position 0 restarts the peak";
}

TEST(SensorTest, RmsRecoversOnceNonFiniteSamplesHaveLeftTheWindow) {
  // 1e30 is finite, but its square overflows a float, so it tests the same recovery as NaN and
  // infinity.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
    auto sensor = sensorWithWindow(44);
    for (int i = 0; i < 10; ++i) sensor->stepRms(0.5f);
    sensor->stepRms(bad);
    float level = 0.0f;
    for (int i = 0; i < 3 * 44; ++i) level = sensor->stepRms(0.25f);
    EXPECT_NEAR(level, 0.25f, 1e-6) << bad;
    EXPECT_TRUE(std::isfinite(sensor->getSumOfSquares()));
  }
}

}  // namespace
