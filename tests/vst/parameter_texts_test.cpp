/*
 * Checks the texts the effect shows for its six parameters: names and labels, display strings for
 * chosen values, the defaults of a new instance, and that bad indices and extreme values never
 * write past the text limit. Each display case uses a new effect, so a case sees the default
 * program with only its own parameter changed. The ratio parameter also switches between compress
 * and expand. That switch changes the second parameter's name, the separator in the ratio text,
 * and which derived members hold attack and release.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "support.h"

using testing_support::display;
using testing_support::makeSorvex;

namespace {

using TextOperation = void (AudioEffect::*)(int32_t, char*);
// All three text reads share one signature, so the loops below call each of them through a member
// pointer on the AudioEffect base.
constexpr TextOperation kTextOperations[] = {&AudioEffect::getParameterName, &AudioEffect::getParameterLabel,
                                             &AudioEffect::getParameterDisplay};

TEST(ParameterTextsTest, NamesAndLabels) {
  auto effect = makeSorvex();
  const char* names[] = {"Threshold", "Compress", "Output", "Attack", "Release", "Trigger"};
  const char* labels[] = {"level", "ratio", "level", "time", "time", "type"};
  for (int32_t i = 0; i < 6; ++i) {
    char text[16];
    effect->getParameterName(i, text);
    EXPECT_STREQ(text, names[i]);
    effect->getParameterLabel(i, text);
    EXPECT_STREQ(text, labels[i]);
  }
  char text[16];
  // The name changes at 0.5: 0.5 and above read Compress, while 0.4999 already reads Expand.
  effect->setParameter(kRatio, 0.5f);
  effect->getParameterName(kRatio, text);
  EXPECT_STREQ(text, "Compress");
  effect->setParameter(kRatio, 0.4999f);
  effect->getParameterName(kRatio, text);
  EXPECT_STREQ(text, "Expand");
}

TEST(ParameterTextsTest, Displays) {
  struct Case {
    int32_t index;
    float value;
    const char* text;
  };
  // Ratio texts use a colon in compress mode and a hyphen in expand mode. Ratio 0.97 and 1.0 read
  // LIMIT, and 0.03 and 0.0 read GATE. Output 0.125 gives gain 1, which reads 0.0 dB, and 0.5
  // gives gain 4, about 12.04 dB, which reads 12.0 dB. Both signs of zero read MUTE. For the
  // trigger, 0 reads NORMAL, values below 0.5 send on channels A to F, and values from 0.5
  // receive.
  const Case cases[] = {
      {kRatio, 0.5f, "1.0:1"},       {kRatio, 0.6f, "1.3:1"},       {kRatio, 0.75f, "2.0:1"},
      {kRatio, 0.9f, "5.0:1"},       {kRatio, 0.96f, "12.5:1"},     {kRatio, 0.97f, "LIMIT"},
      {kRatio, 1.0f, "LIMIT"},       {kRatio, 0.4999f, "1.0-1"},    {kRatio, 0.25f, "2.0-1"},
      {kRatio, 0.1f, "5.0-1"},       {kRatio, 0.034f, "14.7-1"},    {kRatio, 0.03f, "GATE"},
      {kRatio, 0.0f, "GATE"},        {kThreshold, 1.0f, "0.0 dB"},  {kThreshold, 0.75f, "-4.4 dB"},
      {kThreshold, 0.5f, "-14.0 dB"}, {kThreshold, 0.3f, "-18.4 dB"}, {kThreshold, 0.1f, "-28.0 dB"},
      {kThreshold, 0.0f, "-INF dB"}, {kOutput, 0.0f, "MUTE"},       {kOutput, -0.0f, "MUTE"},
      {kOutput, 0.01f, "-21.9 dB"},  {kOutput, 0.125f, "0.0 dB"},   {kOutput, 0.5f, "12.0 dB"},
      {kOutput, 1.0f, "18.1 dB"},    {kOutput, 0.000001f, "-101.9 dB"}, {kAttack, 0.0f, "0 mS"},
      {kAttack, 0.05f, "0.6 mS"},    {kAttack, 0.1f, "1.1 mS"},     {kAttack, 0.5f, "5.1 mS"},
      {kAttack, 0.75f, "28 mS"},     {kAttack, 1.0f, "50 mS"},      {kRelease, 0.0f, "10.0 mS"},
      {kRelease, 0.075f, "55 mS"},   {kRelease, 0.1f, "70 mS"},     {kRelease, 0.5f, "309 mS"},
      {kRelease, 0.75f, "1.65 sec"}, {kRelease, 1.0f, "3.00 sec"},  {kTrigger, 0.0f, "NORMAL"},
      {kTrigger, 0.01f, "SEND - A"}, {kTrigger, 0.1f, "SEND - B"},  {kTrigger, 0.45f, "SEND - F"},
      {kTrigger, 0.5f, "RECV - A"},  {kTrigger, 0.6f, "RECV - B"},  {kTrigger, 1.0f, "RECV - F"},
  };
  for (const Case& c : cases) {
    auto effect = makeSorvex();
    effect->setParameter(c.index, c.value);
    EXPECT_EQ(display(*effect, c.index), c.text) << "parameter " << c.index << " value " << c.value;
  }
}

TEST(ParameterTextsTest, AttackOfZeroReadsZeroInBothModesAndTimesInWholeSamples) {
  auto effect = makeSorvex();
  effect->setParameter(kAttack, 0.0f);
  // Attack 0 is set in compress mode, then ratio 0.25 switches to expand. The attack text still
  // reads 0 mS, even though in expand mode the derived rise length for it is 4 samples rather than
  // 0.
  effect->setParameter(kRatio, 0.25f);
  EXPECT_EQ(display(*effect, kAttack), "0 mS");
  EXPECT_EQ(display(*effect, kRelease), "55 mS") << "expand mode reads the release from the fall members";
  // Each rate gives attack 0.1 a different whole-sample length (24, 48, 52 and 105 samples in
  // ParametersTest), and all of them come to about 1.09 ms, which reads 1.1 mS.
  for (float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f}) {
    auto atRate = makeSorvex();
    atRate->setSampleRate(rate);
    atRate->setParameter(kAttack, 0.1f);
    EXPECT_EQ(display(*atRate, kAttack), "1.1 mS") << rate;
  }
}

// These match the default values in ParametersTest: threshold 0.3, ratio 0.75, output 0.125,
// attack 0.1, release 0.075 and trigger 0.
TEST(ParameterTextsTest, ANewInstanceShowsTheDefaultProgram) {
  auto effect = makeSorvex();
  const char* expected[] = {"-18.4 dB", "2.0:1", "0.0 dB", "1.1 mS", "55 mS", "NORMAL"};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(display(*effect, i), expected[i]);
}

TEST(ParameterTextsTest, IndicesOutsideTheTableWriteNothing) {
  auto effect = makeSorvex();
  for (TextOperation read : kTextOperations) {
    for (int32_t index : {-1, 6, 1000, INT32_MIN}) {
      char text[16];
      // The buffer is filled with '#', so any byte written for a bad index shows up. The call
      // after the inner loop checks that index 0 tolerates a null text pointer.
      std::memset(text, '#', sizeof text);
      ((*effect).*read)(index, text);
      for (char c : text) ASSERT_EQ(c, '#') << index;
    }
    ((*effect).*read)(0, nullptr);
  }
}

TEST(ParameterTextsTest, TextsStayWithinNineCharactersWhateverTheValues) {
  const float extremes[] = {1e30f, -1e30f, NAN, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e-45f, -1e-45f, 0.0f, 1.0f};
  // The rates include 0, a negative rate and NaN, and the rate changes after the parameter is set.
  // Each time is therefore shown at a rate other than the one its length was computed at.
  for (float rate : {1.0f, 44100.0f, 1e6f, 0.0f, -44100.0f, NAN}) {
    for (float value : extremes) {
      for (float ratio : {0.25f, 0.75f}) {
        for (int32_t index = 0; index < 6; ++index) {
          auto effect = makeSorvex();
          effect->setParameter(kRatio, ratio);
          effect->setSampleRate(rate);
          effect->setParameter(index, value);
          effect->setSampleRate(rate == 1.0f ? 1e6f : 1.0f);  // lengths set at one rate, shown at another
          for (TextOperation read : kTextOperations) {
            for (int32_t shown = 0; shown < 6; ++shown) {
              char text[32];
              std::memset(text, '#', sizeof text);
              ((*effect).*read)(shown, text);
              // The text must end inside the buffer. The terminator's offset equals the string
              // length, and it must not exceed kMaxParameterText.
              const void* end = std::memchr(text, '\0', sizeof text);
              ASSERT_NE(end, nullptr);
              ASSERT_LE(static_cast<const char*>(end) - text, kMaxParameterText)
                  << "rate " << rate << " parameter " << index << " = " << value << " shows " << text;
            }
          }
        }
      }
    }
  }
}

}  // namespace
