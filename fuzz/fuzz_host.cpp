// Fuzzes the plug-in as hosts drive it. The built library is loaded once and
// entered only through its exported entry points; each input decodes into
// record calls on up to four instances sharing the module (and so the
// trigger bus): any opcode, index, value and text, any parameter value,
// blocks of any length and values with the channel buffers laid out as hosts
// do and as they should not (in place, crossed, shared, null), and now and
// then two calls at once on two threads. After every call it checks that no
// text overran its bound or its buffer, and that finite input gave finite
// output.
//
// The LV2, CLAP and VST3 editions are loaded too, through lv2_descriptor,
// clap_entry and GetPluginFactory, and driven the same way in sessions of
// their own: any rate, control value, parameter event or queue point, state
// stream, bus arrangement and block.
//
// The first four bytes of an input, when there are four, set up the first
// four instances: bit 7 the peak detector (Attack 0), bits 4 to 6 a Ratio,
// bits 0 to 3 a trigger setting (NORMAL, SEND A-F, RECEIVE A-F).
#include <dlfcn.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <lv2/core/lv2.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/classic/units.h"
#include "lv2/inline_display.h"
#include "tests/clap/clap_host.h"
#include "tests/vst3/vst3_host.h"
#include "vst/aeffect.h"

namespace {

constexpr size_t kMaxInstances = 4;
constexpr int32_t kMaxBlock = 40000;
constexpr size_t kTextBuffer = 512;
constexpr unsigned char kGuard = 0xA5;
constexpr int32_t kTriggerParameter = 5;

using Entry = AEffect* (*)(audioMasterCallback);
Entry entryPoints[2];  // VSTPluginMain and main
const LV2_Descriptor* lv2Plugin;  // the LV2 edition, through lv2_descriptor

intptr_t host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

// Any float: raw bits, so NaNs, infinities, subnormals and huge values come
// up; a value near the normal range; or one of the values where the
// plug-in's behaviour changes.
float anyFloat(FuzzedDataProvider& in) {
  static const float kEdges[] = {0.0f, -0.0f, 1.0f, 0.5f, 0.49999997f, 0.50000006f, 0.501f, 0.25f, 0.75f,
                                 FLT_MIN, 1e-39f, 1e-35f, FLT_MAX, INFINITY, -INFINITY, NAN, -1.0f, 2.0f};
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {
      const uint32_t bits = in.ConsumeIntegral<uint32_t>();
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    case 3: return kEdges[in.ConsumeIntegralInRange<size_t>(0, sizeof kEdges / sizeof kEdges[0] - 1)];
    default: return in.ConsumeFloatingPointInRange<float>(-2.0f, 2.0f);
  }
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

// The n-th instance of an input, through the two entry points in turn.
AEffect* create(size_t n, uint8_t setup) {
  AEffect* effect = entryPoints[n % 2](host);
  check(effect != nullptr, "the entry point makes an instance");
  static const float kRatios[] = {0.75f, 0.0f, 1.0f, 0.25f, 0.5f, 0.9f, 0.1f, 0.49999997f};
  effect->setParameter(effect, 1, kRatios[(setup >> 4) & 7]);
  if (setup & 0x80) effect->setParameter(effect, 3, 0.0f);
  effect->setParameter(effect, kTriggerParameter, units::triggerValue((setup & 15) % units::kTriggerSettings));
  return effect;
}

void dispatch(FuzzedDataProvider& in, AEffect* effect, std::vector<AEffect*>& instances, size_t which) {
  const int32_t opcode = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-1, 24) : in.ConsumeIntegral<int32_t>();
  const int32_t index = anyIndex(in);
  const intptr_t value = in.ConsumeBool() ? in.ConsumeIntegralInRange<intptr_t>(-2, 40) : in.ConsumeIntegral<intptr_t>();
  const float opt = anyFloat(in);

  unsigned char buffer[kTextBuffer];
  std::memset(buffer, kGuard, sizeof buffer);
  if (opcode == effSetProgramName) {
    // A name of any length, always terminated within the buffer.
    const std::string name = in.ConsumeRandomLengthString(kTextBuffer - 1);
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    effect->dispatcher(effect, opcode, index, value, buffer, opt);
    return;
  }
  const intptr_t result = effect->dispatcher(effect, opcode, index, value, buffer, opt);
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
  if (written) check(std::memchr(buffer, '\0', bound) != nullptr, "text within its bound");
  for (size_t i = bound; i < kTextBuffer; ++i) check(buffer[i] == kGuard, "guard zone untouched");
}

// How a host hands over the channel buffers.
enum Layout { kSeparate, kInPlace, kCrossed, kSharedInput, kSharedOutput, kNullChannel, kNullArray, kLayouts };

// Sample memory for the blocks of one thread, allocated once: a block of n
// samples uses the last n floats of each of its four regions, and everything
// else is poisoned, so that the sanitizer still catches a read or write
// outside the block on either side, without fresh pages for every block.
class SampleArena {
 public:
  static constexpr size_t kRegion = kMaxBlock + 64;  // the last 64 stay poisoned
  SampleArena() : memory(new float[4 * kRegion]) { ASAN_POISON_MEMORY_REGION(memory.get(), 4 * kRegion * sizeof(float)); }
  // Four channels of `frames` samples, the previous ones poisoned again.
  float* channel(int which, size_t frames) {
    float* regionEnd = memory.get() + static_cast<size_t>(which) * kRegion + kMaxBlock;
    ASAN_POISON_MEMORY_REGION(regionEnd - inUse[which], inUse[which] * sizeof(float));
    inUse[which] = frames;
    ASAN_UNPOISON_MEMORY_REGION(regionEnd - frames, frames * sizeof(float));
    return regionEnd - frames;
  }

 private:
  std::unique_ptr<float[]> memory;
  size_t inUse[4] = {};
};
SampleArena arenas[2];  // one for each of two blocks at once

// One audio call, decoded before it runs so that it can run on another thread.
struct Block {
  bool adding = false;
  int32_t frames = 0;
  float* samples[4] = {};  // input left, right; output left, right
  float* inputs[2] = {};
  float* outputs[2] = {};
  bool nullArray[2] = {};
  bool finite = true;

  void decode(FuzzedDataProvider& in, SampleArena& arena) {
    adding = in.ConsumeBool();
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
      case 0: frames = in.ConsumeIntegralInRange<int32_t>(8193, kMaxBlock); break;
      case 1:
      case 2:
      case 3: frames = in.ConsumeIntegralInRange<int32_t>(-4, 8192); break;
      default: frames = in.ConsumeIntegralInRange<int32_t>(-4, 64); break;
    }
    const size_t size = frames > 0 ? static_cast<size_t>(frames) : 0;
    for (int channel = 0; channel < 4; ++channel) samples[channel] = arena.channel(channel, size);
    const int pattern = in.ConsumeIntegralInRange<int>(0, 3);
    const float scale = anyFloat(in);
    float* inL = samples[0];
    float* inR = samples[1];
    for (size_t i = 0; i < size; ++i) {
      switch (pattern) {
        case 0: inL[i] = scale; inR[i] = -scale; break;
        case 1: inL[i] = scale * std::sin(0.01f * static_cast<float>(i)); inR[i] = inL[i] * 0.5f; break;
        case 2: inL[i] = inR[i] = (i % 97 == 0) ? scale : 0.0f; break;
        default: inL[i] = anyFloat(in); inR[i] = anyFloat(in); break;
      }
      samples[2][i] = adding ? inR[i] : 0.0f;
      samples[3][i] = adding ? inL[i] : 0.0f;
    }
    for (size_t i = 0; i < size; ++i) finite = finite && std::isfinite(inL[i]) && std::isfinite(inR[i]);

    float* in0 = samples[0];
    float* in1 = samples[1];
    float* out0 = samples[2];
    float* out1 = samples[3];
    const auto layout = static_cast<Layout>(in.ConsumeIntegralInRange<int>(0, kLayouts - 1));
    inputs[0] = in0;
    inputs[1] = layout == kSharedInput ? in0 : in1;
    outputs[0] = layout == kInPlace ? in0 : layout == kCrossed ? in1 : out0;
    outputs[1] = layout == kInPlace ? in1 : layout == kCrossed ? in0 : layout == kSharedOutput ? out0 : out1;
    if (layout == kNullChannel) {
      const int which = in.ConsumeIntegralInRange<int>(0, 3);
      (which < 2 ? inputs : outputs)[which % 2] = nullptr;
    }
    if (layout == kNullArray) nullArray[in.ConsumeBool() ? 1 : 0] = true;
  }

  void run(AEffect* effect) {
    float** in = nullArray[0] ? nullptr : inputs;
    float** out = nullArray[1] ? nullptr : outputs;
    if (adding)
      effect->process(effect, in, out, frames);
    else
      effect->processReplacing(effect, in, out, frames);
  }

  void checkOutput() const {
    if (!finite) return;
    for (float* channel : outputs) {
      if (!channel) continue;
      for (int32_t i = 0; i < frames; ++i) check(std::isfinite(channel[i]), "finite output for finite input");
    }
  }
};

void processBlock(FuzzedDataProvider& in, AEffect* effect) {
  Block block;
  block.decode(in, arenas[0]);
  block.run(effect);
  block.checkOutput();
}

// A second thread, kept for the whole run: starting a thread for every
// input cost more than the input's own work.
class Worker {
 public:
  Worker() { std::thread([this] { loop(); }).detach(); }
  void start(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex);
    job = std::move(work);
    changed.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !job; });
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return static_cast<bool>(job); });
      lock.unlock();
      job();
      lock.lock();
      job = nullptr;
      changed.notify_all();
    }
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> job;
};
Worker* worker;  // lives until the process ends

// Two calls at once, as a host with several threads makes them: a block on
// another thread against a block of another instance, or against parameter
// changes and text requests on the same one.
void concurrently(FuzzedDataProvider& in, std::vector<AEffect*>& instances) {
  AEffect* first = instances[in.ConsumeIntegralInRange<size_t>(0, instances.size() - 1)];
  AEffect* second = instances[in.ConsumeIntegralInRange<size_t>(0, instances.size() - 1)];
  Block audio, other;
  audio.decode(in, arenas[0]);
  const bool twoBlocks = first != second;
  if (twoBlocks) other.decode(in, arenas[1]);
  struct Change {
    int32_t index;
    float value;
  };
  std::vector<Change> changes;
  if (!twoBlocks)
    for (int i = in.ConsumeIntegralInRange<int>(1, 8); i > 0; --i) changes.push_back({anyIndex(in), anyFloat(in)});

  worker->start([&] { audio.run(first); });
  if (twoBlocks) {
    other.run(second);
  } else {
    char text[kTextBuffer];
    for (const Change& change : changes) {
      first->setParameter(first, change.index, change.value);
      first->dispatcher(first, effGetParamDisplay, change.index, 0, text, 0.0f);
      first->dispatcher(first, effGetVu, 0, 0, nullptr, 0.0f);
    }
  }
  worker->wait();
  // A parameter change mid-block may move the gain anywhere within its
  // bounds, but never make the output non-finite.
  audio.checkOutput();
  if (twoBlocks) other.checkOutput();
}

// No sequence of controls lifts an edition's output over its input: every
// output sample stays within the loudest input sample of the session so far
// (the lookahead delays it) times the largest Output, +18 dB, plus 0.1 dB.
// Checked while every input of the session was finite.
struct GainBound {
  static constexpr double kLargestGain = 7.943282347242815 * 1.0116;  // +18 dB, +0.1 dB
  double loudest = 0.0;
  bool finite = true;
  void input(const float* left, const float* right, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
      finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
      loudest = std::max({loudest, std::fabs(double{left[i]}), std::fabs(double{right[i]})});
    }
  }
  void output(const float* left, const float* right, uint32_t frames, const char* what) const {
    if (!finite) return;
    const double bound = loudest * kLargestGain;
    for (uint32_t i = 0; i < frames; ++i) check(std::fabs(double{left[i]}) <= bound && std::fabs(double{right[i]}) <= bound, what);
  }
};

// The LV2 edition as a host may drive it: any sample rate, any control
// values, the sidechain connected or not, in place or not, blocks of any
// length. Its outputs and meters stay finite for finite input, and its gain
// within what the controls allow.
void lv2Session(FuzzedDataProvider& in) {
  static const double kRates[] = {44100.0, 48000.0, 1.0, 768000.0, 22050.0, 96000.0};
  const double rate = in.ConsumeBool() ? kRates[in.ConsumeIntegralInRange<size_t>(0, 5)]
                                       : in.ConsumeFloatingPointInRange<double>(-10.0, 1e6);
  // Offered the inline display's redraw requests, as Ardour offers them.
  LV2_Inline_Display queueDraw{nullptr, [](void*) {}};
  const LV2_Feature feature{"http://harrisonconsoles.com/lv2/inlinedisplay#queue_draw", &queueDraw};
  const LV2_Feature* features[] = {&feature, nullptr};
  LV2_Handle instance = lv2Plugin->instantiate(lv2Plugin, rate, "", features);
  if (!instance) return;
  const auto* display =
      static_cast<const LV2_Inline_Display_Interface*>(lv2Plugin->extension_data("http://harrisonconsoles.com/lv2/inlinedisplay#interface"));
  // threshold .. enabled, three meters, curve .. link, latency
  constexpr uint32_t kControls = 20, kFirstControl = 6, kMeters = 8, kCurve = 11, kLatency = 19;
  float controls[kControls] = {-18.0f, 0.75f, 0.0f, 1.0f, 55.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                               0.0f,   0.0f,  0.0f, 100.0f, 0.0f, 0.0f, -90.0f, 0.0f, 0.0f, 0.0f};
  for (uint32_t i = 0; i < kControls; ++i) lv2Plugin->connect_port(instance, kFirstControl + i, &controls[i]);
  lv2Plugin->activate(instance);
  // The lookahead delays the audio: a sample that is not finite comes out
  // up to its longest delay later, in a block of finite input.
  uint32_t delayedBadSamples = 0;
  GainBound gain;
  for (int runs = in.ConsumeIntegralInRange<int>(1, 6); runs > 0 && in.remaining_bytes() > 0; --runs) {
    for (int changes = in.ConsumeIntegralInRange<int>(0, 4); changes > 0; --changes) {
      const uint32_t input = in.ConsumeIntegralInRange<uint32_t>(0, 15);  // the input controls
      controls[input < kMeters ? input : input - kMeters + kCurve] = anyFloat(in);
    }
    Block block;
    block.decode(in, arenas[0]);
    const uint32_t frames = block.frames > 0 ? static_cast<uint32_t>(block.frames) : 0;
    const bool inPlace = in.ConsumeBool();
    float* key = in.ConsumeBool() ? block.samples[in.ConsumeBool() ? 2 : 3] : nullptr;  // or none
    lv2Plugin->connect_port(instance, 0, block.samples[0]);
    lv2Plugin->connect_port(instance, 1, block.samples[1]);
    lv2Plugin->connect_port(instance, 2, inPlace ? block.samples[0] : block.samples[2]);
    lv2Plugin->connect_port(instance, 3, inPlace ? block.samples[1] : block.samples[3]);
    lv2Plugin->connect_port(instance, 4, key);
    lv2Plugin->connect_port(instance, 5, key);
    bool finite = true;
    for (uint32_t i = 0; i < frames; ++i)
      for (int c = 0; c < 4; ++c) finite = finite && std::isfinite(block.samples[c][i]);
    gain.input(block.samples[0], block.samples[1], frames);
    lv2Plugin->run(instance, frames);
    gain.output(block.samples[inPlace ? 0 : 2], block.samples[inPlace ? 1 : 3], frames,
                "LV2: no more gain than the controls allow");
    const uint32_t clean = std::min(delayedBadSamples, frames);
    delayedBadSamples = finite ? delayedBadSamples - clean : 7680;
    if (finite) {
      for (uint32_t i = clean; i < frames; ++i)
        check(std::isfinite(block.samples[inPlace ? 0 : 2][i]) && std::isfinite(block.samples[inPlace ? 1 : 3][i]),
              "LV2: finite output for finite input");
      for (uint32_t meter = kMeters; meter < kCurve; ++meter) check(std::isfinite(controls[meter]), "LV2: finite meters");
      check(controls[kLatency] >= 0.0f && controls[kLatency] <= 7680.0f, "LV2: a latency within its range");
    }
    // The picture of whatever state the run left, at any size up to a strip's.
    if (display && in.ConsumeBool()) {
      const auto width = in.ConsumeIntegralInRange<uint32_t>(0, 600), maxHeight = in.ConsumeIntegralInRange<uint32_t>(0, 600);
      const LV2_Inline_Display_Image_Surface* picture = display->render(instance, width, maxHeight);
      if (picture)
        check(picture->width > 0 && static_cast<uint32_t>(picture->width) <= width && picture->height > 0 &&
                  static_cast<uint32_t>(picture->height) <= maxHeight && picture->stride >= 4 * picture->width,
              "LV2: a picture within the size asked for");
    }
  }
  lv2Plugin->deactivate(instance);
  lv2Plugin->cleanup(instance);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* path = std::getenv("SORVEX_PLUGIN");
  void* library = dlopen(path ? path : SORVEX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n", dlerror());
    std::exit(1);
  }
  entryPoints[0] = reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain"));
  entryPoints[1] = reinterpret_cast<Entry>(dlsym(library, "main"));
  check(entryPoints[0] && entryPoints[1], "both entry points exported");
  const char* lv2Path = std::getenv("SORVEX_LV2_PLUGIN");
  void* lv2Library = dlopen(lv2Path ? lv2Path : SORVEX_LV2_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!lv2Library) {
    std::fprintf(stderr, "cannot load the LV2 plug-in: %s\n", dlerror());
    std::exit(1);
  }
  const auto descriptor = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(lv2Library, "lv2_descriptor"));
  check(descriptor && (lv2Plugin = descriptor(0)) != nullptr, "lv2_descriptor exported");
  worker = new Worker;
  return 0;
}

// Values for the editions' parameters: mostly within a control's reach, now
// and then anything a double holds.
double anyValue(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(-100.0, 3000.0) : static_cast<double>(anyFloat(in));
}

// Bytes for a state stream: nothing, garbage, or a state with a change.
std::string anyState(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: return in.ConsumeRandomLengthString(600);
    case 1: return "sorvex-state 1\nthreshold=" + std::to_string(anyValue(in)) + "\n" + in.ConsumeRandomLengthString(40) + "end\n";
    default: return "sorvex-state 1\nknee=" + std::to_string(anyValue(in)) + "\nlookahead=" + std::to_string(anyValue(in)) + "\nend\n";
  }
}

// The lookahead delays the audio: a sample that is not finite comes out up
// to its longest delay later, in a block of finite input.
struct DelayedBadSamples {
  uint32_t left = 0;
  // The first frame of this block whose output must be finite, or `frames`
  // when none must be.
  uint32_t firstChecked(bool finite, uint32_t frames) {
    const uint32_t clean = std::min(left, frames);
    left = finite ? left - clean : 7680;
    return finite ? clean : frames;
  }
};

void checkFinite(const float* left, const float* right, uint32_t from, uint32_t frames, const char* what) {
  for (uint32_t i = from; i < frames; ++i) check(std::isfinite(left[i]) && std::isfinite(right[i]), what);
}

// The CLAP edition through clap_entry: activation at any rate, parameter
// events at any offset, flushes, state streams, texts of any value.
void clapSession(FuzzedDataProvider& in) {
  static claptest::Module module(SORVEX_CLAP_PATH);
  check(module.error.empty(), "the CLAP module loads");
  claptest::Host host;
  const clap_plugin_t* plugin =
      module.factory->create_plugin(module.factory, &host.host, module.factory->get_plugin_descriptor(module.factory, 0)->id);
  check(plugin && plugin->init(plugin), "the CLAP plug-in is made");
  const auto* params = claptest::extension<clap_plugin_params_t>(plugin, CLAP_EXT_PARAMS);
  const auto* state = claptest::extension<clap_plugin_state_t>(plugin, CLAP_EXT_STATE);
  const double rate = in.ConsumeBool() ? 48000.0 : in.ConsumeFloatingPointInRange<double>(-10.0, 1e6);
  const bool active = plugin->activate(plugin, rate, 1, kMaxBlock);
  if (active) plugin->start_processing(plugin);
  DelayedBadSamples delayed;
  GainBound gain;
  for (int runs = in.ConsumeIntegralInRange<int>(1, 6); runs > 0 && in.remaining_bytes() > 0; --runs) {
    claptest::Events events;
    Block block;
    block.decode(in, arenas[0]);
    const uint32_t frames = block.frames > 0 ? static_cast<uint32_t>(block.frames) : 0;
    uint32_t time = 0;
    for (int n = in.ConsumeIntegralInRange<int>(0, 6); n > 0; --n) {
      time += in.ConsumeIntegralInRange<uint32_t>(0, frames / 2 + 2);
      events.add(time, in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 21) : in.ConsumeIntegral<uint32_t>(),
                 anyValue(in));
    }
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {
        claptest::InStream stream(anyState(in), in.ConsumeIntegralInRange<size_t>(1, 700));
        state->load(plugin, &stream.stream);
        break;
      }
      case 1: params->flush(plugin, &events.in, &events.out); break;
      case 2: {
        char text[80];
        std::memset(text, kGuard, sizeof text);
        const auto size = in.ConsumeIntegralInRange<uint32_t>(0, 64);
        params->value_to_text(plugin, in.ConsumeIntegralInRange<uint32_t>(0, 22), anyValue(in), text, size);
        check(text[size] == static_cast<char>(kGuard), "CLAP: a text within its size");
        break;
      }
      default: break;
    }
    if (!active) continue;
    claptest::Audio audio(frames + 1);
    std::copy(block.samples[0], block.samples[0] + frames, audio.in[0]);
    std::copy(block.samples[1], block.samples[1] + frames, audio.in[1]);
    gain.input(audio.in[0], audio.in[1], frames);
    if (in.ConsumeBool()) audio.outputs[0].data32 = audio.in;  // in place
    const clap_process_t process = audio.process(frames, events, in.ConsumeBool());
    plugin->process(plugin, &process);
    const uint32_t from = delayed.firstChecked(block.finite, frames);
    checkFinite(audio.outputs[0].data32[0], audio.outputs[0].data32[1], from, frames, "CLAP: finite output for finite input");
    gain.output(audio.outputs[0].data32[0], audio.outputs[0].data32[1], frames, "CLAP: no more gain than the controls allow");
  }
  if (active) {
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
  }
  plugin->destroy(plugin);
}

// The VST3 edition through GetPluginFactory: arrangements, setups at any
// rate, queues with points at any offset, state streams, texts of any value.
void vst3Session(FuzzedDataProvider& in) {
  static vst3test::Module module(SORVEX_VST3_BINARY);
  check(module.error.empty(), "the VST3 module loads");
  vst3test::Instance plugin(module);
  check(plugin.component && plugin.processor && plugin.controller, "the VST3 plug-in is made");
  const v3_speaker_arrangement kinds[] = {V3_SPEAKER_L | V3_SPEAKER_R, V3_SPEAKER_M, 0x3F, 0};
  v3_speaker_arrangement ins[2] = {kinds[in.ConsumeIntegralInRange<int>(0, 3)], kinds[in.ConsumeIntegralInRange<int>(0, 3)]};
  v3_speaker_arrangement outs[1] = {kinds[in.ConsumeIntegralInRange<int>(0, 3)]};
  plugin.proc()->set_bus_arrangements(plugin.processor, ins, in.ConsumeIntegralInRange<int32_t>(0, 2), outs, 1);
  v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, kMaxBlock,
                         in.ConsumeBool() ? 44100.0 : in.ConsumeFloatingPointInRange<double>(-10.0, 1e6)};
  const bool ready = plugin.proc()->setup_processing(plugin.processor, &setup) == V3_OK;
  plugin.comp()->activate_bus(plugin.component, V3_AUDIO, V3_INPUT, 1, in.ConsumeBool());
  const bool active = ready && plugin.comp()->set_active(plugin.component, 1) == V3_OK;
  DelayedBadSamples delayed;
  GainBound gain;
  for (int runs = in.ConsumeIntegralInRange<int>(1, 6); runs > 0 && in.remaining_bytes() > 0; --runs) {
    Block block;
    block.decode(in, arenas[0]);
    const int32_t frames = block.frames > 0 ? block.frames : 0;
    vst3test::Changes changes;
    for (int n = in.ConsumeIntegralInRange<int>(0, 6); n > 0; --n)
      changes.add(in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 21) : in.ConsumeIntegral<uint32_t>(),
                  in.ConsumeIntegralInRange<int32_t>(-5, frames + 5), anyValue(in));
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {
        vst3test::Stream stream;
        stream.bytes = anyState(in);
        stream.piece = in.ConsumeIntegralInRange<size_t>(1, 700);
        in.ConsumeBool() ? plugin.comp()->set_state(plugin.component, stream.interface())
                         : plugin.ctrl()->set_component_state(plugin.controller, stream.interface());
        break;
      }
      case 1: plugin.ctrl()->set_parameter_normalised(plugin.controller, in.ConsumeIntegralInRange<uint32_t>(0, 22), anyValue(in)); break;
      case 2: {
        v3_str_128 text;
        plugin.ctrl()->get_parameter_string_for_value(plugin.controller, in.ConsumeIntegralInRange<uint32_t>(0, 22), anyValue(in), text);
        int16_t typed[128] = {};
        const std::string words = in.ConsumeRandomLengthString(127);
        for (size_t i = 0; i < words.size(); ++i) typed[i] = static_cast<int16_t>(static_cast<unsigned char>(words[i]));
        double value;
        plugin.ctrl()->get_parameter_value_for_string(plugin.controller, in.ConsumeIntegralInRange<uint32_t>(0, 22), typed, &value);
        break;
      }
      default: break;
    }
    if (!active) continue;
    vst3test::Audio audio(frames + 1);
    std::copy(block.samples[0], block.samples[0] + frames, audio.in[0]);
    std::copy(block.samples[1], block.samples[1] + frames, audio.in[1]);
    gain.input(audio.in[0], audio.in[1], static_cast<uint32_t>(frames));
    v3_process_data data = audio.data(frames, &changes, in.ConsumeIntegralInRange<int32_t>(1, 2));
    plugin.proc()->process(plugin.processor, &data);
    const uint32_t from = delayed.firstChecked(block.finite, static_cast<uint32_t>(frames));
    checkFinite(audio.out[0], audio.out[1], from, static_cast<uint32_t>(frames), "VST3: finite output for finite input");
    gain.output(audio.out[0], audio.out[1], static_cast<uint32_t>(frames), "VST3: no more gain than the controls allow");
  }
  if (active) plugin.stop();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t setup[kMaxInstances] = {};
  if (size >= kMaxInstances) {
    std::memcpy(setup, data, kMaxInstances);
    data += kMaxInstances;
    size -= kMaxInstances;
  }
  FuzzedDataProvider in(data, size);
  std::vector<AEffect*> instances;
  size_t created = 0;
  while (in.remaining_bytes() > 0) {
    const int action = in.ConsumeIntegralInRange<int>(0, 9);
    if (action == 0 || instances.empty()) {
      if (instances.size() < kMaxInstances) {
        instances.push_back(create(created, setup[created % kMaxInstances]));
        ++created;
      }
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
      case 6: concurrently(in, instances); break;
      case 7: lv2Session(in); break;
      case 8: clapSession(in); break;
      case 9: vst3Session(in); break;
    }
  }
  for (AEffect* effect : instances) check(effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f) == 1, "close");
  return 0;
}
