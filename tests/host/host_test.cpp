// Drives the built plug-in as a host does: load the library, call its entry
// point, and use nothing but the record it returns.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vst/aeffect.h"

namespace {

using EntryPoint = AEffect* (*)(audioMasterCallback);

// The answer the host gives to audioMasterVersion; SetUp puts it back to 2400 before each test, so
// a test that sets it to 0 does not affect the tests after it.
intptr_t hostAnswer = 2400;
// Answers only the version query and returns 0 for every other opcode, so the plug-in sees a host
// that offers nothing but a version number.
intptr_t host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? hostAnswer : 0;
}

class HostTest : public ::testing::Test {
 protected:
  // Loaded once for the whole suite; RTLD_NOW resolves every symbol at load time, so an unresolved
  // one fails here and not at some later call.
  static void SetUpTestSuite() {
    library = dlopen(SORVEX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
  }
  void SetUp() override {
    hostAnswer = 2400;
    // Looked up again for each test, so every test starts from VSTPluginMain.
    entry = reinterpret_cast<EntryPoint>(dlsym(library, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
  }
  // EXPECT_NE only records a failure, so the pointer is returned even when it is null.
  static AEffect* open(EntryPoint point) {
    AEffect* effect = point(host);
    EXPECT_NE(effect, nullptr);
    return effect;
  }
  // Passes the effect itself as the dispatcher's first argument; operands a test leaves out
  // default to zero or null.
  static intptr_t call(AEffect* e, int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                       float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
  }
  // The buffer starts zeroed, so an opcode that writes nothing gives an empty string.
  static std::string text(AEffect* e, int32_t opcode, int32_t index) {
    char buffer[64] = {};
    call(e, opcode, index, 0, buffer);
    return buffer;
  }
  static inline void* library = nullptr;
  EntryPoint entry = nullptr;
};

// Both exported names must return a record carrying the expected magic, and each instance must
// answer effClose with 1.
TEST_F(HostTest, BothEntryPointsCreateInstances) {
  auto viaMain = reinterpret_cast<EntryPoint>(dlsym(library, "main"));
  ASSERT_NE(viaMain, nullptr);
  for (EntryPoint point : {entry, viaMain}) {
    AEffect* effect = open(point);
    EXPECT_EQ(effect->magic, fourCharCode("VstP"));
    EXPECT_EQ(call(effect, effClose), 1);
  }
}

// A host that reports version 0, or a null callback, must get no instance at all.
TEST_F(HostTest, AHostAnsweringZeroGetsNothing) {
  hostAnswer = 0;
  EXPECT_EQ(entry(host), nullptr);
  EXPECT_EQ(entry(nullptr), nullptr);
}

// The record read the way a host of this platform reads it: by byte offset.
// 32-bit hosts see the 144-byte record; 64-bit hosts pointer-sized reserved
// fields and every later field shifted accordingly.
TEST_F(HostTest, RecordAsHostsReadIt) {
  AEffect* effect = open(entry);
  // On 64-bit the pointers and the pointer-sized reserved fields take 8 bytes each. numPrograms
  // sits after magic and four pointers: 4 * 5 = 20 on 32-bit, and 8 (magic plus padding) + 4 * 8 =
  // 40 on 64-bit.
  const bool narrow = sizeof(void*) == 4;
  const auto* bytes = reinterpret_cast<const unsigned char*>(effect);
  // memcpy reads the bytes without assuming anything about their alignment.
  auto int32At = [bytes](size_t offset) {
    int32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  };
  auto pointerAt = [bytes](size_t offset) {
    void* p;
    std::memcpy(&p, bytes + offset, sizeof p);
    return p;
  };
  EXPECT_EQ(int32At(0), 0x56737450);
  EXPECT_NE(pointerAt(narrow ? 4 : 8), nullptr);
  EXPECT_EQ(int32At(narrow ? 20 : 40), 32);   // numPrograms
  EXPECT_EQ(int32At(narrow ? 24 : 44), 6);    // numParams
  EXPECT_EQ(int32At(narrow ? 28 : 48), 2);    // numInputs
  EXPECT_EQ(int32At(narrow ? 32 : 52), 2);    // numOutputs
  EXPECT_EQ(int32At(narrow ? 36 : 56), 20);   // flags: meter and replacing
  float ioRatio;
  // ioRatio follows the two reserved fields and three int32 fields. On 32-bit that is 40 + 4 + 4 +
  // 12 = 60. On 64-bit it is 64 + 8 + 8 + 12 = 92, with the first reserved field padded up to 64.
  std::memcpy(&ioRatio, bytes + (narrow ? 60 : 92), 4);
  EXPECT_EQ(ioRatio, 1.0f);
  EXPECT_EQ(pointerAt(narrow ? 64 : 96), static_cast<void*>(effect->object));
  EXPECT_NE(pointerAt(narrow ? 64 : 96), nullptr);
  EXPECT_EQ(pointerAt(narrow ? 68 : 104), nullptr);  // user
  EXPECT_EQ(int32At(narrow ? 72 : 112), 0x51525A4B);  // QRZK
  // The int32 right after the unique ID must be 1.
  EXPECT_EQ(int32At(narrow ? 76 : 116), 1);
  EXPECT_EQ(pointerAt(narrow ? 80 : 120), reinterpret_cast<void*>(effect->processReplacing));
  // On 32-bit the 60 zero bytes run exactly to the end of the record (84 + 60 = 144), which the
  // size check below confirms.
  const size_t tail = narrow ? 84 : 128;
  for (size_t i = tail; i < tail + 60; ++i) EXPECT_EQ(bytes[i], 0) << i;
  if (narrow) {
    EXPECT_EQ(sizeof(AEffect), 144u);
  }
  call(effect, effClose);
}

TEST_F(HostTest, ParametersProgramsAndTextsThroughTheRecord) {
  AEffect* effect = open(entry);
  const char* displays[] = {"-18.4 dB", "2.0:1", "0.0 dB", "1.1 mS", "55 mS", "NORMAL"};
  const char* names[] = {"Threshold", "Compress", "Output", "Attack", "Release", "Trigger"};
  const char* labels[] = {"level", "ratio", "level", "time", "time", "type"};
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(text(effect, effGetParamDisplay, i), displays[i]);
    EXPECT_EQ(text(effect, effGetParamName, i), names[i]);
    EXPECT_EQ(text(effect, effGetParamLabel, i), labels[i]);
  }

  // The name and display of parameter 1 depend on its value, not only its index: at 0.25 it reads
  // Expand with a dash-separated ratio.
  effect->setParameter(effect, 1, 0.25f);
  EXPECT_EQ(effect->getParameter(effect, 1), 0.25f);
  EXPECT_EQ(text(effect, effGetParamName, 1), "Expand");
  EXPECT_EQ(text(effect, effGetParamDisplay, 1), "2.0-1");

  // The program number travels in the value operand; program 5 then reports 0.75 for parameter 1,
  // so each program holds its own values.
  call(effect, effSetProgram, 0, 5);
  EXPECT_EQ(call(effect, effGetProgram), 5);
  EXPECT_EQ(effect->getParameter(effect, 1), 0.75f);
  char name[] = "Bass";
  call(effect, effSetProgramName, 0, 0, name);
  EXPECT_EQ(text(effect, effGetProgramName, 0), "Bass");
  // 32 is one past numPrograms and -1 is below zero; both are ignored and program 5 stays current.
  call(effect, effSetProgram, 0, 32);
  call(effect, effSetProgram, 0, -1);
  EXPECT_EQ(call(effect, effGetProgram), 5);
  // Switching back brings program 0's name and the 0.25 set before the switch, so edits stay with
  // their program.
  call(effect, effSetProgram, 0, 0);
  EXPECT_EQ(text(effect, effGetProgramName, 0), "Default");
  EXPECT_EQ(effect->getParameter(effect, 1), 0.25f) << "program 0 kept its edit";

  EXPECT_EQ(call(effect, effIdentify), 0x4E764566);
  EXPECT_EQ(call(effect, 9999), 0);
  // The sample rate arrives in the float operand and the block size in the value operand.
  call(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
  call(effect, effSetBlockSize, 0, 256);
  call(effect, effMainsChanged, 0, 1);
  EXPECT_EQ(call(effect, effClose), 1);
}

TEST_F(HostTest, AudioThroughBothOperationsAndTheTriggerBus) {
  auto viaMain = reinterpret_cast<EntryPoint>(dlsym(library, "main"));
  ASSERT_NE(viaMain, nullptr);
  AEffect* sender = open(entry);
  AEffect* receiver = open(viaMain);  // instances from both entry points share the bus
  AEffect* plain = open(entry);
  sender->setParameter(sender, 5, 0.01f);    // send A
  receiver->setParameter(receiver, 5, 0.5f); // receive A
  receiver->setParameter(receiver, 1, 0.0f); // gate
  receiver->setParameter(receiver, 4, 0.0f); // shortest release
  for (AEffect* e : {sender, receiver, plain}) call(e, effMainsChanged, 0, 1);

  const int32_t frames = 512;
  std::vector<float> loud(frames), quiet(frames, 0.001f), outL(frames), outR(frames, 5.0f);
  for (int32_t i = 0; i < frames; ++i) loud[i] = 0.8f * std::sin(0.05f * i);
  // Both channels point at one buffer. The out buffers are shared by every instance, so each
  // processing call overwrites the one before it.
  float* loudIn[2] = {loud.data(), loud.data()};
  float* quietIn[2] = {quiet.data(), quiet.data()};
  float* out[2] = {outL.data(), outR.data()};

  for (int block = 0; block < 20; ++block) {
    sender->processReplacing(sender, loudIn, out, frames);
    // The receiver's own input stays at 0.001, so the gate can only open because of the sender's
    // loud key.
    receiver->processReplacing(receiver, quietIn, out, frames);
  }
  EXPECT_NEAR(outL.back(), 0.001f, 1e-6) << "a loud key keeps the gate open for quiet audio";

  receiver->setParameter(receiver, 5, 0.6f);  // receive B: nothing there
  for (int block = 0; block < 20; ++block) receiver->processReplacing(receiver, quietIn, out, frames);
  EXPECT_LT(std::fabs(outL.back()), 1e-9f) << "a silent key closes it";

  // Filling with 1.0 tells adding apart from overwriting: at 1:1 each sample must come out as 1.0
  // plus the input.
  std::fill(outL.begin(), outL.end(), 1.0f);
  plain->setParameter(plain, 1, 0.5f);  // 1:1
  plain->process(plain, loudIn, out, frames);
  for (int32_t i = 0; i < frames; ++i) ASSERT_EQ(outL[i], 1.0f + loud[i]) << "process adds";
  EXPECT_GT(call(plain, effGetVu), 0);

  for (AEffect* e : {sender, receiver, plain}) EXPECT_EQ(call(e, effClose), 1);
}

}  // namespace
