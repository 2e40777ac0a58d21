// A fixed render through the plug-in's record, the same on every platform:
// written by the native build, compared bit for bit by the 32-bit Linux and
// the Windows builds. It also checks the record's layout as hosts of its
// platform read it.
//   render_compare PLUGIN write FILE
//   render_compare PLUGIN compare FILE
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vst/aeffect.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using EntryPoint = AEffect* (*)(audioMasterCallback);

// Running tallies shared by every check in the run; main prints them at the end and exits with 1
// if any check failed.
int passed = 0, failed = 0;
void check(bool condition, const std::string& what) {
  if (condition) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

// Minimal host callback handed to each entry point: it answers the version opcode with 2400 and
// every other request with 0.
intptr_t host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// Loads the plug-in library and looks up one exported symbol, giving nullptr if either the load or
// the lookup fails. The module handle is never closed, so returned entry points stay callable for
// the whole run.
EntryPoint entryPoint(const char* path, const char* name) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path);
  // The round trip through void* converts the looked-up address into the function-pointer type.
  return module ? reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
#else
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  return module ? reinterpret_cast<EntryPoint>(dlsym(module, name)) : nullptr;
#endif
}

// Reads a T from a raw byte offset into the record with memcpy, so the read ignores the declared
// struct and works at any alignment.
template <typename T>
T at(const AEffect* effect, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(effect) + offset, sizeof value);
  return value;
}

// Field offsets as hosts of this platform read them.
void checkLayout(AEffect* effect) {
  // A 4-byte pointer selects the narrow offsets; anything else selects the wide ones, so the same
  // table covers 32-bit and 64-bit builds.
  const bool narrow = sizeof(void*) == 4;
  struct Field {
    const char* name;
    size_t narrowOffset, wideOffset;
    int32_t expected;
  };
  // Each row gives the 32-bit offset, the 64-bit offset and the int32 value the plug-in must store
  // there.
  const Field integers[] = {
      {"magic", 0, 0, fourCharCode("VstP")}, {"numPrograms", 20, 40, 32}, {"numParams", 24, 44, 6},
      {"numInputs", 28, 48, 2},              {"numOutputs", 32, 52, 2},   {"flags", 36, 56, 20},
      {"initialDelay", 48, 80, 0},           {"uniqueID", 72, 112, fourCharCode("QRZK")}, {"version", 76, 116, 1},
  };
  for (const Field& field : integers)
    check(at<int32_t>(effect, narrow ? field.narrowOffset : field.wideOffset) == field.expected,
          std::string("record field ") + field.name);
  check(at<float>(effect, narrow ? 60 : 92) == 1.0f, "record field ioRatio");
  // Pointer fields are compared with the record's own members, so raw offset and declared member
  // must agree.
  check(at<void*>(effect, narrow ? 4 : 8) == reinterpret_cast<void*>(effect->dispatcher), "record field dispatcher");
  check(at<void*>(effect, narrow ? 80 : 120) == reinterpret_cast<void*>(effect->processReplacing),
        "record field processReplacing");
  check(at<void*>(effect, narrow ? 68 : 104) == nullptr, "record field user");
  // Size is checked only for the 32-bit record; 84 plus the 60 tail bytes ends exactly at 144.
  if (narrow) check(sizeof(AEffect) == 144, "the 32-bit record is 144 bytes");
  const size_t tail = narrow ? 84 : 128;
  bool zero = true;
  // Every one of the 60 bytes from the tail offset must be zero; one nonzero byte fails the check.
  for (size_t i = tail; i < tail + 60; ++i) zero = zero && at<unsigned char>(effect, i) == 0;
  check(zero, "reserved tail is zero");
}

// Deterministic input from integer noise and piecewise-linear envelopes:
// plain arithmetic only, so every platform makes the same floats.
std::vector<float> input(uint32_t seed, size_t frames) {
  // Noise and envelope both come from integer state, so each sample depends only on seed and
  // index.
  std::vector<float> signal(frames);
  uint32_t state = seed;
  for (size_t i = 0; i < frames; ++i) {
    // Linear congruential step; unsigned overflow wraps modulo 2^32, which is defined and
    // identical on every platform.
    state = state * 1664525u + 1013904223u;
    // The top 24 bits, recentred by 2^23, give an integer in [-2^23, 2^23), which the division
    // maps into [-1, 1).
    const float noise = static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
    const size_t phase = i % 20000;
    // Period of 20000 samples: 0.9 for 8000 samples, silence for 4000, then a ramp. For example,
    // phase 16500 gives 4500 / 9000 = 0.5, and the ramp peaks near 0.889 at phase 19999.
    const float envelope = phase < 8000 ? 0.9f : (phase < 12000 ? 0.0f : static_cast<float>(phase - 12000) / 9000.0f);
    signal[i] = envelope * noise;
  }
  return signal;
}

// Field order here differs from parameter order; render reorders the fields into indices 0 to 4.
struct Settings {
  float threshold, ratio, attack, release, output;
};

// Two instances, one keyed by the other over the trigger bus, through several
// settings; returns both outputs.
std::vector<float> render(EntryPoint entry) {
  constexpr int32_t kBlock = 256;
  // 400 blocks of 256 frames, 102400 frames per channel.
  constexpr size_t kFrames = 400 * kBlock;
  // One row per 100 blocks, so the four rows start at blocks 0, 100, 200 and 300.
  const Settings settings[] = {
      {0.3f, 0.8f, 0.1f, 0.2f, 0.2f}, {0.25f, 0.95f, 0.0f, 0.3f, 0.15f},
      {0.35f, 0.2f, 0.2f, 0.1f, 0.125f}, {0.3f, 0.0f, 0.0f, 0.05f, 0.125f},
  };
  AEffect* plain = entry(host);
  AEffect* sender = entry(host);
  AEffect* receiver = entry(host);
  sender->setParameter(sender, 5, 0.3f);
  receiver->setParameter(receiver, 5, 0.75f);  // both on channel D
  // Different seeds give the left, right and key channels independent noise sequences.
  const auto left = input(1, kFrames), right = input(2, kFrames), key = input(3, kFrames);
  std::vector<float> output;
  std::vector<float> l(kBlock), r(kBlock), k(kBlock), outL(kBlock), outR(kBlock);
  for (size_t start = 0, block = 0; start < kFrames; start += kBlock, ++block) {
    if (block % 100 == 0) {
      // Only plain and receiver get new settings; the sender keeps its defaults.
      const Settings& s = settings[block / 100 % 4];
      for (AEffect* e : {plain, receiver}) {
        // Indices 0 to 4 take threshold, ratio, output, attack and release, in that order.
        const float values[] = {s.threshold, s.ratio, s.output, s.attack, s.release};
        for (int32_t index = 0; index < 5; ++index) e->setParameter(e, index, values[index]);
      }
    }
    std::memcpy(l.data(), left.data() + start, sizeof(float) * kBlock);
    std::memcpy(r.data(), right.data() + start, sizeof(float) * kBlock);
    std::memcpy(k.data(), key.data() + start, sizeof(float) * kBlock);
    // The key signal feeds both of the sender's input channels.
    float* keyIn[2] = {k.data(), k.data()};
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {outL.data(), outR.data()};
    // The sender runs first in every block. Its output lands in outL and outR, but plain
    // overwrites those buffers before anything is recorded, so only its effect through the bus
    // reaches the result.
    sender->processReplacing(sender, keyIn, out, kBlock);
    // Plain and receiver share the same input and output buffers. Each appends 256 left then 256
    // right samples, so one block adds 1024 floats and the whole render adds 409600.
    for (AEffect* e : {plain, receiver}) {
      e->processReplacing(e, in, out, kBlock);
      output.insert(output.end(), outL.begin(), outL.end());
      output.insert(output.end(), outR.begin(), outR.end());
    }
  }
  // All three instances are closed only after the last block.
  for (AEffect* e : {plain, sender, receiver}) e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
  return output;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly three arguments are required, and the mode must be "write" or "compare"; anything else
  // exits with 2.
  if (argc != 4 || (std::strcmp(argv[2], "write") != 0 && std::strcmp(argv[2], "compare") != 0)) {
    std::fprintf(stderr, "usage: render_compare PLUGIN write|compare FILE\n");
    return 2;
  }
  const EntryPoint entry = entryPoint(argv[1], "VSTPluginMain");
  // Both exported entry points must exist. Each is checked for its layout, but only VSTPluginMain
  // drives the render.
  const EntryPoint original = entryPoint(argv[1], "main");
  check(entry != nullptr, "VSTPluginMain is exported");
  check(original != nullptr, "main is exported");
  if (!entry || !original) return 1;
  for (EntryPoint point : {entry, original}) {
    AEffect* effect = point(host);
    check(effect != nullptr, "an entry point creates an instance");
    if (!effect) return 1;
    checkLayout(effect);
    // Each instance created here is closed at once, so these layout checks leave no instance
    // behind for the render.
    check(effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f) == 1, "effClose answers 1");
  }

  const std::vector<float> output = render(entry);
  if (std::strcmp(argv[2], "write") == 0) {
    FILE* file = std::fopen(argv[3], "wb");
    // One check covers both the open and a complete write of every float.
    check(file && std::fwrite(output.data(), sizeof(float), output.size(), file) == output.size(), "reference written");
    if (file) std::fclose(file);
  } else {
    // One extra slot lets fread report a reference longer than the render, which then fails the
    // length check.
    std::vector<float> reference(output.size() + 1);
    FILE* file = std::fopen(argv[3], "rb");
    const size_t read = file ? std::fread(reference.data(), sizeof(float), reference.size(), file) : 0;
    if (file) std::fclose(file);
    check(read == output.size(), "the reference render has the same length");
    size_t differences = 0, first = 0;
    // Only the common prefix is compared when the lengths differ.
    for (size_t i = 0; i < output.size() && i < read; ++i) {
      // memcmp compares raw bits, so -0 against 0 or differing NaN payloads count as differences.
      // The post-increment records the index of the first mismatch only.
      if (std::memcmp(&output[i], &reference[i], sizeof(float)) != 0 && differences++ == 0) first = i;
    }
    check(differences == 0, "every output bit equals the reference (" + std::to_string(differences) +
                                " samples differ, the first at " + std::to_string(first) + ")");
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
