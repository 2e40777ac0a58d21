// No control sequence lifts an edition's output over what its controls
// allow, as a host drives it: LV2 control ports changed between runs, VST3
// automation points at sample offsets, CLAP events at their sample. The
// output peak stays under the input peak times the largest Output the
// sequence used, plus 0.1 dB.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "engine/controls/controls.h"
#include "tests/clap/clap_host.h"
#include "tests/vst3/vst3_host.h"

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kBlock = 1024;
// 10^(0.1/20) is about 1.01158.
constexpr double kMargin = 1.0116;  // 0.1 dB

// One change: at frame `at` of the stream, the control to a value in its unit.
struct Change {
  // Frame index in the whole stream, not within a block.
  size_t at;
  controls::Id id;
  // In the control's own unit; the VST3 renderer converts it with controls::toNormalized.
  double value;
};

// One render's input and its control changes; each renderer walks the changes with a single
// forward cursor.
struct Stream {
  std::vector<float> left, right;
  std::vector<Change> changes;  // in order of `at`
};

// Largest absolute sample, compared in double; 0 for an empty vector.
double peakOf(const std::vector<float>& x) {
  double peak = 0;
  for (float v : x) peak = std::max(peak, std::fabs(double{v}));
  return peak;
}

// What each edition does with a stream: the output, both channels.
using Render = std::function<void(const Stream&, std::vector<float>&, std::vector<float>&)>;

void lv2Render(const Stream& in, std::vector<float>& left, std::vector<float>& right) {
  // Opened once and never closed, so both tests share the loaded module.
  static void* library = dlopen(SORVEX_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
  // Inside a void function this returns from the render only, leaving the outputs empty; the
  // failure is still recorded.
  ASSERT_NE(library, nullptr) << dlerror();
  const LV2_Descriptor* d = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"))(0);
  LV2_Handle plugin = d->instantiate(d, kRate, "", nullptr);
  // One float per control, connected at port 6 + id and preset to the control's default, so a
  // change is just a store before the next run.
  std::vector<float> ports(controls::kCount);
  for (uint32_t id = 0; id < controls::kCount; ++id) {
    ports[id] = static_cast<float>(controls::describe(static_cast<controls::Id>(id)).defaultValue);
    d->connect_port(plugin, 6 + id, &ports[id]);
  }
  // Ports 0/1 and 2/3 point into the same buffer, so the output overwrites this copy of the input.
  left = in.left;
  right = in.right;
  // The key ports stay null, so no sidechain signal is fed.
  d->connect_port(plugin, 4, nullptr);
  d->connect_port(plugin, 5, nullptr);
  d->activate(plugin);
  size_t next = 0;
  // Changes due at or before `at` are stored first, so the next pending change lies after `at` and
  // every run has at least one frame. A change at 1500 gives runs 0-1024 and 1024-1500, then the
  // store, then 1500-2524.
  for (size_t at = 0; at < left.size();) {
    for (; next < in.changes.size() && in.changes[next].at <= at; ++next)
      ports[in.changes[next].id] = static_cast<float>(in.changes[next].value);
    // A run ends where the next change is, as a host splits its block there.
    const size_t end = std::min({left.size(), at + kBlock, next < in.changes.size() ? in.changes[next].at : left.size()});
    const auto n = static_cast<uint32_t>(end - at);
    d->connect_port(plugin, 0, left.data() + at);
    d->connect_port(plugin, 1, right.data() + at);
    d->connect_port(plugin, 2, left.data() + at);
    d->connect_port(plugin, 3, right.data() + at);
    d->run(plugin, n);
    at = end;
  }
  d->deactivate(plugin);
  d->cleanup(plugin);
}

void clapRender(const Stream& in, std::vector<float>& left, std::vector<float>& right) {
  // Created once and never deleted, so the module stays loaded for every call.
  static claptest::Module& module = *new claptest::Module(SORVEX_CLAP_PATH);
  claptest::Host host;
  const clap_plugin_t* plugin = claptest::startFirstPlugin(module, host, kRate, kBlock);
  left.assign(in.left.size(), 0.0f);
  right.assign(in.right.size(), 0.0f);
  claptest::Audio audio(kBlock);
  size_t next = 0;
  for (size_t start = 0; start < left.size(); start += kBlock) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(kBlock, left.size() - start));
    claptest::Events events;
    // Changes landing in this block become events at their offset within it: a change at frame
    // 1500 goes into the block starting at 1024 at offset 476.
    for (; next < in.changes.size() && in.changes[next].at < start + n; ++next)
      events.add(static_cast<uint32_t>(in.changes[next].at - start), in.changes[next].id, in.changes[next].value);
    std::copy_n(in.left.begin() + static_cast<std::ptrdiff_t>(start), n, audio.in[0]);
    std::copy_n(in.right.begin() + static_cast<std::ptrdiff_t>(start), n, audio.in[1]);
    const clap_process_t process = audio.process(n, events, false);
    plugin->process(plugin, &process);
    std::copy_n(audio.out[0], n, left.begin() + static_cast<std::ptrdiff_t>(start));
    std::copy_n(audio.out[1], n, right.begin() + static_cast<std::ptrdiff_t>(start));
  }
  // Teardown in CLAP's order: stop processing, then deactivate, then destroy.
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  plugin->destroy(plugin);
}

void vst3Render(const Stream& in, std::vector<float>& left, std::vector<float>& right) {
  static vst3test::Module& module = *new vst3test::Module(SORVEX_VST3_BINARY);
  vst3test::Instance plugin(module);
  // A failed start ends this render before any process call.
  ASSERT_TRUE(plugin.start(kRate, kBlock, false));
  left.assign(in.left.size(), 0.0f);
  right.assign(in.right.size(), 0.0f);
  vst3test::Audio audio(kBlock);
  vst3test::Changes changes;
  size_t next = 0;
  for (size_t start = 0; start < left.size(); start += kBlock) {
    const auto n = static_cast<int32_t>(std::min<size_t>(kBlock, left.size() - start));
    changes.clear();
    for (; next < in.changes.size() && in.changes[next].at < start + static_cast<size_t>(n); ++next) {
      const Change& c = in.changes[next];
      // VST3 automation points carry normalized values, so each value is converted here, at its
      // offset within the block.
      changes.add(c.id, static_cast<int32_t>(c.at - start), controls::toNormalized(c.id, c.value));
    }
    std::copy_n(in.left.begin() + static_cast<std::ptrdiff_t>(start), n, audio.in[0]);
    std::copy_n(in.right.begin() + static_cast<std::ptrdiff_t>(start), n, audio.in[1]);
    v3_process_data data = audio.data(n, &changes, 1);
    plugin.proc()->process(plugin.processor, &data);
    std::copy_n(audio.out[0], n, left.begin() + static_cast<std::ptrdiff_t>(start));
    std::copy_n(audio.out[1], n, right.begin() + static_cast<std::ptrdiff_t>(start));
  }
  plugin.stop();
}

// Each test renders every stream through all three editions.
const std::pair<const char*, Render> kEditions[] = {{"LV2", lv2Render}, {"CLAP", clapRender}, {"VST3", vst3Render}};

void expectBounded(const Stream& in, double largestOutputDb) {
  // Bound = larger channel peak × linear gain of the largest Output × margin; for a full-scale
  // input with Output at most 0 dB the peak may reach 1.0116.
  const double bound = std::max(peakOf(in.left), peakOf(in.right)) * std::pow(10.0, largestOutputDb / 20.0) * kMargin;
  for (const auto& [name, render] : kEditions) {
    std::vector<float> left, right;
    render(in, left, right);
    EXPECT_LE(std::max(peakOf(left), peakOf(right)), bound) << name;
  }
}

// A 0 dBFS 1 kHz sine, Attack 0, Ratio 1:2 <-> 2:1 every 16, 64 or 256
// frames, with each detector (before: up to +187 dB).
TEST(GainBound, RatioSwitchedAcrossOneToOneInEveryEdition) {
  // Each detector setting gets its own stream; the changes at frame 0 set Attack to 0 and pick the
  // detector before the first sample.
  for (double detector : {0.0, 1.0, 2.0}) {
    for (size_t run : {16, 64, 256}) {
      SCOPED_TRACE(testing::Message() << "detector " << detector << ", every " << run << " frames");
      Stream in;
      const size_t frames = 24000;
      in.left.resize(frames);
      for (size_t i = 0; i < frames; ++i) in.left[i] = static_cast<float>(std::sin(2 * 3.14159265358979 * 1000 * i / kRate));
      in.right = in.left;
      in.changes = {{0, controls::kAttack, 0.0}, {0, controls::kDetector, detector}};
      // Ratio flips every `run` frames between 0.25 (1:2) and 0.75 (2:1), starting with 0.25 at
      // frame 0.
      for (size_t at = 0, k = 0; at < frames; at += run, ++k)
        in.changes.push_back({at, controls::kRatio, k % 2 ? 0.75 : 0.25});
      // Output is never changed here, so 0 dB leaves only the margin above the input peak.
      expectBounded(in, 0.0);
    }
  }
}

// Random in-range values of every control that shapes the gain, every
// sample, every 16 frames or every block.
TEST(GainBound, RandomControlsInEveryEdition) {
  // Trigger is left out, so no instance uses the trigger bus.
  const controls::Id shaping[] = {controls::kThreshold, controls::kRatio,     controls::kOutput, controls::kAttack,
                                  controls::kRelease,   controls::kCurve,     controls::kKnee,   controls::kMix,
                                  controls::kHighPass,  controls::kLookahead, controls::kRange,  controls::kHold,
                                  controls::kLink,      controls::kDetector};
  for (size_t run : {1, 16, 1024}) {
    SCOPED_TRACE(testing::Message() << "changes every " << run << " frames");
    // Seeded by `run`, so each variant replays the same changes.
    std::mt19937 random(static_cast<uint32_t>(run));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Stream in;
    // Changes every frame use a 6000-frame stream instead of 24000.
    const size_t frames = run == 1 ? 6000 : 24000;
    in.left.resize(frames);
    in.right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
      // Loud (0.9) and quiet (0.03) stretches alternate every 2000 frames, loud first.
      const double loud = (i / 2000) % 2 ? 0.03 : 0.9;
      in.left[i] = static_cast<float>(loud * std::sin(2 * 3.14159265358979 * 997 * i / kRate));
      in.right[i] = static_cast<float>(loud * 0.7 * std::sin(2 * 3.14159265358979 * 61 * i / kRate));
    }
    // Output's default is in force until its first change, so the bound starts from it.
    double largestOutputDb = controls::describe(controls::kOutput).defaultValue;
    for (size_t at = 0; at < frames; at += run)
      for (controls::Id id : shaping) {
        // Each control changes at a given step with probability 0.4.
        if (unit(random) < 0.6) continue;
        // fromNormalized keeps every value inside the control's own range.
        const double value = controls::fromNormalized(id, unit(random));
        in.changes.push_back({at, id, value});
        // A larger Output later in the stream widens the bound for the whole render.
        if (id == controls::kOutput) largestOutputDb = std::max(largestOutputDb, value);
      }
    expectBounded(in, largestOutputDb);
  }
}

}  // namespace
