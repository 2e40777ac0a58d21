// The trigger bus under a host that runs instances on several threads at once.
// Under ThreadSanitizer these tests show any data race on the samples or the
// bookkeeping; under AddressSanitizer, any use of freed buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "engine/bus/trigger_bus.h"
#include "support.h"

using namespace testing_support;

namespace {

using Clock = std::chrono::steady_clock;

// Senders (two per channel) publish blocks whose samples all carry one number,
// the left side positive and the right side its negative; receivers hold the
// published block and find one number in it, never two.
TEST(BusConcurrencyTest, ReceiversReadWholeBlocksWhileSendersWrite) {
  auto owner = makeEngine();  // keeps the bus alive
  constexpr int32_t kFrames = 256;
  const triggerbus::Buffers* bus = Sorvex::moduleBus().ensureBus(kFrames);
  ASSERT_NE(bus, nullptr);
  std::atomic<bool> running{true};
  std::atomic<int64_t> checked{0};

  std::vector<std::thread> threads;
  for (int sender = 0; sender < 4; ++sender)
    threads.emplace_back([&, sender] {
      std::vector<float> left(kFrames), right(kFrames);
      for (int block = 1; running; ++block) {
        const float number = static_cast<float>(sender * 1000000 + block % 1000000);
        std::fill(left.begin(), left.end(), number);
        std::fill(right.begin(), right.end(), -number);
        triggerbus::sendToBus(*bus, sender % 2, left.data(), right.data(), kFrames);
      }
    });
  for (int receiver = 0; receiver < 2; ++receiver)
    threads.emplace_back([&, receiver] {
      while (running) {
        triggerbus::Reading reading;
        reading.take(*bus, receiver);
        const float number = reading.left()[0];
        for (int32_t i = 0; i < kFrames; ++i) {
          ASSERT_EQ(reading.left()[i], number) << "a mix of two blocks at " << i;
          ASSERT_EQ(reading.right()[i], -number) << "a mix of two blocks at " << i;
        }
        checked.fetch_add(1);
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  running = false;
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(checked.load(), 100);
}

// Instances created and closed on four threads, sending, receiving and plain,
// with block lengths that grow the bus now and then, the module's last close
// and next first block among them.
TEST(BusConcurrencyTest, InstancesComeAndGoOnSeveralThreads) {
  ASSERT_EQ(Sorvex::moduleBus().instanceCount(), 0);
  std::atomic<bool> running{true};
  std::atomic<int64_t> blocks{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<uint32_t>(100 + t));
      StereoBlock in(testSignal(2048, static_cast<uint32_t>(t)), testSignal(2048, static_cast<uint32_t>(t + 9)));
      StereoBlock out(2048);
      while (running) {
        auto engine = makeEngine();
        // Sends on A or B, receives on A or B, or neither.
        const float triggers[] = {0.0f, 0.01f, 0.1f, 0.51f, 0.6f};
        engine->setParameter(kTrigger, triggers[random() % 5]);
        const int runs = static_cast<int>(random() % 20);
        for (int i = 0; i < runs; ++i) {
          const auto frames = static_cast<int32_t>(random() % 8 == 0 ? random() % 2048 : random() % 300);
          engine->processReplacing(in.channels(), out.channels(), frames);
          for (int32_t k = 0; k < frames; ++k) ASSERT_TRUE(std::isfinite(out.left[static_cast<size_t>(k)]));
          blocks.fetch_add(1);
        }
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  running = false;
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(blocks.load(), 1000);
  EXPECT_EQ(Sorvex::moduleBus().instanceCount(), 0);
  EXPECT_EQ(Sorvex::moduleBus().current(), nullptr);
}

// The moment that matters: the last instance is uncounted and has not yet
// released the buffers, while a new instance on another thread makes its
// first block. The new instance must not use the buffers being released.
TEST(BusConcurrencyTest, LastCloseAgainstAFirstBlockOnAnotherThread) {
  static std::atomic<bool> closingPaused, opening;
  closingPaused = false;
  opening = false;
  triggerbus::afterLastUncount = [] {
    closingPaused = true;
    while (!opening) std::this_thread::yield();
    // Time for the other thread to make its first block, were it let in.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };

  auto last = makeEngine();
  StereoBlock in(128, 0.5f), out(128);
  last->processReplacing(in.channels(), out.channels(), 128);
  ASSERT_NE(Sorvex::moduleBus().current(), nullptr);

  std::thread closing([&] { last.reset(); });
  while (!closingPaused) std::this_thread::yield();
  opening = true;
  auto next = makeEngine();
  next->setParameter(kTrigger, 0.01f);  // sends: writes into the buffers
  next->processReplacing(in.channels(), out.channels(), 128);
  closing.join();
  triggerbus::afterLastUncount = nullptr;

  ASSERT_NE(Sorvex::moduleBus().current(), nullptr) << "the first block after the last close creates new buffers";
  EXPECT_EQ(Sorvex::moduleBus().current()->left(0)[127], 0.5f);
  next.reset();
  EXPECT_EQ(Sorvex::moduleBus().current(), nullptr);
}

}  // namespace
