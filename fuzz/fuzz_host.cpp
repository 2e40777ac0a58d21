// Fuzzes the plug-in as hosts drive it: the input decodes into a sequence of
// record calls on up to four instances sharing the module (and so the trigger
// bus). After every call it checks that no text overran its bound or its
// buffer, and that finite input gave finite output.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "effect/sorvex.h"

namespace {

constexpr size_t kMaxInstances = 4;
constexpr int32_t kMaxBlock = 8192;
constexpr size_t kTextBuffer = 512;
constexpr unsigned char kGuard = 0xA5;

intptr_t host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

// Any float: raw bits half the time, so NaNs, infinities, subnormals and huge
// values all come up; otherwise a value near the normal range.
float anyFloat(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) {
    const uint32_t bits = in.ConsumeIntegral<uint32_t>();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  return in.ConsumeFloatingPointInRange<float>(-2.0f, 2.0f);
}

int32_t anyIndex(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-2, 8) : in.ConsumeIntegral<int32_t>();
}

// The longest text the plug-in may write for an opcode, terminator included.
size_t textBound(int32_t opcode) {
  switch (opcode) {
    case effGetProgramName: return kMaxProgramName + 1;
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName: return kMaxParameterText + 1;
    default: return 0;
  }
}

void dispatch(FuzzedDataProvider& in, AEffect* effect, std::vector<AEffect*>& instances, size_t which) {
  const int32_t opcode = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-1, 24) : in.ConsumeIntegral<int32_t>();
  const int32_t index = anyIndex(in);
  const intptr_t value = in.ConsumeBool() ? in.ConsumeIntegralInRange<intptr_t>(-2, 40) : in.ConsumeIntegral<intptr_t>();
  const float opt = anyFloat(in);

  std::vector<unsigned char> buffer(kTextBuffer, kGuard);
  if (opcode == effSetProgramName) {
    // A name of any length, always terminated within the buffer.
    const std::string name = in.ConsumeRandomLengthString(kTextBuffer - 1);
    std::memcpy(buffer.data(), name.c_str(), name.size() + 1);
    effect->dispatcher(effect, opcode, index, value, buffer.data(), opt);
    return;
  }
  const intptr_t result = effect->dispatcher(effect, opcode, index, value, buffer.data(), opt);
  if (opcode == effClose) {
    check(result == 1, "effClose answers 1");
    instances.erase(instances.begin() + static_cast<std::ptrdiff_t>(which));
    return;
  }
  // Text opcodes write a terminated text within their bound, or nothing;
  // every other opcode leaves the buffer alone.
  const size_t bound = textBound(opcode);
  bool written = false;
  for (size_t i = 0; i < bound; ++i) written = written || buffer[i] != kGuard;
  if (written) check(std::memchr(buffer.data(), '\0', bound) != nullptr, "text within its bound");
  for (size_t i = bound; i < kTextBuffer; ++i) check(buffer[i] == kGuard, "guard zone untouched");
}

void processBlock(FuzzedDataProvider& in, AEffect* effect) {
  const bool adding = in.ConsumeBool();
  const int32_t frames = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-4, 64)
                                          : in.ConsumeIntegralInRange<int32_t>(-4, kMaxBlock);
  const size_t size = frames > 0 ? static_cast<size_t>(frames) : 0;
  std::vector<float> inL(size), inR(size), outL(size), outR(size);
  const int pattern = in.ConsumeIntegralInRange<int>(0, 3);
  const float scale = anyFloat(in);
  for (size_t i = 0; i < size; ++i) {
    switch (pattern) {
      case 0: inL[i] = scale; inR[i] = -scale; break;
      case 1: inL[i] = scale * std::sin(0.01f * static_cast<float>(i)); inR[i] = inL[i] * 0.5f; break;
      case 2: inL[i] = inR[i] = (i % 97 == 0) ? scale : 0.0f; break;
      default: inL[i] = anyFloat(in); inR[i] = anyFloat(in); break;
    }
    outL[i] = adding ? inR[i] : 0.0f;
    outR[i] = adding ? inL[i] : 0.0f;
  }
  bool finite = true;
  for (size_t i = 0; i < size; ++i) finite = finite && std::isfinite(inL[i]) && std::isfinite(inR[i]);

  const bool inPlace = !adding && in.ConsumeBool();
  float* inputs[2] = {inL.data(), inR.data()};
  float* outputs[2] = {inPlace ? inL.data() : outL.data(), inPlace ? inR.data() : outR.data()};
  if (adding)
    effect->process(effect, inputs, outputs, frames);
  else
    effect->processReplacing(effect, inputs, outputs, frames);
  if (!finite) return;
  for (size_t i = 0; i < size; ++i)
    check(std::isfinite(outputs[0][i]) && std::isfinite(outputs[1][i]), "finite output for finite input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<AEffect*> instances;
  while (in.remaining_bytes() > 0) {
    const int action = in.ConsumeIntegralInRange<int>(0, 5);
    if (action == 0 || instances.empty()) {
      if (instances.size() < kMaxInstances) instances.push_back((new Sorvex(host))->getAeffect());
      continue;
    }
    const size_t which = in.ConsumeIntegralInRange<size_t>(0, instances.size() - 1);
    AEffect* effect = instances[which];
    switch (action) {
      case 1: dispatch(in, effect, instances, which); break;
      case 2: effect->setParameter(effect, anyIndex(in), anyFloat(in)); break;
      case 3: {
        const float value = effect->getParameter(effect, anyIndex(in));
        (void)value;
        break;
      }
      case 4:
      case 5: processBlock(in, effect); break;
    }
  }
  for (AEffect* effect : instances) check(effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f) == 1, "close");
  return 0;
}
