/*
 * Checks key sharing between engines through the module bus, which SetUp requires to be empty. An
 * engine's kTrigger value makes it a sender that puts its unprocessed input on one bus channel, or
 * a receiver that compresses its own audio from the key on a channel. Each receiver's output is
 * compared bit for bit with a ReferenceModel rendering of the key the receiver should have seen.
 * The order of calls decides which block that is: the one just sent, or the one before it. The
 * tests also follow the bus's life: created at the first audio block, grown for longer blocks, and
 * freed with the last instance.
 */
#include <gtest/gtest.h>

#include "engine/bus/trigger_bus.h"
#include "reference.h"
#include "support.h"

using namespace testing_support;

namespace {

constexpr float kSendA = 0.01f, kSendB = 0.1f, kReceiveA = 0.5f;

class TriggerBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bus is shared by every engine in the module, so each test must destroy all its engines
    // before it ends, or the next test's setup fails.
    ASSERT_EQ(Sorvex::moduleBus().instanceCount(), 0) << "every instance of an earlier test is gone";
    ASSERT_EQ(Sorvex::moduleBus().current(), nullptr);
  }
  static std::unique_ptr<Engine> instance(float trigger) {
    auto effect = makeEngine();
    effect->setParameter(kTrigger, trigger);
    return effect;
  }
  static void run(Engine& effect, StereoBlock& in, StereoBlock& out) {
    effect.processReplacing(in.channels(), out.channels(), in.frames());
  }
  // What a receiver with `audio` must output when its key is `key`.
  static StereoBlock expectedOutput(const Engine& settings, ReferenceModel& model, const StereoBlock& key,
                                    const StereoBlock& audio) {
    StereoBlock out(audio.left.size());
    model.render(settings, key.left.data(), key.right.data(), audio.left.data(), audio.right.data(),
                 out.left.data(), out.right.data(), audio.frames());
    return out;
  }
};

TEST_F(TriggerBusTest, ReceiverCalledAfterTheSenderMeasuresTheSameBlock) {
  auto sender = instance(kSendA), receiver = instance(kReceiveA);
  ReferenceModel model;
  // The sender runs first, so the bus already holds this block's key when the receiver reads it.
  for (uint32_t block = 0; block < 4; ++block) {
    StereoBlock key(testSignal(512, 50 + block), testSignal(512, 60 + block));
    StereoBlock audio(testSignal(512, 70 + block), testSignal(512, 80 + block));
    StereoBlock sent(512), received(512);
    run(*sender, key, sent);
    run(*receiver, audio, received);
    EXPECT_EQ(received.left, expectedOutput(*receiver, model, key, audio).left) << block;
  }
}

TEST_F(TriggerBusTest, ReceiverCalledFirstMeasuresThePreviousBlock) {
  auto sender = instance(kSendA), receiver = instance(kReceiveA);
  ReferenceModel model;
  // The receiver runs before the sender, so it reads whatever the previous block left on the bus,
  // which at first is nothing.
  StereoBlock previousKey(512);  // nothing sent yet: zeros
  for (uint32_t block = 0; block < 4; ++block) {
    StereoBlock key(testSignal(512, 50 + block), testSignal(512, 60 + block));
    StereoBlock audio(testSignal(512, 70 + block), testSignal(512, 80 + block));
    StereoBlock sent(512), received(512);
    run(*receiver, audio, received);
    run(*sender, key, sent);
    EXPECT_EQ(received.left, expectedOutput(*receiver, model, previousKey, audio).left) << block;
    previousKey = key;
  }
}

TEST_F(TriggerBusTest, AChannelNobodySendsToCarriesSilence) {
  auto sender = instance(kSendA);
  auto receiver = instance(0.6f);  // receives on B
  // A ratio of 0 gives a gate, so a key of silence on B must drive the gain down instead of
  // leaving the audio unchanged.
  setAll(*receiver, {{kRatio, 0.0f}, {kRelease, 0.0f}});  // a gate: a silent key closes it
  ReferenceModel model;
  StereoBlock key(testSignal(1024, 1), testSignal(1024, 2)), audio(testSignal(1024, 3), testSignal(1024, 4));
  StereoBlock sent(1024), received(1024);
  run(*sender, key, sent);
  run(*receiver, audio, received);
  EXPECT_EQ(received.left, expectedOutput(*receiver, model, StereoBlock(1024), audio).left);
  EXPECT_LT(receiver->derived().gain, 0.2f);
}

TEST_F(TriggerBusTest, AnInPlaceSenderPutsItsUnprocessedInputOnTheBus) {
  auto sender = instance(kSendA);
  // With the output at 0, the processed block is all zeros, so matching samples on the bus prove
  // the input was copied before being overwritten in place.
  sender->setParameter(kOutput, 0.0f);
  StereoBlock block(testSignal(256, 5), testSignal(256, 6));
  const StereoBlock original(block);
  run(*sender, block, block);
  const triggerbus::Buffers* bus = Sorvex::moduleBus().current();
  ASSERT_NE(bus, nullptr);
  for (size_t i = 0; i < 256; ++i) {
    ASSERT_EQ(bus->left(0)[i], original.left[i]);
    ASSERT_EQ(bus->right(0)[i], original.right[i]);
    ASSERT_EQ(block.left[i], 0.0f);
  }
}

TEST_F(TriggerBusTest, ASenderThatMovesLeavesItsLastBlockBehind) {
  auto sender = instance(kSendA);
  StereoBlock first(128, 0.25f), second(128, 0.5f), out(128);
  run(*sender, first, out);
  // Moving from A to B leaves channel A holding the first block's 0.25 and gives channel B the
  // second block's 0.5.
  sender->setParameter(kTrigger, kSendB);
  run(*sender, second, out);
  const triggerbus::Buffers* bus = Sorvex::moduleBus().current();
  EXPECT_EQ(bus->left(0)[127], 0.25f);
  EXPECT_EQ(bus->left(1)[127], 0.5f);
}

TEST_F(TriggerBusTest, TheLastInstanceFreesTheBusAndTheNextStartsFresh) {
  {
    auto normal = instance(0.0f);
    auto sender = instance(kSendA);
    StereoBlock block(300, 0.5f), out(300);
    run(*normal, block, out);
    ASSERT_NE(Sorvex::moduleBus().current(), nullptr) << "a normal instance creates the bus too";
    // In both cases here, the capacity is ten frames more than the first block: 300 gives 310, and
    // 64 gives 74 further down.
    EXPECT_EQ(Sorvex::moduleBus().current()->capacity, 310);
    run(*sender, block, out);
    auto late = instance(kReceiveA);  // constructing another leaves the bus alone
    EXPECT_EQ(Sorvex::moduleBus().current()->left(0)[299], 0.5f);
  }
  EXPECT_EQ(Sorvex::moduleBus().instanceCount(), 0);
  EXPECT_EQ(Sorvex::moduleBus().current(), nullptr);

  auto fresh = instance(kReceiveA);
  EXPECT_EQ(Sorvex::moduleBus().current(), nullptr) << "created at the first audio block, not before";
  StereoBlock block(64, 0.5f), out(64);
  run(*fresh, block, out);
  ASSERT_NE(Sorvex::moduleBus().current(), nullptr);
  EXPECT_EQ(Sorvex::moduleBus().current()->capacity, 74);
  // All six channels of the new bus are zero, so no key from the freed bus reaches the fresh
  // instance.
  for (int32_t channel = 0; channel < 6; ++channel)
    for (int64_t i = 0; i < 74; ++i) ASSERT_EQ(Sorvex::moduleBus().current()->left(channel)[i], 0.0f);
}

TEST_F(TriggerBusTest, ALaterLongerBlockStillCarriesTheWholeKey) {
  auto sender = instance(kSendA), receiver = instance(kReceiveA);
  ReferenceModel model;
  StereoBlock shortKey(testSignal(64, 1), testSignal(64, 2)), shortAudio(testSignal(64, 3), testSignal(64, 4));
  StereoBlock sink(64), received(64);
  run(*sender, shortKey, sink);
  run(*receiver, shortAudio, received);
  // The result is discarded; the call only moves the model through the short block, so its state
  // matches the receiver's before the long block is compared.
  expectedOutput(*receiver, model, shortKey, shortAudio);

  StereoBlock key(testSignal(4096, 5), testSignal(4096, 6)), audio(testSignal(4096, 7), testSignal(4096, 8));
  StereoBlock longSink(4096), longReceived(4096);
  run(*sender, key, longSink);
  run(*receiver, audio, longReceived);
  EXPECT_GE(Sorvex::moduleBus().current()->capacity, 4096);
  EXPECT_EQ(longReceived.left, expectedOutput(*receiver, model, key, audio).left);
}

TEST_F(TriggerBusTest, AReceiverWithALongerBlockReadsOnlyWithinTheBus) {
  auto sender = instance(kSendA), receiver = instance(kReceiveA);
  StereoBlock key(32, 0.5f), sink(32);
  run(*sender, key, sink);
  StereoBlock audio(testSignal(5000, 9), testSignal(5000, 10)), out(5000);
  // The receiver's 5000 frames exceed the 32-frame bus, so it grows; the sent samples stay in the
  // first 32 places and zeros follow.
  run(*receiver, audio, out);  // grows the bus: the sent block, then zeros
  const triggerbus::Buffers* bus = Sorvex::moduleBus().current();
  ASSERT_GE(bus->capacity, 5000);
  EXPECT_EQ(bus->left(0)[31], 0.5f);
  EXPECT_EQ(bus->left(0)[32], 0.0f);
}

}  // namespace
