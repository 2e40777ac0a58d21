/*
 * Checks the cli::units conversions from decibels, ratios and milliseconds into the plug-in's 0 to
 * 1 parameter values. In-range inputs must give the expected value, and inputs outside a
 * parameter's span must give no value but a non-empty range.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cli/units.h"

using namespace cli::units;

namespace {

TEST(UnitsTest, ConversionsInvertThePluginsMappings) {
  struct Case {
    const char* what;
    Conversion conversion;
    float expected;
  };
  // The ratio cases fit 1 - 1/(2r) for compression and 1/(2r) for expansion, which meet at 0.5 for
  // 1:1; 0.1 ms of attack lands on the same 0 as no attack.
  const Case cases[] = {
      {"threshold 0 dB", thresholdFromDecibels(0), 1.0f},
      {"threshold -14 dB (segment joint)", thresholdFromDecibels(20 * std::log10(0.2)), 0.5f},
      {"threshold -inf", thresholdFromDecibels(-INFINITY), 0.0f},
      {"ratio 1:1", compressionFromRatio(1), 0.5f},
      {"ratio 2:1", compressionFromRatio(2), 0.75f},
      {"ratio 5:1", compressionFromRatio(5), 0.9f},
      {"expand 1:2", expansionFromRatio(2), 0.25f},
      {"expand 1:5", expansionFromRatio(5), 0.1f},
      {"attack 0", attackFromMilliseconds(0), 0.0f},
      {"attack 50 ms", attackFromMilliseconds(50), 1.0f},
      {"attack 0.1 ms", attackFromMilliseconds(0.1), 0.0f},
      {"release 10 ms", releaseFromMilliseconds(10), 0.0f},
      {"release 3000 ms", releaseFromMilliseconds(3000), 1.0f},
      {"release 309 ms (taper joint)", releaseFromMilliseconds(309), 0.5f},
      {"output 0 dB", outputFromDecibels(0), 0.125f},
      {"output -inf", outputFromDecibels(-INFINITY), 0.0f},
  };
  for (const Case& c : cases) {
    // Asserting first ends the test before the dereference below could touch an empty value.
    ASSERT_TRUE(c.conversion.value.has_value()) << c.what;
    EXPECT_NEAR(*c.conversion.value, c.expected, 2e-6) << c.what;
  }
}

TEST(UnitsTest, ValuesThePluginCannotRepresentAreRefusedWithTheirRange) {
  // Each value sits just outside its parameter's span, and a NaN ratio must be refused too.
  const Conversion refused[] = {
      thresholdFromDecibels(0.5),   compressionFromRatio(0.9),     expansionFromRatio(0.5),
      attackFromMilliseconds(0.05), attackFromMilliseconds(51),    attackFromMilliseconds(-1),
      releaseFromMilliseconds(9),   releaseFromMilliseconds(3001), outputFromDecibels(18.1),
      compressionFromRatio(NAN),
  };
  for (const Conversion& c : refused) {
    EXPECT_FALSE(c.value.has_value());
    EXPECT_FALSE(c.range.empty());
  }
}

}  // namespace
