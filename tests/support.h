// Shared fixtures: a host callback that records what the effect sends, and
// helpers to make effects and stereo blocks.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vst/sorvex.h"

namespace testing_support {

struct HostCall {
  AEffect* effect;
  int32_t opcode;
  int32_t index;
  intptr_t value;
  void* ptr;
  float opt;
};

// A host that records every call and answers with `answer`.
struct RecordingHost {
  static inline std::vector<HostCall> calls;
  static inline intptr_t answer = 2400;
  static intptr_t callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                           float opt) {
    calls.push_back({effect, opcode, index, value, ptr, opt});
    return answer;
  }
  static void reset(intptr_t newAnswer = 2400) {
    calls.clear();
    answer = newAnswer;
  }
};

inline std::unique_ptr<Sorvex> makeSorvex() { return std::make_unique<Sorvex>(RecordingHost::callback); }
// Engines in the tests share the VST module's bus with the effects.
inline std::unique_ptr<Engine> makeEngine() { return std::make_unique<Engine>(Sorvex::moduleBus()); }

// Runs one setParameter per (index, value) in order, on an effect or an engine.
template <typename Effect>
void setAll(Effect& effect, std::initializer_list<std::pair<int32_t, float>> values) {
  for (auto [index, value] : values) effect.setParameter(index, value);
}

// Text of a parameter through one of the three text operations.
inline std::string display(AudioEffect& effect, int32_t index) {
  char text[64] = {};
  effect.getParameterDisplay(index, text);
  return text;
}

// A stereo block whose channels the effect reads and writes.
struct StereoBlock {
  std::vector<float> left, right;
  float* pointers[2];
  explicit StereoBlock(size_t frames, float fill = 0.0f) : left(frames, fill), right(frames, fill) {
    pointers[0] = left.data();
    pointers[1] = right.data();
  }
  StereoBlock(std::vector<float> l, std::vector<float> r) : left(std::move(l)), right(std::move(r)) {
    pointers[0] = left.data();
    pointers[1] = right.data();
  }
  StereoBlock(const StereoBlock& other) : StereoBlock(other.left, other.right) {}
  StereoBlock& operator=(const StereoBlock& other) {
    left = other.left;
    right = other.right;
    pointers[0] = left.data();
    pointers[1] = right.data();
    return *this;
  }
  float** channels() { return pointers; }
  int32_t frames() const { return static_cast<int32_t>(left.size()); }
};

// Deterministic test signal: noise bursts, a sine, silence after loud passages,
// and a slow fade, in both channels with different content.
inline std::vector<float> testSignal(size_t frames, uint32_t seed) {
  std::vector<float> signal(frames);
  uint32_t state = seed * 2654435761u + 1u;
  auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(state)) / 2147483648.0f;
  };
  for (size_t i = 0; i < frames; ++i) {
    const size_t section = (i / 3000) % 5;
    const float t = static_cast<float>(i);
    switch (section) {
      case 0: signal[i] = 0.9f * noise(); break;                               // loud burst
      case 1: signal[i] = 0.0f; break;                                         // silence after loud
      case 2: signal[i] = 0.3f * std::sin(t * 0.0627f * (1 + seed % 3)); break; // sine
      case 3: signal[i] = 0.05f * noise(); break;                              // quiet noise
      default: signal[i] = (static_cast<float>(i % 3000) / 3000.0f) * noise(); break;  // fade-in
    }
  }
  return signal;
}

}  // namespace testing_support
