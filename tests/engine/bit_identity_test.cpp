// The audio loop against the plain per-sample loop, bit for bit, over long
// renders that vary everything a host can vary between blocks: settings,
// detector, block length, replacing or adding, in place, and a receiver on
// the trigger bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <xmmintrin.h>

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
  auto sender = makeEngine();
  auto receiver = makeEngine();
  sender->setParameter(kTrigger, 0.2f);    // send C
  receiver->setParameter(kTrigger, 0.7f);  // receive C
  auto plain = makeEngine();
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
      for (Engine* effect : {receiver.get(), plain.get()}) {
        effect->setParameter(kThreshold, uniform(0.0f, 1.0f));
        effect->setParameter(kRatio, random() % 5 == 0 ? 0.0f : (random() % 5 == 0 ? 1.0f : uniform(0.0f, 1.0f)));
        effect->setParameter(kAttack, random() % 3 == 0 ? 0.0f : uniform(0.0f, 1.0f));
        effect->setParameter(kRelease, uniform(0.0f, 1.0f));
        effect->setParameter(kOutput, uniform(0.0f, 0.5f));
      }
    }
    if (position >= silenceFrom && position < silenceTo) {
      for (Engine* effect : {receiver.get(), plain.get()}) setAll(*effect, {{kRatio, 0.0f}, {kRelease, 0.0f}});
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
      Engine& effect = viaBus ? *receiver : *plain;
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
        effect.processAdding(source.channels(), actual.channels(), frames);
      else
        effect.processReplacing(source.channels(), actual.channels(), frames);
      const StereoBlock& result = inPlace ? source : actual;
      for (int32_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(sameBits(result.left[i], expected.left[i]) && sameBits(result.right[i], expected.right[i]))
            << (viaBus ? "receiver" : "plain") << " at frame " << position + i << ": " << result.left[i] << " vs "
            << expected.left[i];
      }
      ASSERT_TRUE(sameBits(effect.derived().gain, model.gain));
      compared += static_cast<size_t>(frames);
    }
    position += static_cast<size_t>(frames);
  }
  EXPECT_GT(compared, 2 * total - 1);
}

// Signals with values near and below the smallest normal float.
enum class Tiny {
  kLoud,       // noise at half scale
  kFade,       // noise fading by 2^-1 every 80 frames down to zero, then loud again
  kSprinkled,  // loud noise with every 37th sample tiny, subnormal or zero
  kGaps,       // loud noise around a long stretch of exact zeros
  kPairs,      // zeros, with a small sample and tiny ones every 200 frames
  kQuiet,      // noise at a millionth of full scale
};

std::vector<float> tinySignal(Tiny kind, size_t frames, uint32_t seed) {
  std::vector<float> signal(frames);
  uint32_t state = seed * 2654435761u + 1u;
  auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<int32_t>(state)) / 2147483648.0;
  };
  const float sprinkles[] = {0x1p-39f, -0x1p-43f, 3e-20f, 1e-30f, 0x1p-103f, 1e-39f, -1e-45f, 0.0f};
  // The small sample's square is rounded in the running sum, and what the
  // rounding leaves behind once the squares leave the window is subnormal.
  const float pair[] = {0x1p-50f, 0x1.5f8p-55f, 0x1p-66f};
  for (size_t i = 0; i < frames; ++i) {
    const double loud = 0.5 * noise();
    if (kind == Tiny::kQuiet)
      signal[i] = static_cast<float>(loud * 2e-6);
    else if (kind == Tiny::kGaps)
      signal[i] = i >= 3000 && i < 36000 ? 0.0f : static_cast<float>(loud);
    else if (kind == Tiny::kPairs)
      signal[i] = i % 200 < 3 ? pair[i % 200] : 0.0f;
    else if (kind == Tiny::kFade && i < 12800)
      signal[i] = static_cast<float>(loud * std::exp2(-static_cast<double>(i) / 80.0));
    else if (kind == Tiny::kSprinkled && i % 37 == 0)
      signal[i] = sprinkles[(i / 37) % 8];
    else
      signal[i] = static_cast<float>(loud);
  }
  return signal;
}

// A host that leaves its floating-point mode at the default: the audio
// calls then engage flush-to-zero only where a block may meet a subnormal
// value, and must still give the bits of the flushed plain loop.
TEST(BitIdentityTest, TinyValuesGiveTheFlushedBitsInAHostThatDoesNotFlush) {
  ASSERT_EQ(_mm_getcsr() & 0x8040u, 0u) << "the test thread runs in the default mode";
  struct Case {
    const char* name;
    Tiny key, audio;  // the key differs from the audio only through the bus
    float attack, ratio, output;
    float outputFill;  // what the outputs hold before an adding call; NAN: replacing
    float release = 0.2f;
  };
  const Case cases[] = {
      {"rms compress, fade", Tiny::kFade, Tiny::kFade, 0.15f, 0.8f, 0.125f, NAN},
      {"peak compress, fade", Tiny::kFade, Tiny::kFade, 0.0f, 0.8f, 0.125f, NAN},
      {"rms gate, fade", Tiny::kFade, Tiny::kFade, 0.15f, 0.0f, 0.125f, NAN},
      {"rms expand, sprinkled", Tiny::kSprinkled, Tiny::kSprinkled, 0.15f, 0.3f, 0.125f, NAN},
      {"peak compress, sprinkled", Tiny::kSprinkled, Tiny::kSprinkled, 0.0f, 0.8f, 0.125f, NAN},
      {"rms compress, pairs", Tiny::kPairs, Tiny::kPairs, 0.15f, 0.8f, 0.125f, NAN},
      {"rms gate, gaps", Tiny::kGaps, Tiny::kGaps, 0.15f, 0.0f, 0.125f, NAN},
      {"receiver, gate closed on quiet audio", Tiny::kGaps, Tiny::kQuiet, 0.15f, 0.0f, 0.125f, NAN, 0.0f},
      {"tiny output gain", Tiny::kLoud, Tiny::kLoud, 0.15f, 0.8f, 1e-37f, NAN},
      {"small output gain", Tiny::kLoud, Tiny::kLoud, 0.15f, 0.8f, 0x1p-45f, NAN},
      {"output gain just above the bound", Tiny::kLoud, Tiny::kSprinkled, 0.15f, 0.8f, 0x1p-43f, NAN},
      {"zero output gain", Tiny::kSprinkled, Tiny::kSprinkled, 0.15f, 0.8f, 0.0f, NAN},
      {"adding to subnormal outputs", Tiny::kGaps, Tiny::kGaps, 0.15f, 0.8f, 0.125f, 1e-39f},
      {"adding to small outputs", Tiny::kLoud, Tiny::kLoud, 0.0f, 0.8f, 0.125f, 1e-30f},
      {"adding, fade", Tiny::kFade, Tiny::kFade, 0.15f, 0.8f, 0.125f, 0.25f},
      {"receiver, tiny key", Tiny::kFade, Tiny::kLoud, 0.15f, 0.8f, 0.125f, NAN},
      {"receiver, tiny audio", Tiny::kLoud, Tiny::kSprinkled, 0.0f, 0.8f, 0.125f, NAN},
  };
  const int32_t blocks[] = {32, 1, 64, 65, 300, 7, 512};
  const size_t total = 40000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool viaBus = c.key != c.audio;
    const bool adding = !std::isnan(c.outputFill);
    auto sender = makeEngine();
    auto effect = makeEngine();
    sender->setParameter(kTrigger, 0.3f);    // send D
    effect->setParameter(kTrigger, viaBus ? 0.8f : 0.0f);  // receive D
    setAll(*effect, {{kThreshold, 0.4f}, {kRatio, c.ratio}, {kAttack, c.attack}, {kRelease, c.release},
                     {kOutput, c.output}});
    ReferenceModel model;
    const auto keyL = tinySignal(c.key, total, 1), keyR = tinySignal(c.key, total, 2);
    const auto audioL = tinySignal(c.audio, total, 3), audioR = tinySignal(c.audio, total, 4);
    size_t position = 0;
    for (size_t n = 0; position < total; ++n) {
      const auto frames = static_cast<int32_t>(std::min<size_t>(blocks[n % 7], total - position));
      auto slice = [&](const std::vector<float>& signal) {
        return std::vector<float>(signal.begin() + position, signal.begin() + position + frames);
      };
      StereoBlock key(slice(keyL), slice(keyR)), in(slice(audioL), slice(audioR));
      if (viaBus) {
        StereoBlock sink(static_cast<size_t>(frames));
        sender->processReplacing(key.channels(), sink.channels(), frames);
      } else {
        key = in;
      }
      StereoBlock expected(static_cast<size_t>(frames), adding ? c.outputFill : 0.0f);
      StereoBlock actual(expected);
      model.render(*effect, key.left.data(), key.right.data(), in.left.data(), in.right.data(),
                   expected.left.data(), expected.right.data(), frames, adding);
      if (adding)
        effect->processAdding(in.channels(), actual.channels(), frames);
      else
        effect->processReplacing(in.channels(), actual.channels(), frames);
      ASSERT_EQ(_mm_getcsr() & 0x8040u, 0u) << "the caller's mode comes back";
      for (int32_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(sameBits(actual.left[i], expected.left[i]) && sameBits(actual.right[i], expected.right[i]))
            << "at frame " << position + i << ": " << actual.left[i] << ", " << actual.right[i] << " vs "
            << expected.left[i] << ", " << expected.right[i];
      }
      ASSERT_TRUE(sameBits(effect->derived().gain, model.gain)) << "after frame " << position + frames;
      if (c.attack != 0.0f) {
        ASSERT_TRUE(sameBits(effect->getSensor().getSumOfSquares(), model.sum)) << "after frame " << position + frames;
      }
      position += static_cast<size_t>(frames);
    }
  }
}

}  // namespace
