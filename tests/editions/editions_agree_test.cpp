// For the same settings every edition gives the same samples: a fixture
// rendered by the tool, and through the LV2, CLAP and VST3 editions driven
// only through their exported entry points, compared bit for bit.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <map>
#include <vector>

#include "tests/clap/clap_host.h"
#include "tests/tool_render.h"
#include "tests/vst3/vst3_host.h"

namespace {

constexpr int kRate = 48000;
constexpr uint32_t kBlock = 512, kFrames = 60 * kBlock;

// The settings, by the table's ids, in their units; the tool's options for
// the same.
const std::map<uint32_t, double> kSettings = {{0, -26}, {1, 0.875}, {2, 3}, {3, 4}, {4, 150}, {12, 9}, {13, 80}, {15, 3}};
const char* const kOptions = "--threshold -26 --ratio 4 --output 3 --attack 4 --release 150 --knee 9 --mix 80 --lookahead 3";

struct Fixture {
  std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
  Fixture() {
    uint32_t seed = 7;
    for (uint32_t i = 0; i < kFrames; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const float burst = (i / 4000) % 2 ? 0.9f : 0.05f;
      left[i] = burst * std::sin(0.031f * static_cast<float>(i));
      right[i] = burst * 0.6f * static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    }
  }
};

// An edition's output, interleaved, lined up with the tool's (the latency taken out).
std::vector<float> interleave(const std::vector<float>& l, const std::vector<float>& r, size_t latency) {
  std::vector<float> out;
  for (size_t i = latency; i < kFrames; ++i) out.push_back(l[i]), out.push_back(r[i]);
  return out;
}

// The modules stay loaded for the test's life, as a host keeps them while it
// runs: what they keep for all their instances is theirs to free at exit.
std::vector<float> lv2Render(const Fixture& in, size_t& latency) {
  void* library = dlopen(SORVEX_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(library, nullptr) << dlerror();
  if (!library) return {};
  auto descriptorOf = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"));
  const LV2_Descriptor* d = descriptorOf(0);
  LV2_Handle plugin = d->instantiate(d, kRate, "", nullptr);
  std::vector<float> controls(20);
  const double defaults[20] = {-18.4164, 0.75, 0, 1.098, 54.85, 0, 0, 1, 0, 0, 0, 0, 0, 100, 0, 0, -90, 0, 0, 0};
  for (uint32_t c = 0; c < 20; ++c) controls[c] = static_cast<float>(defaults[c]);
  for (auto [id, value] : kSettings) controls[id] = static_cast<float>(value);
  for (uint32_t c = 0; c < 20; ++c) d->connect_port(plugin, 6 + c, &controls[c]);
  std::vector<float> l = in.left, r = in.right;
  d->connect_port(plugin, 4, nullptr);
  d->connect_port(plugin, 5, nullptr);
  d->activate(plugin);
  for (uint32_t start = 0; start < kFrames; start += kBlock) {
    d->connect_port(plugin, 0, l.data() + start);
    d->connect_port(plugin, 1, r.data() + start);
    d->connect_port(plugin, 2, l.data() + start);
    d->connect_port(plugin, 3, r.data() + start);
    d->run(plugin, kBlock);
  }
  latency = static_cast<size_t>(controls[19]);
  d->deactivate(plugin);
  d->cleanup(plugin);
  return interleave(l, r, latency);
}

std::vector<float> clapRender(const Fixture& in) {
  static claptest::Module& module = *new claptest::Module(SORVEX_CLAP_PATH);
  claptest::Host host;
  const clap_plugin_t* plugin = claptest::startFirstPlugin(module, host, kRate, kBlock);
  claptest::Events settings, none;
  for (auto [id, value] : kSettings) settings.add(0, id, value);
  const auto* params = claptest::extension<clap_plugin_params_t>(plugin, CLAP_EXT_PARAMS);
  params->flush(plugin, &settings.in, &settings.out);  // before the first block, as a host restores a project
  std::vector<float> l(kFrames), r(kFrames);
  claptest::Audio audio(kBlock);
  for (uint32_t start = 0; start < kFrames; start += kBlock) {
    std::copy(in.left.begin() + start, in.left.begin() + start + kBlock, audio.in[0]);
    std::copy(in.right.begin() + start, in.right.begin() + start + kBlock, audio.in[1]);
    const clap_process_t process = audio.process(kBlock, none, false);
    plugin->process(plugin, &process);
    std::copy(audio.out[0], audio.out[0] + kBlock, l.begin() + start);
    std::copy(audio.out[1], audio.out[1] + kBlock, r.begin() + start);
  }
  const auto* latency = claptest::extension<clap_plugin_latency_t>(plugin, CLAP_EXT_LATENCY);
  const size_t frames = latency->get(plugin);
  plugin->destroy(plugin);
  return interleave(l, r, frames);
}

std::vector<float> vst3Render(const Fixture& in) {
  static vst3test::Module& module = *new vst3test::Module(SORVEX_VST3_BINARY);
  vst3test::Instance plugin(module);
  for (auto [id, value] : kSettings)
    plugin.ctrl()->set_parameter_normalised(plugin.controller, id,
                                            plugin.ctrl()->plain_parameter_to_normalised(plugin.controller, id, value));
  plugin.start(kRate, kBlock, false);
  std::vector<float> l(kFrames), r(kFrames);
  vst3test::Audio audio(kBlock);
  for (uint32_t start = 0; start < kFrames; start += kBlock) {
    std::copy(in.left.begin() + start, in.left.begin() + start + kBlock, audio.in[0]);
    std::copy(in.right.begin() + start, in.right.begin() + start + kBlock, audio.in[1]);
    v3_process_data data = audio.data(kBlock, nullptr, 1);
    plugin.proc()->process(plugin.processor, &data);
    std::copy(audio.out[0], audio.out[0] + kBlock, l.begin() + start);
    std::copy(audio.out[1], audio.out[1] + kBlock, r.begin() + start);
  }
  const size_t latency = plugin.proc()->get_latency_samples(plugin.processor);
  plugin.stop();
  return interleave(l, r, latency);
}

TEST(EditionsAgree, TheToolLv2ClapAndVst3GiveTheSameSamples) {
  const Fixture in;
  const std::vector<float> tool =
      testing_support::toolRender(testing::TempDir(), "editions", in.left.data(), in.right.data(), kFrames, kRate, kOptions);
  ASSERT_EQ(tool.size(), 2u * kFrames);
  size_t latency = 0;
  const std::vector<float> lv2 = lv2Render(in, latency);
  EXPECT_EQ(latency, 144u) << "3 ms at 48 kHz";
  // The editions' outputs stop `latency` frames short of the tool's, which
  // brings out the end with silence after the input.
  const std::vector<float> head(tool.begin(), tool.end() - static_cast<std::ptrdiff_t>(2 * latency));
  for (const auto& [name, rendered] : {std::make_pair("LV2", lv2), std::make_pair("CLAP", clapRender(in)),
                                       std::make_pair("VST3", vst3Render(in))}) {
    ASSERT_EQ(rendered.size(), head.size()) << name;
    EXPECT_EQ(testing_support::firstDifference(rendered, head), head.size()) << name << ": first different sample";
  }
}

}  // namespace
