// The block the conformance hosts feed an edition, and what they check of
// its output; for any host's Audio with in, key and out channel pointers.
#pragma once

#include <cmath>
#include <cstdint>

namespace testing_support {

// A sine on the left, noise on the right and in the key.
template <typename Audio, typename Frames>
void fillFixture(Audio& audio, Frames frames, uint32_t seed) {
  for (Frames i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    audio.in[0][i] = 0.7f * std::sin(0.02f * static_cast<float>(i));
    audio.in[1][i] = 0.5f * static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    audio.key[0][i] = audio.key[1][i] = audio.in[1][i];
  }
}

template <typename Audio, typename Frames>
bool finiteOutput(const Audio& audio, Frames frames) {
  for (Frames i = 0; i < frames; ++i)
    if (!std::isfinite(audio.out[0][i]) || !std::isfinite(audio.out[1][i])) return false;
  return true;
}

}  // namespace testing_support
