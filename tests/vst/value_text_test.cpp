/*
 * Tests the value-to-text helpers of AudioEffect through a minimal concrete subclass. Each tool
 * writes an 8-character field plus its NUL, at most 9 bytes, and prints an overflow text for
 * values that do not fit. The dB, Hz and ms conversions compute a number and pass it on to the
 * virtual float2string. The run helper checks the 9-byte bound for every case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "vst/audio_effect.h"

namespace {

struct ToolEffect : AudioEffect {
  ToolEffect() : AudioEffect(nullptr, 1, 1) {}
  // The empty process override makes the effect constructible; the tools need nothing else from
  // it.
  void process(float**, float**, int32_t) override {}
};

const std::string kHuge = " Huge!  ";
const std::string kNoLevel = "   -\xB0   ";

// Runs a tool into a 9-byte buffer followed by a guard zone, and checks that
// nothing past the ninth byte was touched.
template <typename Value>
std::string run(void (AudioEffect::*tool)(Value, char*), Value value, float sampleRate = 44100.0f) {
  // Hz2string and ms2string depend on the sample rate set here, 44100 unless given, so each call
  // builds a fresh effect.
  ToolEffect effect;
  effect.setSampleRate(sampleRate);
  char buffer[32];
  std::memset(buffer, '#', sizeof buffer);
  (effect.*tool)(value, buffer);
  for (size_t i = 9; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << "wrote past 9 bytes for " << value;
  EXPECT_NE(std::memchr(buffer, '\0', 9), nullptr);
  return buffer;
}

TEST(ValueTextTest, Float2string) {
  // Digits are cut, not rounded: 2/3 gives 0.666666, and 99.99f, stored just below 99.99, gives
  // 99.98999. A minus sign takes one of the eight characters, so -1.5 keeps only 1.50000.
  const std::pair<float, std::string> cases[] = {
      {0.0f, "0.000000"},       {-0.0f, "0.000000"},      {1.0f, "1.000000"},       {1.5f, "1.500000"},
      {-1.5f, "-1.50000"},      {0.1f, "0.100000"},       {2.0f / 3.0f, "0.666666"}, {99.99f, "99.98999"},
      {0.0001f, "0.000099"},    {-0.001f, "-0.00100"},    {123.456f, "123.4560"},   {1000.0f, "1000.000"},
      {44100.0f, "44100.00"},   {1234567.0f, "1234567."}, {9999999.0f, "9999999."}, {-999999.0f, "-999999."},
      {100000000.0f, kHuge},    {1e9f, kHuge},            {-10000000.0f, kHuge},
      // Values whose integer part does not fit eight characters with its point.
      {12345678.0f, kHuge},     {-1234567.0f, kHuge},
      {std::numeric_limits<float>::infinity(), kHuge}, {-std::numeric_limits<float>::infinity(), kHuge},
      {NAN, "  NaN   "},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(run(&AudioEffect::float2string, value), text) << value;
}

TEST(ValueTextTest, DecibelsFrequencyAndMilliseconds) {
  // Decibels are 20 times log10 of the value, so 0.5 gives -6.0206 cut to eight characters; zero,
  // negative and NaN values have no level and get kNoLevel.
  const std::pair<float, std::string> decibels[] = {
      {1.0f, "0.000000"}, {0.5f, "-6.02059"}, {2.0f, "6.020599"}, {10.0f, "20.00000"},
      {0.000001f, "-120.000"}, {0.0f, kNoLevel}, {-0.0f, kNoLevel}, {-1.0f, kNoLevel}, {NAN, kNoLevel},
  };
  for (const auto& [value, text] : decibels) EXPECT_EQ(run(&AudioEffect::dB2string, value), text) << value;

  // For a nonzero value, Hz2string divides the sample rate by it, 44100 / 100 = 441; ms2string
  // multiplies by 1000 and divides by the rate, so 44100 gives 1000. A zero rate or a tiny value
  // overflows to the Huge text.
  EXPECT_EQ(run(&AudioEffect::Hz2string, 100.0f), "441.0000");
  EXPECT_EQ(run(&AudioEffect::Hz2string, 0.0f), "0.000000");
  EXPECT_EQ(run(&AudioEffect::Hz2string, -0.0f), "0.000000");
  EXPECT_EQ(run(&AudioEffect::ms2string, 44100.0f), "1000.000");
  EXPECT_EQ(run(&AudioEffect::ms2string, 441.0f), "10.00000");
  EXPECT_EQ(run(&AudioEffect::ms2string, 441.0f, 0.0f), kHuge) << "a zero sample rate";
  EXPECT_EQ(run(&AudioEffect::Hz2string, 1e-30f), kHuge);
}

TEST(ValueTextTest, Long2string) {
  // Integers are right-aligned in seven characters and may take eight; anything of nine or more
  // characters, sign included, is Huge.
  const std::pair<int32_t, std::string> cases[] = {
      {0, "      0"},     {42, "     42"},     {-5, "     -5"},          {1234567, "1234567"},
      {12345678, "12345678"}, {99999999, "99999999"}, {-9999999, "-9999999"}, {100000000, kHuge},
      {INT32_MAX, kHuge},  {-10000000, kHuge},  {INT32_MIN, kHuge},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(run(&AudioEffect::long2string, value), text) << value;
}

TEST(ValueTextTest, ConversionsGoThroughTheVirtualFloat2string) {
  // The override writes at most nine bytes, so each conversion's text shows the value it passed to
  // float2string.
  struct Overriding : ToolEffect {
    void float2string(float value, char* text) override { std::snprintf(text, 9, "<%.0f>", static_cast<double>(value)); }
  };
  Overriding effect;
  char text[16];
  effect.dB2string(10.0f, text);
  EXPECT_STREQ(text, "<20>");
  effect.Hz2string(100.0f, text);
  EXPECT_STREQ(text, "<441>");
  effect.ms2string(441.0f, text);
  EXPECT_STREQ(text, "<10>");
}

TEST(ValueTextTest, NullTextIsIgnored) {
  ToolEffect effect;
  effect.float2string(1.0f, nullptr);
  effect.dB2string(1.0f, nullptr);
  effect.Hz2string(1.0f, nullptr);
  effect.ms2string(1.0f, nullptr);
  effect.long2string(1, nullptr);
}

}  // namespace
