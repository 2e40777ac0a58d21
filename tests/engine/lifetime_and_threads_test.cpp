// Instances over their whole lives, and the host's threads at work at once.
// Under ThreadSanitizer these tests prove the absence of data races; under
// LeakSanitizer, of leaks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include "engine/bus/trigger_bus.h"
#include "support.h"

using namespace testing_support;

namespace {

TEST(LifetimeTest, AThousandInstancesInVariedOrdersLeaveNothingBehind) {
  ASSERT_EQ(Sorvex::moduleBus().instanceCount(), 0);
  std::mt19937 random(2024);
  std::vector<AEffect*> live;
  StereoBlock block(testSignal(256, 1), testSignal(256, 2)), out(256);
  int created = 0;
  while (created < 1000 || !live.empty()) {
    const bool create = created < 1000 && (live.empty() || random() % 3 != 0);
    if (create) {
      AEffect* effect = (new Sorvex(RecordingHost::callback))->getAeffect();
      effect->setParameter(effect, kTrigger, static_cast<float>(random() % 12) / 12.0f);
      live.push_back(effect);
      ++created;
    } else {
      // Close one from anywhere in the list: first, last or in between.
      const size_t which = random() % live.size();
      AEffect* effect = live[which];
      effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(which));
    }
    if (!live.empty() && random() % 4 == 0) {
      AEffect* effect = live[random() % live.size()];
      const int32_t frames = static_cast<int32_t>(random() % 256);
      effect->processReplacing(effect, block.channels(), out.channels(), frames);
    }
    if (live.empty()) {
      EXPECT_EQ(Sorvex::moduleBus().current(), nullptr) << "the last instance frees the bus";
    }
  }
  EXPECT_EQ(Sorvex::moduleBus().instanceCount(), 0);
  EXPECT_EQ(Sorvex::moduleBus().current(), nullptr);

  auto fresh = makeEngine();
  fresh->processReplacing(block.channels(), out.channels(), 100);
  ASSERT_NE(Sorvex::moduleBus().current(), nullptr);
  EXPECT_EQ(Sorvex::moduleBus().current()->capacity, 110);
  for (int64_t i = 0; i < 110; ++i) ASSERT_EQ(Sorvex::moduleBus().current()->left(0)[i], 0.0f);
}

// One thread processes blocks while another changes everything a host's
// control thread can change, and reads texts and the meter.
TEST(ThreadsTest, ControlThreadAgainstAudioThread) {
  auto effect = makeSorvex();
  std::atomic<bool> running{true};
  std::thread audio([&] {
    StereoBlock in(testSignal(512, 3), testSignal(512, 4)), out(512);
    while (running) {
      effect->processReplacing(in.channels(), out.channels(), 512);
      effect->process(in.channels(), out.channels(), 64);
      for (float sample : out.left) ASSERT_TRUE(std::isfinite(sample));
    }
  });
  std::mt19937 random(7);
  char text[64];
  for (int i = 0; i < 3000; ++i) {
    effect->setParameter(static_cast<int32_t>(random() % 6), static_cast<float>(random() % 1001) / 1000.0f);
    if (i % 50 == 0) effect->setProgram(static_cast<int32_t>(random() % 32));
    effect->getParameterDisplay(static_cast<int32_t>(random() % 6), text);
    effect->getParameterName(1, text);
    effect->dispatcher(effGetVu, 0, 0, nullptr, 0.0f);
    effect->getParameter(static_cast<int32_t>(random() % 6));
  }
  running = false;
  audio.join();
}

// Two instances whose first blocks run at the same moment on two threads,
// as a host with several audio threads runs them: one bus, created once.
TEST(ThreadsTest, FirstBlocksOnTwoThreadsCreateOneBus) {
  for (int round = 0; round < 100; ++round) {
    auto a = makeEngine(), b = makeEngine();
    std::atomic<int> ready{0};
    auto firstBlock = [&ready](Engine& effect, int32_t frames) {
      StereoBlock in(static_cast<size_t>(frames), 0.25f), out(static_cast<size_t>(frames));
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      effect.processReplacing(in.channels(), out.channels(), frames);
    };
    std::thread first(firstBlock, std::ref(*a), 128);
    std::thread second(firstBlock, std::ref(*b), 128 + round);
    first.join();
    second.join();
    ASSERT_NE(Sorvex::moduleBus().current(), nullptr);
    EXPECT_GE(Sorvex::moduleBus().current()->capacity, 128 + round);
  }
  EXPECT_EQ(Sorvex::moduleBus().current(), nullptr);
}

}  // namespace
