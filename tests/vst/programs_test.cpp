/*
 * Tests the 32 programs of the effect built by makeSorvex: their defaults, how parameter changes
 * stay with the program that was current, which program numbers are ignored, and how names are
 * stored and cut. Each test builds its own effect, so no state is shared between tests;
 * currentName reads the current program's name through a guarded buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support.h"

using testing_support::makeSorvex;

namespace {

// Fills a 64-byte buffer with '#' before the call, so a changed byte 36 shows that getProgramName
// wrote more than 36 bytes (indices 0 to 35); the returned string stops at the first NUL.
std::string currentName(Sorvex& effect) {
  char name[64];
  std::memset(name, '#', sizeof name);
  effect.getProgramName(name);
  EXPECT_EQ(name[36], '#') << "wrote past 36 bytes";
  return name;
}

TEST(ProgramsTest, ThirtyTwoDefaultPrograms) {
  auto effect = makeSorvex();
  EXPECT_EQ(effect->getProgram(), 0);
  EXPECT_EQ(currentName(*effect), "Default");
  for (int32_t p = 0; p < Sorvex::kNumPrograms; ++p) {
    const SorvexProgram& program = effect->program(p);
    EXPECT_EQ(program.threshold, 0.3f);
    EXPECT_EQ(program.output, 0.125f);
    EXPECT_EQ(program.ratio, 0.75f);
    EXPECT_EQ(program.attack, 0.1f);
    EXPECT_EQ(program.release, 0.075f);
    EXPECT_EQ(program.trigger, 0.0f);
    EXPECT_STREQ(program.name, "Default");
  }
}

TEST(ProgramsTest, ProgramsAreLiveAndIndependent) {
  auto effect = makeSorvex();
  // Parameters edit the current program in place: 0.9 stays with program 3 while program 4 keeps
  // its default 0.3, and returning to 3 recomputes the engine's derived threshold level from it.
  effect->setProgram(3);
  effect->setParameter(kThreshold, 0.9f);
  effect->setProgram(4);
  EXPECT_EQ(effect->getParameter(kThreshold), 0.3f);
  EXPECT_EQ(effect->program(4).threshold, 0.3f);
  effect->setProgram(3);
  EXPECT_EQ(effect->getParameter(kThreshold), 0.9f);
  EXPECT_FLOAT_EQ(effect->engine().derived().thresholdLevel, 0.84f);
}

TEST(ProgramsTest, SelectingEqualsTheSixCallsInRecordOrder) {
  auto byProgram = makeSorvex();
  byProgram->setProgram(5);
  const float values[] = {0.6f, 0.3f, 0.2f, 0.0f, 0.9f, 0.6f};  // by parameter index
  for (int32_t i = 0; i < 6; ++i) byProgram->setParameter(i, values[i]);
  byProgram->setProgram(0);
  byProgram->setProgram(5);

  auto byHand = makeSorvex();
  // The by-hand effect gets the same values in the order 0, 2, 1, 3, 4, 5, so selecting a program
  // must apply its fields in that order for every derived value and gain table entry below to
  // match.
  for (int32_t i : {0, 2, 1, 3, 4, 5}) byHand->setParameter(i, values[i]);

  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(byProgram->getParameter(i), values[i]);
  EXPECT_EQ(byProgram->engine().derived().expandMode, byHand->engine().derived().expandMode);
  EXPECT_EQ(byProgram->engine().derived().fallSamples, byHand->engine().derived().fallSamples);
  EXPECT_EQ(byProgram->engine().derived().riseSamples, byHand->engine().derived().riseSamples);
  EXPECT_EQ(byProgram->engine().derived().fallCoefficient, byHand->engine().derived().fallCoefficient);
  EXPECT_EQ(byProgram->engine().derived().riseCoefficient, byHand->engine().derived().riseCoefficient);
  EXPECT_EQ(byProgram->engine().derived().triggerMode, kTriggerReceive) << "trigger 0.6 receives on B";
  EXPECT_EQ(byProgram->engine().derived().triggerChannel, 1);
  for (int32_t i = 0; i < Engine::kGainTableSize; ++i)
    ASSERT_EQ(byProgram->engine().gainTableEntry(i), byHand->engine().gainTableEntry(i));
}

TEST(ProgramsTest, NumbersOutsideTheProgramsSelectNothing) {
  auto effect = makeSorvex();
  effect->setProgram(2);
  // 32 is one past the last program; each out-of-range number, and -5 sent through the dispatcher,
  // must leave program 2 selected.
  for (int32_t p : {-1, -1000, 32, INT32_MAX, INT32_MIN}) {
    effect->setProgram(p);
    EXPECT_EQ(effect->getProgram(), 2);
  }
  effect->dispatcher(effSetProgram, 0, -5, nullptr, 0.0f);
  EXPECT_EQ(effect->getProgram(), 2);
}

TEST(ProgramsTest, NamesAreKeptWholeUpTo35Characters) {
  // Pairs of given and kept length: names up to 35 characters come back whole, while names of 36
  // or more come back as their first 34.
  const std::pair<size_t, size_t> lengths[] = {{0, 0}, {35, 35}, {36, 34}, {100, 34}};
  for (auto [given, kept] : lengths) {
    auto effect = makeSorvex();
    std::string name;
    for (size_t i = 0; i < given; ++i) name += static_cast<char>('a' + i % 26);
    effect->setProgramName(name.data());
    EXPECT_EQ(currentName(*effect), name.substr(0, kept)) << given;
  }
}

TEST(ProgramsTest, RenamingTouchesOnlyTheCurrentProgram) {
  auto effect = makeSorvex();
  effect->setProgram(2);
  char name[] = "Vocals";
  effect->setProgramName(name);
  for (int32_t p = 0; p < Sorvex::kNumPrograms; ++p)
    EXPECT_STREQ(effect->program(p).name, p == 2 ? "Vocals" : "Default") << p;
  // Null pointers passed to setProgramName and getProgramName must be ignored, leaving the name
  // set above in place.
  effect->setProgramName(nullptr);
  effect->getProgramName(nullptr);
  EXPECT_STREQ(effect->program(2).name, "Vocals");
}

}  // namespace
