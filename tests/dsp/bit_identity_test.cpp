// The audio loop against the plain per-sample loop, bit for bit, over long
// renders that vary everything a host can vary between blocks: settings,
// detector, block length, replacing or adding, in place, and a receiver on
// the trigger bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "reference.h"
#include "support.h"

using namespace testing_support;

namespace {

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(BitIdentityTest, LongVariedRendersMatchThePlainLoop) {
  std::mt19937 random(31337);
  auto uniform = [&random](float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(random);
  };
  auto sender = makeSorvex();
  auto receiver = makeSorvex();
  sender->setParameter(kTrigger, 0.2f);    // send C
  receiver->setParameter(kTrigger, 0.7f);  // receive C
  auto plain = makeSorvex();
  ReferenceModel receiverModel, plainModel;

  const size_t total = 600000;
  auto signalL = testSignal(total + 8192, 11), signalR = testSignal(total + 8192, 12);
  auto keyL = testSignal(total + 8192, 13), keyR = testSignal(total + 8192, 14);
  // A long silence under a closed gate takes the gain down to where the
  // constant that keeps it a normal float counts.
  const size_t silenceFrom = 200000, silenceTo = 320000;
  for (auto* signal : {&signalL, &signalR, &keyL, &keyR})
    std::fill(signal->begin() + silenceFrom, signal->begin() + silenceTo, 0.0f);
  size_t position = 0, compared = 0;
  while (position < total) {
    // New settings now and then, as a host's control thread would make them.
    if (random() % 4 == 0) {
      for (Sorvex* effect : {receiver.get(), plain.get()}) {
        effect->setParameter(kThreshold, uniform(0.0f, 1.0f));
        effect->setParameter(kRatio, random() % 5 == 0 ? 0.0f : (random() % 5 == 0 ? 1.0f : uniform(0.0f, 1.0f)));
        effect->setParameter(kAttack, random() % 3 == 0 ? 0.0f : uniform(0.0f, 1.0f));
        effect->setParameter(kRelease, uniform(0.0f, 1.0f));
        effect->setParameter(kOutput, uniform(0.0f, 0.5f));
      }
    }
    if (position >= silenceFrom && position < silenceTo) {
      for (Sorvex* effect : {receiver.get(), plain.get()}) setAll(*effect, {{kRatio, 0.0f}, {kRelease, 0.0f}});
    }
    const auto frames = static_cast<int32_t>(random() % 5 == 0 ? random() % 4097 : 1 + random() % 300);
    const bool adding = random() % 3 == 0;
    const bool inPlace = !adding && random() % 2 == 0;

    StereoBlock key({keyL.begin() + position, keyL.begin() + position + frames},
                    {keyR.begin() + position, keyR.begin() + position + frames});
    StereoBlock in({signalL.begin() + position, signalL.begin() + position + frames},
                   {signalR.begin() + position, signalR.begin() + position + frames});
    StereoBlock sink(static_cast<size_t>(frames));
    sender->processReplacing(key.channels(), sink.channels(), frames);

    for (bool viaBus : {true, false}) {
      Sorvex& effect = viaBus ? *receiver : *plain;
      ReferenceModel& model = viaBus ? receiverModel : plainModel;
      const StereoBlock& keyed = viaBus ? key : in;
      StereoBlock expected(static_cast<size_t>(frames), adding ? 0.125f : 0.0f);
      model.render(effect, keyed.left.data(), keyed.right.data(), in.left.data(), in.right.data(),
                   expected.left.data(), expected.right.data(), frames, adding);
      StereoBlock actual(static_cast<size_t>(frames), adding ? 0.125f : 0.0f);
      StereoBlock source(in);
      if (inPlace)
        effect.processReplacing(source.channels(), source.channels(), frames);
      else if (adding)
        effect.process(source.channels(), actual.channels(), frames);
      else
        effect.processReplacing(source.channels(), actual.channels(), frames);
      const StereoBlock& result = inPlace ? source : actual;
      for (int32_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(sameBits(result.left[i], expected.left[i]) && sameBits(result.right[i], expected.right[i]))
            << (viaBus ? "receiver" : "plain") << " at frame " << position + i << ": " << result.left[i] << " vs "
            << expected.left[i];
      }
      ASSERT_TRUE(sameBits(effect.gain, model.gain));
      compared += static_cast<size_t>(frames);
    }
    position += static_cast<size_t>(frames);
  }
  EXPECT_GT(compared, 2 * total - 1);
}

}  // namespace
