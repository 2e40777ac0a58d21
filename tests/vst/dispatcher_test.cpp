/*
 * Tests the opcode dispatcher of the effect base: which virtual operation each opcode reaches,
 * with which argument, and what the dispatcher answers. SpyEffect overrides each operation to
 * append its name and argument to calls, so a test sends one opcode and compares that list. An
 * opcode that must do nothing is checked by finding the list empty. Editor opcodes are tested both
 * with no editor and with a small editor installed through setEditor. Closing is tested through
 * the record's dispatcher function and through the member dispatcher, and the two answer
 * differently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vst/audio_effect.h"

namespace {

// Records every operation the dispatcher calls, with the argument it passed.
struct SpyEffect : AudioEffect {
  // Built with no host callback, 32 programs and 6 parameters. The program-number test relies on
  // the count of 32 as its bound.
  SpyEffect() : AudioEffect(nullptr, 32, 6) {}
  std::vector<std::string> calls;
  float vu = 0.0f;
  void note(const std::string& what) { calls.push_back(what); }

  void process(float**, float**, int32_t) override {}
  void open() override { note("open"); }
  void close() override { note("close"); }
  // Passes the number on to the base, so effGetProgram can read the stored number back afterwards.
  void setProgram(int32_t p) override {
    note("setProgram " + std::to_string(p));
    AudioEffect::setProgram(p);
  }
  void setProgramName(char* text) override { note(std::string("setProgramName ") + text); }
  void getProgramName(char*) override { note("getProgramName"); }
  void getParameterLabel(int32_t i, char*) override { note("getParameterLabel " + std::to_string(i)); }
  void getParameterDisplay(int32_t i, char*) override { note("getParameterDisplay " + std::to_string(i)); }
  void getParameterName(int32_t i, char*) override { note("getParameterName " + std::to_string(i)); }
  // Returns whatever the test stored in vu, so the meter test can feed the dispatcher any float,
  // including NaN.
  float getVu() override {
    note("getVu");
    return vu;
  }
  void suspend() override { note("suspend"); }
  void resume() override { note("resume"); }
};

TEST(DispatcherTest, OpcodesOutsideTheTableAnswerZeroAndCallNothing) {
  SpyEffect effect;
  // The opcodes include negative and extreme values. Each must answer 0 without reaching any
  // operation.
  for (int32_t opcode : {23, 1000, -1, INT32_MIN, INT32_MAX})
    EXPECT_EQ(effect.dispatcher(opcode, 1, 1, nullptr, 1.0f), 0) << opcode;
  EXPECT_TRUE(effect.calls.empty());
}

TEST(DispatcherTest, EachRowCallsItsOperation) {
  struct Row {
    int32_t opcode, index, value;
    const char* expectedCall;
  };
  const Row rows[] = {
      {effOpen, 0, 0, "open"},
      {effClose, 0, 0, "close"},
      {effSetProgram, 9, 31, "setProgram 31"},  // the number comes in value, not index
      {effGetProgramName, 0, 0, "getProgramName"},
      {effGetParamLabel, 4, 0, "getParameterLabel 4"},
      {effGetParamDisplay, 5, 0, "getParameterDisplay 5"},
      {effGetParamName, -1, 0, "getParameterName -1"},
      {effMainsChanged, 0, 0, "suspend"},
      {effMainsChanged, 0, 1, "resume"},
      {effMainsChanged, 0, -1, "resume"},
  };
  for (const Row& row : rows) {
    // Uses a new effect for each row, so the calls list holds only that row's single call. The
    // effMainsChanged rows show that value 0 suspends and any other value, including -1, resumes.
    SpyEffect effect;
    char text[64] = {};
    EXPECT_EQ(effect.dispatcher(row.opcode, row.index, row.value, text, 0.0f), 0);
    ASSERT_EQ(effect.calls.size(), 1u) << row.opcode;
    EXPECT_EQ(effect.calls[0], row.expectedCall);
  }
}

TEST(DispatcherTest, ProgramNumbersAtOrAboveTheCountAreDropped) {
  SpyEffect effect;
  // 32 and 1000 are at or above the program count given to the base, so neither reaches
  // setProgram. Whatever is in index makes no difference, because the number comes in value.
  EXPECT_EQ(effect.dispatcher(effSetProgram, 0, 32, nullptr, 0.0f), 0);
  EXPECT_EQ(effect.dispatcher(effSetProgram, 5, 1000, nullptr, 0.0f), 0);
  EXPECT_TRUE(effect.calls.empty());
  effect.dispatcher(effSetProgram, 0, 5, nullptr, 0.0f);
  // effGetProgram answers with the number that setProgram stored through the base.
  EXPECT_EQ(effect.dispatcher(effGetProgram, 0, 0, nullptr, 0.0f), 5);
}

TEST(DispatcherTest, SettingsAndIdentify) {
  SpyEffect effect;
  char name[] = "Drums";
  effect.dispatcher(effSetProgramName, 0, 0, name, 0.0f);
  EXPECT_EQ(effect.calls.back(), "setProgramName Drums");
  // effSetSampleRate takes the rate from the float argument and ignores index and value.
  // effSetBlockSize takes the size from value.
  effect.dispatcher(effSetSampleRate, 3, 4, nullptr, 48000.0f);
  EXPECT_EQ(effect.getSampleRate(), 48000.0f);
  effect.dispatcher(effSetBlockSize, 0, 512, nullptr, 0.0f);
  EXPECT_EQ(effect.getBlockSize(), 512);
  // effIdentify answers a fixed constant whatever its arguments are.
  EXPECT_EQ(effect.dispatcher(effIdentify, 7, 8, name, 9.0f), 0x4E764566);
}

TEST(DispatcherTest, MeterIsScaledAndTruncated) {
  // The meter float is multiplied by 32767 and truncated toward zero. 0.5 gives 16383.5, which
  // becomes 16383; 2.0 gives 65534; 1/32768 gives just under 1, which becomes 0.
  const std::pair<float, int32_t> cases[] = {
      {1.0f, 32767}, {0.5f, 16383}, {-0.5f, -16383}, {2.0f, 65534}, {1.0f / 32768, 0}, {-1.0f / 32768, 0},
      // Outside the 32-bit range the result saturates; not a number reads 0.
      {1e30f, INT32_MAX}, {-1e30f, INT32_MIN}, {NAN, 0},
  };
  for (auto [vu, expected] : cases) {
    SpyEffect effect;
    effect.vu = vu;
    EXPECT_EQ(effect.dispatcher(effGetVu, 0, 0, nullptr, 0.0f), expected) << vu;
    EXPECT_EQ(effect.calls.size(), 1u) << "getVu is called exactly once";
  }
}

TEST(DispatcherTest, EditorOpcodesWithoutAnEditorLeaveTheirPointerAlone) {
  SpyEffect effect;
  void* place = &effect;
  // Every opcode from effEditGetRect through effEditSleep must answer 0. With no editor installed,
  // getRect leaves place unchanged instead of writing the null that the next test sees.
  for (int32_t opcode = effEditGetRect; opcode <= effEditSleep; ++opcode)
    EXPECT_EQ(effect.dispatcher(opcode, 0, 0, &place, 0.0f), 0) << opcode;
  EXPECT_EQ(place, &effect);
  EXPECT_TRUE(effect.calls.empty());
}

TEST(DispatcherTest, EditorOpcodesReachAnInstalledEditor) {
  struct Editor : AEffEditor {
    int opened = 0, closed = 0, idled = 0;
    // open answers 5, and the dispatcher must pass that number back as its own answer to
    // effEditOpen.
    int32_t open(void*) override { return ++opened, 5; }
    void close() override { ++closed; }
    void idle() override { ++idled; }
  };
  SpyEffect effect;
  auto* editor = new Editor;
  effect.setEditor(editor);
  void* rect = &effect;
  EXPECT_EQ(effect.dispatcher(effEditGetRect, 0, 0, &rect, 0.0f), 0);
  // With an editor installed, effEditGetRect reaches the editor's getRect, which writes null
  // through the pointer.
  EXPECT_EQ(rect, nullptr);
  EXPECT_EQ(effect.dispatcher(effEditOpen, 0, 0, nullptr, 0.0f), 5);
  effect.dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
  effect.dispatcher(effEditIdle, 0, 0, nullptr, 0.0f);
  EXPECT_EQ(editor->opened, 1);
  EXPECT_EQ(editor->closed, 1);
  EXPECT_EQ(editor->idled, 1);
}

TEST(DispatcherTest, CloseThroughTheRecordDestroysTheEffectAndAnswersOne) {
  // Static so the local struct's destructor can set it; local classes cannot capture variables.
  static bool destroyed = false;
  struct Closing : SpyEffect {
    ~Closing() override { destroyed = true; }
  };
  auto* effect = new Closing;
  AEffect* record = effect->getAeffect();
  // The record's dispatcher function, as a host calls it, answers 1 to effClose and destroys the
  // effect. That is why the effect is allocated with new and never touched after this line.
  EXPECT_EQ(record->dispatcher(record, effClose, 0, 0, nullptr, 0.0f), 1);
  EXPECT_TRUE(destroyed);

  SpyEffect direct;
  EXPECT_EQ(direct.dispatcher(effClose, 0, 0, nullptr, 0.0f), 0) << "the dispatcher itself answers 0";
}

}  // namespace
