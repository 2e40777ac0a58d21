/*
 * Tests for the effect base class and its editor base: the record the base constructor fills in
 * for the host, the defaults of its virtual operations, the setup calls that set flag bits and
 * counts, the calls it sends to the host callback and what it makes of the answers, and how the
 * editor pairs idle with update. RecordingHost keeps its calls in a static vector that every test
 * shares. The fixture therefore clears it before each test, and several tests reset it again just
 * before the call they check, so that call sits at index 0.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "vst/audio_effect.h"
#include "support.h"

using testing_support::RecordingHost;

namespace {

// The smallest concrete effect: the base with a process that does nothing.
struct BareEffect : AudioEffect {
  // Builds the base with 32 programs and 6 parameters; BaseFillsTheRecordAndItsSettings checks
  // that these two numbers reach the record's numPrograms and numParams.
  explicit BareEffect(audioMasterCallback host) : AudioEffect(host, 32, 6) {}
  void process(float**, float**, int32_t) override {}
  // Exposes protected members of the base, so the tests can read the current program, sample rate
  // and block size that the base keeps.
  int32_t currentProgram() const { return curProgram; }
  float rate() const { return sampleRate; }
  int32_t block() const { return blockSize; }
};

// Records the parameter changes it receives, to check automation order.
struct AutomatedEffect : BareEffect {
  using BareEffect::BareEffect;
  // Records how many host calls existed when the parameter arrived. With the recorder reset just
  // before setParameterAutomated, a value of 0 proves the parameter was set before the host got
  // the automate call.
  void setParameter(int32_t index, float value) override {
    seenHostCallsBefore = RecordingHost::calls.size();
    lastIndex = index;
    lastValue = value;
  }
  // Starts at 99, so a setParameter that never ran cannot be mistaken for one that ran before any
  // host call.
  size_t seenHostCallsBefore = 99;
  int32_t lastIndex = -1;
  float lastValue = -1;
};

// Counts update calls, so a test can see how many pending updates idle turns into real calls.
struct CountingEditor : AEffEditor {
  int updates = 0;
  void update() override { ++updates; }
};

class AudioEffectTest : public ::testing::Test {
 protected:
  // Clears the shared static call list and restores the default answer of 2400, so no test sees
  // calls left over from another test.
  void SetUp() override { RecordingHost::reset(); }
};

TEST_F(AudioEffectTest, BaseFillsTheRecordAndItsSettings) {
  BareEffect effect(RecordingHost::callback);
  const AEffect& r = *effect.getAeffect();
  EXPECT_EQ(r.magic, 0x56737450);
  EXPECT_EQ(r.numPrograms, 32);
  EXPECT_EQ(r.numParams, 6);
  EXPECT_EQ(r.numInputs, 1);
  EXPECT_EQ(r.numOutputs, 2);
  EXPECT_EQ(r.flags, 0);
  EXPECT_EQ(r.uniqueID, 0x4E6F4566);
  EXPECT_EQ(r.version, 1);
  EXPECT_EQ(r.ioRatio, 1.0f);
  // The record's object field must hold the address of the C++ effect itself, and the three
  // function pointers must be set.
  EXPECT_EQ(r.object, &effect);
  EXPECT_EQ(r.user, nullptr);
  EXPECT_EQ(r.resvd1, 0);
  EXPECT_EQ(r.resvd2, 0);
  EXPECT_EQ(r.initialDelay, 0);
  for (char byte : r.future) EXPECT_EQ(byte, 0);
  EXPECT_NE(r.dispatcher, nullptr);
  EXPECT_NE(r.process, nullptr);
  EXPECT_NE(r.processReplacing, nullptr);
  // With no host setting them, the base starts at 44100 Hz, with a block size of 1024 and program
  // 0.
  EXPECT_EQ(effect.rate(), 44100.0f);
  EXPECT_EQ(effect.block(), 1024);
  EXPECT_EQ(effect.currentProgram(), 0);
  EXPECT_EQ(effect.getEditor(), nullptr);
  EXPECT_TRUE(RecordingHost::calls.empty()) << "the base constructor does not call the host";
}

TEST_F(AudioEffectTest, BaseDefaults) {
  BareEffect effect(RecordingHost::callback);
  EXPECT_EQ(effect.getParameter(0), 0.0f);
  EXPECT_EQ(effect.getVu(), 0.0f);
  // Each default text operation must overwrite the "xyz" placeholder with an empty string. The
  // default setProgramName also clears the buffer it is given.
  char text[8] = "xyz";
  effect.setProgramName(text);
  EXPECT_STREQ(text, "");
  std::strcpy(text, "xyz");
  effect.getProgramName(text);
  EXPECT_STREQ(text, "");
  for (auto read : {&AudioEffect::getParameterLabel, &AudioEffect::getParameterDisplay, &AudioEffect::getParameterName}) {
    std::strcpy(text, "xyz");
    (effect.*read)(0, text);
    EXPECT_STREQ(text, "");
  }
  // The base's setProgram stores the number as given. The range check against the program count
  // happens in the dispatcher, as DispatcherTest shows.
  effect.setProgram(7);
  EXPECT_EQ(effect.getProgram(), 7);
}

TEST_F(AudioEffectTest, SetupOperationsSetAndClearTheirOwnBits) {
  BareEffect effect(nullptr);
  AEffect& r = *effect.getAeffect();
  // Flags start at 0, and the expected values show which bit each call owns. hasVu plus
  // canProcessReplacing gives 20, and clearing hasVu leaves 16, so hasVu owns bit 4 and
  // canProcessReplacing owns bit 16. hasClip adds 2 and canMono adds 8, and clearing canMono
  // leaves 16|2, so each call touches only its own bit.
  effect.hasVu(true);
  effect.canProcessReplacing(true);
  EXPECT_EQ(r.flags, 20);
  effect.hasVu(false);
  EXPECT_EQ(r.flags, 16);
  effect.hasClip(true);
  effect.canMono(true);
  EXPECT_EQ(r.flags, 16 | 2 | 8);
  effect.canMono(false);
  EXPECT_EQ(r.flags, 16 | 2);
  effect.setNumInputs(2);
  effect.setNumOutputs(4);
  effect.setUniqueID(1234);
  effect.setInitialDelay(5);
  effect.setRealtimeQualities(6);
  effect.setOfflineQualities(7);
  EXPECT_EQ(r.numInputs, 2);
  EXPECT_EQ(r.numOutputs, 4);
  EXPECT_EQ(r.uniqueID, 1234);
  EXPECT_EQ(r.initialDelay, 5);
  EXPECT_EQ(r.realQualities, 6);
  EXPECT_EQ(r.offQualities, 7);
}

TEST_F(AudioEffectTest, HostCommunicationSendsTheRecordAndReadsAnswers) {
  BareEffect effect(RecordingHost::callback);
  AEffect* record = effect.getAeffect();

  RecordingHost::reset(2400);
  EXPECT_EQ(effect.getMasterVersion(), 2400);
  // getMasterVersion passes the host's answer through unchanged, except that an answer of 0 is
  // read as version 1.
  RecordingHost::reset(0);
  EXPECT_EQ(effect.getMasterVersion(), 1) << "a host answering 0 counts as version 1";
  ASSERT_EQ(RecordingHost::calls.size(), 1u);
  EXPECT_EQ(RecordingHost::calls[0].effect, record);
  EXPECT_EQ(RecordingHost::calls[0].opcode, audioMasterVersion);

  RecordingHost::reset(77);
  EXPECT_EQ(effect.getCurrentUniqueId(), 77);
  EXPECT_EQ(RecordingHost::calls[0].opcode, audioMasterCurrentId);

  RecordingHost::reset(0);
  effect.masterIdle();
  ASSERT_EQ(RecordingHost::calls.size(), 1u);
  EXPECT_EQ(RecordingHost::calls[0].opcode, audioMasterIdle);
}

// A pin query returns the inverse of the host's answer: an answer of 1 reads as not connected and
// 0 reads as connected. The pin number travels in the call's index.
TEST_F(AudioEffectTest, PinQueriesTreatZeroAsConnected) {
  BareEffect effect(RecordingHost::callback);
  RecordingHost::reset(1);
  EXPECT_FALSE(effect.isInputConnected(0));
  EXPECT_EQ(RecordingHost::calls[0].opcode, audioMasterPinConnected);
  EXPECT_EQ(RecordingHost::calls[0].index, 0);
  EXPECT_EQ(RecordingHost::calls[0].value, 0);
  RecordingHost::reset(0);
  EXPECT_TRUE(effect.isOutputConnected(1));
  EXPECT_EQ(RecordingHost::calls[0].index, 1);
  EXPECT_EQ(RecordingHost::calls[0].value, 1);
}

// With a null callback, each host query falls back to a fixed answer: version 1, id 0 and pins
// connected. setParameterAutomated still delivers the parameter to the effect.
TEST_F(AudioEffectTest, WithoutAHostCallbackNothingIsSent) {
  AutomatedEffect effect(nullptr);
  EXPECT_EQ(effect.getMasterVersion(), 1);
  EXPECT_EQ(effect.getCurrentUniqueId(), 0);
  effect.masterIdle();
  EXPECT_TRUE(effect.isInputConnected(0));
  EXPECT_TRUE(effect.isOutputConnected(0));
  effect.setParameterAutomated(2, 0.5f);
  EXPECT_EQ(effect.lastIndex, 2);
  EXPECT_EQ(effect.lastValue, 0.5f);
}

TEST_F(AudioEffectTest, AutomationSetsTheParameterBeforeTellingTheHost) {
  AutomatedEffect effect(RecordingHost::callback);
  RecordingHost::reset();
  effect.setParameterAutomated(3, 0.25f);
  EXPECT_EQ(effect.lastIndex, 3);
  EXPECT_EQ(effect.lastValue, 0.25f);
  EXPECT_EQ(effect.seenHostCallsBefore, 0u);
  ASSERT_EQ(RecordingHost::calls.size(), 1u);
  const auto& call = RecordingHost::calls[0];
  EXPECT_EQ(call.opcode, audioMasterAutomate);
  EXPECT_EQ(call.index, 3);
  EXPECT_EQ(call.value, 0);
  EXPECT_EQ(call.ptr, nullptr);
  EXPECT_EQ(call.opt, 0.25f);
}

// postUpdate only marks an update as pending. Three marks followed by one idle give a single
// update, and a second idle with nothing pending gives none.
TEST(AEffEditorTest, IdleRunsOneUpdateAfterAnyNumberOfPostUpdates) {
  CountingEditor editor;
  editor.idle();
  EXPECT_EQ(editor.updates, 0);
  editor.postUpdate();
  editor.postUpdate();
  editor.postUpdate();
  editor.idle();
  editor.idle();
  EXPECT_EQ(editor.updates, 1);
  editor.postUpdate();
  editor.idle();
  EXPECT_EQ(editor.updates, 2);

  // rect starts at a non-null address so the base getRect can be seen writing null through the
  // pointer; it answers 0.
  void* rect = &editor;
  EXPECT_EQ(editor.getRect(&rect), 0);
  EXPECT_EQ(rect, nullptr);
}

// Sorvex marks its editor for update on every setParameter, even for index 9, which it otherwise
// ignores. The update only runs when the host sends effEditIdle, which reaches the editor's idle.
TEST(AEffEditorTest, AnInstalledEditorIsToldOfEveryParameterChange) {
  auto effect = testing_support::makeSorvex();
  auto* editor = new CountingEditor;
  effect->setEditor(editor);
  effect->setParameter(9, 0.5f);  // an ignored index notifies too
  effect->dispatcher(effEditIdle, 0, 0, nullptr, 0.0f);
  EXPECT_EQ(editor->updates, 1);
  effect->setParameter(0, 0.5f);
  effect->dispatcher(effEditIdle, 0, 0, nullptr, 0.0f);
  EXPECT_EQ(editor->updates, 2);
}

}  // namespace
