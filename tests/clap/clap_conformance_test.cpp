// A conformance test of a CLAP plug-in through its C interface alone, as a
// host drives it: entry and descriptor, instances made and destroyed again
// and again, activation at every usual rate, any frame count, parameters
// and their texts, state round trips and refusals. The same test runs
// against a peer's build (--plugin PATH), so that a fault shared by this
// host and Sorvex cannot hide. Sorvex's own checks follow: events at their
// offsets, threads kept apart, and the same bits as the tool's render.
#include <gtest/gtest.h>

#include "tests/edition_fixture.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "tests/clap/clap_host.h"
#ifdef SORVEX_CLI_PATH
#include "tests/tool_render.h"
#endif

namespace {

// A state whose threshold line goes on after a NUL ("threshold=-2\0..."):
// the line is not a number, so the state is refused.
std::string withNulInThreshold(std::string state) {
  const size_t line = state.find("threshold=");
  if (line != std::string::npos) state.insert(state.find('\n', line), std::string("\0junk", 5));
  return state;
}

using namespace claptest;

std::string pluginPath = SORVEX_CLAP_PATH;

class ClapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { module = new Module(pluginPath); }
  static void TearDownTestSuite() { delete module; }
  void SetUp() override {
    ASSERT_TRUE(module->error.empty()) << pluginPath << ": " << module->error;
    descriptor = module->factory->get_plugin_descriptor(module->factory, 0);
    ASSERT_NE(descriptor, nullptr);
  }
  const clap_plugin_t* make() {
    const clap_plugin_t* plugin = module->factory->create_plugin(module->factory, &host.host, descriptor->id);
    EXPECT_NE(plugin, nullptr);
    if (plugin) {
      EXPECT_TRUE(plugin->init(plugin));
    }
    return plugin;
  }
  bool isSorvex() const { return std::string(descriptor->id) == "org.sorvex.dynamics"; }

  static inline Module* module = nullptr;
  Host host;
  const clap_plugin_descriptor_t* descriptor = nullptr;
};

void fill(Audio& audio, uint32_t frames, uint32_t seed) { testing_support::fillFixture(audio, frames, seed); }
bool finite(const Audio& audio, uint32_t frames) { return testing_support::finiteOutput(audio, frames); }

TEST_F(ClapTest, TheEntryDescribesOneEffect) {
  EXPECT_TRUE(clap_version_is_compatible(module->entry->clap_version));
  EXPECT_GE(module->factory->get_plugin_count(module->factory), 1u);
  if (isSorvex()) {  // the peer's framework ignores the id it is asked for
    EXPECT_EQ(module->factory->create_plugin(module->factory, &host.host, "no.such.plugin"), nullptr);
  }
  EXPECT_GT(std::strlen(descriptor->id), 0u);
  EXPECT_GT(std::strlen(descriptor->name), 0u);
  std::set<std::string> features;
  for (const char* const* f = descriptor->features; f && *f; ++f) features.insert(*f);
  EXPECT_TRUE(features.count("audio-effect")) << "an effect says so";
  if (isSorvex()) {
    for (const char* feature : {"compressor", "expander", "limiter", "gate", "stereo"})
      EXPECT_TRUE(features.count(feature)) << feature;
    EXPECT_STREQ(descriptor->vendor, "Sorvex developers");
    EXPECT_STREQ(descriptor->version, SORVEX_PROJECT_VERSION) << "the project's one version";
  }
}

TEST_F(ClapTest, InstancesAreMadeAndDestroyedAgainAndAgain) {
  for (int i = 0; i < 100; ++i) {
    const clap_plugin_t* plugin = make();
    ASSERT_NE(plugin, nullptr);
    if (i % 10 == 0) {
      ASSERT_TRUE(plugin->activate(plugin, 48000, 1, 256));
      plugin->deactivate(plugin);
    }
    plugin->destroy(plugin);
  }
}

// At every usual rate, blocks of any length the host announced, in place
// and apart, started and stopped repeatedly.
TEST_F(ClapTest, ProcessesAnyFrameCountAtEveryRate) {
  constexpr uint32_t kMax = 8192;
  for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
    const clap_plugin_t* plugin = make();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->activate(plugin, rate, 1, kMax)) << rate;
    Audio audio(kMax);
    audio.match(plugin);
    Events none;
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(plugin->start_processing(plugin));
      for (uint32_t frames : {0u, 1u, 31u, 17u, 512u, kMax, 333u}) {
        fill(audio, frames, frames);
        const clap_process_t process = audio.process(frames, none);
        EXPECT_NE(plugin->process(plugin, &process), CLAP_PROCESS_ERROR) << frames;
        EXPECT_TRUE(finite(audio, frames)) << rate << " Hz, " << frames << " frames";
      }
      // In place: the host hands the input's buffers as the outputs.
      float* inPlace[2] = {audio.in[0], audio.in[1]};
      audio.outputs[0].data32 = inPlace;
      fill(audio, 64, 1);
      const clap_process_t process = audio.process(64, none);
      EXPECT_NE(plugin->process(plugin, &process), CLAP_PROCESS_ERROR);
      audio.outputs[0].data32 = audio.out;
      plugin->stop_processing(plugin);
    }
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
  }
}

// Every parameter has a unique id, a default within its range, and texts
// that read back as the value they show.
TEST_F(ClapTest, ParametersAreConsistentAndTheirTextsReadBack) {
  const clap_plugin_t* plugin = make();
  ASSERT_NE(plugin, nullptr);
  const auto* params = extension<clap_plugin_params_t>(plugin, CLAP_EXT_PARAMS);
  ASSERT_NE(params, nullptr);
  std::set<clap_id> ids;
  const uint32_t count = params->count(plugin);
  EXPECT_GT(count, 0u);
  clap_param_info_t info;
  int bypasses = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_TRUE(params->get_info(plugin, i, &info));
    SCOPED_TRACE(info.name);
    EXPECT_TRUE(ids.insert(info.id).second) << "ids are unique";
    EXPECT_LE(info.min_value, info.default_value);
    EXPECT_LE(info.default_value, info.max_value);
    bypasses += (info.flags & CLAP_PARAM_IS_BYPASS) != 0;
    double value = -1;
    ASSERT_TRUE(params->get_value(plugin, info.id, &value));
    if (!(info.flags & CLAP_PARAM_IS_READONLY)) {
      EXPECT_EQ(value, info.default_value);
    }
    for (double v : {info.min_value, info.default_value, info.max_value, (info.min_value + info.max_value) / 2}) {
      if (info.flags & CLAP_PARAM_IS_STEPPED) v = std::round(v);
      char text[CLAP_NAME_SIZE] = {}, again[CLAP_NAME_SIZE] = {};
      ASSERT_TRUE(params->value_to_text(plugin, info.id, v, text, sizeof text)) << v;
      double back = NAN;
      ASSERT_TRUE(params->text_to_value(plugin, info.id, text, &back)) << "'" << text << "'";
      ASSERT_TRUE(params->value_to_text(plugin, info.id, back, again, sizeof again));
      EXPECT_STREQ(again, text) << v;
    }
  }
  if (isSorvex()) {
    // Calls no host should make are refused, not trusted.
    EXPECT_FALSE(params->get_info(plugin, count, &info)) << "past the end";
    EXPECT_FALSE(params->get_value(plugin, 0xFFFFFFF0u, nullptr));
    EXPECT_EQ(bypasses, 1);
    double value;
    for (const char* typed : {"-20", "-20 dB", " -20 db "}) {
      ASSERT_TRUE(params->text_to_value(plugin, 0, typed, &value)) << typed;  // Threshold
      EXPECT_EQ(value, -20.0);
    }
    ASSERT_TRUE(params->text_to_value(plugin, 1, "4:1", &value));  // Ratio
    EXPECT_EQ(value, 0.875);
    EXPECT_FALSE(params->text_to_value(plugin, 1, "four", &value));
  }
  plugin->destroy(plugin);
}

// A state comes back as it went, into another instance; an empty, cut or
// garbled one is refused and changes nothing.
TEST_F(ClapTest, StateRoundTripsAndGarbageIsRefused) {
  const clap_plugin_t* plugin = make();
  ASSERT_NE(plugin, nullptr);
  const auto* state = extension<clap_plugin_state_t>(plugin, CLAP_EXT_STATE);
  if (!state) {
    plugin->destroy(plugin);
    GTEST_SKIP() << descriptor->id << " has no state extension";
  }
  const auto* params = extension<clap_plugin_params_t>(plugin, CLAP_EXT_PARAMS);
  // Move every writable parameter off its default.
  Events events;
  clap_param_info_t info;
  for (uint32_t i = 0; params && i < params->count(plugin); ++i) {
    params->get_info(plugin, i, &info);
    if (info.flags & CLAP_PARAM_IS_READONLY || info.flags & CLAP_PARAM_IS_BYPASS) continue;
    double v = info.min_value + 0.3 * (info.max_value - info.min_value);
    if (info.flags & CLAP_PARAM_IS_STEPPED) v = std::round(v);
    events.add(0, info.id, v);
  }
  if (params) params->flush(plugin, &events.in, &events.out);
  OutStream saved;
  ASSERT_TRUE(state->save(plugin, &saved.stream));

  const clap_plugin_t* other = make();
  InStream in(saved.bytes);
  ASSERT_TRUE(state->load(other, &in.stream));
  OutStream again;
  ASSERT_TRUE(state->save(other, &again.stream));
  EXPECT_EQ(again.bytes, saved.bytes);

  const std::string garbage[] = {"", saved.bytes.substr(0, saved.bytes.size() / 2), "\x01\x02\x03 not a state",
                                 std::string(5000, 'x'), saved.bytes.substr(0, saved.bytes.size() - 2),
                                 withNulInThreshold(saved.bytes)};
  for (const std::string& bad : garbage) {
    InStream badStream(bad);
    if (isSorvex()) {
      EXPECT_FALSE(state->load(other, &badStream.stream)) << bad.size() << " bytes";
    }
    OutStream after;
    ASSERT_TRUE(state->save(other, &after.stream));
    EXPECT_EQ(after.bytes, saved.bytes) << "nothing changed by " << bad.size() << " bytes";
  }
  other->destroy(other);
  plugin->destroy(plugin);
}

// Sorvex: a parameter event takes effect at its sample, not before.
TEST_F(ClapTest, EventsTakeEffectAtTheirOffsets) {
  if (!isSorvex()) GTEST_SKIP() << "Sorvex's own parameters";
  const clap_plugin_t* plugin = make();
  ASSERT_TRUE(plugin->activate(plugin, 48000, 1, 1024));
  plugin->start_processing(plugin);
  Audio audio(1024);
  for (uint32_t i = 0; i < 1024; ++i) audio.in[0][i] = audio.in[1][i] = 0.5f;
  Events events;
  events.add(0, 1, 0.5);     // Ratio 1:1: the output is the input times Output
  events.add(300, 2, -6.0);  // Output
  events.add(700, 7, 1.0);   // Bypass (Enabled off)
  const clap_process_t process = audio.process(1024, events);
  ASSERT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(audio.out[0][i], 0.5f) << i;
  EXPECT_LT(audio.out[0][300], 0.5f) << "the Output ramp starts at its event";
  EXPECT_GT(audio.out[0][699], audio.out[0][700]) << "the bypass fade turns back toward the input from 700";
  EXPECT_GT(audio.out[0][1023], audio.out[0][700]);
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  plugin->destroy(plugin);
}

// Sorvex: the main thread reads values, texts and latency while the audio
// thread processes with events (run under ThreadSanitizer too).
TEST_F(ClapTest, MainThreadCallsBesideTheAudioThread) {
  if (!isSorvex()) GTEST_SKIP() << "Sorvex's own threading";
  const clap_plugin_t* plugin = make();
  ASSERT_TRUE(plugin->activate(plugin, 44100, 1, 256));
  const auto* params = extension<clap_plugin_params_t>(plugin, CLAP_EXT_PARAMS);
  const auto* latency = extension<clap_plugin_latency_t>(plugin, CLAP_EXT_LATENCY);
  std::atomic<bool> done{false};
  std::thread audioThread([&] {
    plugin->start_processing(plugin);
    Audio audio(256);
    for (int block = 0; block < 400; ++block) {
      fill(audio, 256, static_cast<uint32_t>(block));
      Events events;
      events.add(static_cast<uint32_t>(block % 256), 0, -10.0 - block % 30);
      const clap_process_t process = audio.process(256, events);
      plugin->process(plugin, &process);
    }
    plugin->stop_processing(plugin);
    done = true;
  });
  while (!done) {
    double value;
    char text[64];
    for (clap_id id : {0u, 1u, 8u}) {
      params->get_value(plugin, id, &value);
      params->value_to_text(plugin, id, value, text, sizeof text);
    }
    latency->get(plugin);
  }
  audioThread.join();
  plugin->deactivate(plugin);
  plugin->destroy(plugin);
}

#ifdef SORVEX_CLI_PATH
// Sorvex: the CLAP render of a fixture equals the tool's, bit for bit (the
// tool's equals the LV2 edition's; see the LV2 checks).
TEST_F(ClapTest, RendersTheSameBitsAsTheTool) {
  if (!isSorvex()) GTEST_SKIP() << "Sorvex's own render";
  constexpr uint32_t kFrames = 94 * 512, kBlock = 512;  // whole blocks
  Audio audio(kFrames);
  fill(audio, kFrames, 3);
  const std::vector<float> tool = testing_support::toolRender(
      testing::TempDir(), "clap", audio.in[0], audio.in[1], kFrames, 48000,
      "--threshold -24 --ratio 4 --attack 3 --release 120 --output 2 --knee 6");
  ASSERT_EQ(tool.size(), 2 * kFrames) << "the tool rendered the fixture";

  const clap_plugin_t* plugin = make();
  ASSERT_TRUE(plugin->activate(plugin, 48000, 1, kBlock));
  plugin->start_processing(plugin);
  Events settings;
  for (auto [id, value] : std::map<clap_id, double>{{0, -24}, {1, 0.875}, {3, 3}, {4, 120}, {2, 2}, {12, 6}})
    settings.add(0, id, value);
  Events none;
  std::vector<float> rendered;
  for (uint32_t start = 0; start < kFrames; start += kBlock) {
    Audio block(kBlock);
    std::copy(audio.in[0] + start, audio.in[0] + start + kBlock, block.in[0]);
    std::copy(audio.in[1] + start, audio.in[1] + start + kBlock, block.in[1]);
    const clap_process_t process = block.process(kBlock, start == 0 ? settings : none, false);
    ASSERT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE);
    for (uint32_t i = 0; i < kBlock; ++i) rendered.push_back(block.out[0][i]), rendered.push_back(block.out[1][i]);
  }
  plugin->destroy(plugin);

  const size_t first = testing_support::firstDifference(tool, rendered);
  EXPECT_EQ(first, tool.size()) << "first difference at sample " << first;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--plugin") pluginPath = argv[i + 1];
  return RUN_ALL_TESTS();
}
