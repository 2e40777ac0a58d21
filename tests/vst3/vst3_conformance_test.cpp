// A conformance test of a VST3 plug-in through its C interface alone, as a
// host drives it: factory and class, instances made and destroyed again and
// again, bus arrangements, processing at every usual rate in blocks of any
// size, automation at sample offsets, state round trips and refusals, the
// controller beside the audio thread, and the same bits as the tool. The
// parts that need no controller in the component also run against a peer's
// build (--plugin BINARY), so that a fault shared by this host and Sorvex
// cannot hide.
#include <gtest/gtest.h>

#include "engine/controls/controls.h"
#include "engine/controls/presets.h"
#include "tests/edition_fixture.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>

#include "tests/vst3/vst3_host.h"
#ifdef SORVEX_CLI_PATH
#include "tests/tool_render.h"
#endif

namespace {

// A state whose threshold line goes on after a NUL ("threshold=-2\0..."):
// the line is not a number, so the state is refused.
std::string withNulInThreshold(std::string state) {
  // Inserts a NUL and junk just before the newline that ends the threshold line, so that line's
  // text runs past its number; a state without a threshold line comes back unchanged.
  const size_t line = state.find("threshold=");
  if (line != std::string::npos) state.insert(state.find('\n', line), std::string("\0junk", 5));
  return state;
}

using namespace vst3test;

// The plug-in under test; main replaces it with the path after --plugin before any test suite
// starts.
std::string binaryPath = SORVEX_VST3_BINARY;

class Vst3Test : public ::testing::Test {
 protected:
  // One module is loaded for the whole suite and shared by every test; a load error is reported by
  // SetUp in each test rather than stopping the suite here.
  static void SetUpTestSuite() { module = new Module(binaryPath); }
  static void TearDownTestSuite() { delete module; }
  void SetUp() override { ASSERT_TRUE(module->error.empty()) << binaryPath << ": " << module->error; }
  // Tells Sorvex from a peer's build by the name of the factory's first class; tests of
  // Sorvex-only behaviour skip or return early otherwise.
  bool isSorvex() const {
    v3_class_info info{};
    module->v1()->get_class_info(module->factory, 0, &info);
    return std::string(info.name) == "Sorvex";
  }
  // Threshold, Ratio, Output and the everyday controls' ids, as the table
  // numbers them.
  enum : v3_param_id { kThreshold = 0, kRatio = 1, kOutput = 2, kAttack = 3, kRelease = 4, kEnabled = 7, kKnee = 12 };
  static inline Module* module = nullptr;
};

// Thin forwards to the shared fixture helpers, so every test fills and checks audio the same way.
void fill(Audio& audio, int32_t frames, uint32_t seed) { testing_support::fillFixture(audio, frames, seed); }
bool finite(const Audio& audio, int32_t frames) { return testing_support::finiteOutput(audio, frames); }

TEST_F(Vst3Test, TheFactoryDescribesOneEffect) {
  v3_factory_info factoryInfo{};
  EXPECT_EQ(module->v1()->get_factory_info(module->factory, &factoryInfo), V3_OK);
  EXPECT_GE(module->v1()->num_classes(module->factory), 1);
  void* v2 = nullptr;
  ASSERT_EQ((*module->factory)->query_interface(module->factory, v3_plugin_factory_2_iid, &v2), V3_OK);
  v3_class_info_2 info{};
  ASSERT_EQ((*module->factory)->v2.get_class_info_2(module->factory, 0, &info), V3_OK);
  EXPECT_STREQ(info.category, "Audio Module Class");
  EXPECT_NE(std::string(info.sub_categories).find("Fx"), std::string::npos);
  if (isSorvex()) {
    EXPECT_STREQ(info.sub_categories, "Fx|Dynamics");
    EXPECT_STREQ(info.vendor, "Sorvex developers");
    EXPECT_STREQ(info.version, SORVEX_PROJECT_VERSION) << "the project's one version";
    EXPECT_STREQ(factoryInfo.url, "https://sorvex.invalid/");
    // The out pointer starts non-null, so the check below proves that a refused create_instance
    // writes nullptr into it.
    void* none = reinterpret_cast<void*>(1);
    const v3_tuid unknown = {1, 2, 3};
    EXPECT_NE(module->v1()->create_instance(module->factory, unknown, v3_component_iid, &none), V3_OK);
    EXPECT_EQ(none, nullptr);
  }
}

TEST_F(Vst3Test, InstancesAreMadeAndDestroyedAgainAndAgain) {
  // A hundred create-and-destroy cycles; every tenth instance is also started at 48 kHz with
  // 256-frame blocks and stopped before it is destroyed.
  for (int i = 0; i < 100; ++i) {
    Instance plugin(*module);
    ASSERT_NE(plugin.component, nullptr);
    ASSERT_NE(plugin.processor, nullptr);
    if (i % 10 == 0) {
      ASSERT_TRUE(plugin.start(48000, 256));
      plugin.stop();
    }
  }
}

TEST_F(Vst3Test, BusesAndArrangements) {
  Instance plugin(*module);
  ASSERT_NE(plugin.processor, nullptr);
  EXPECT_GE(plugin.comp()->get_bus_count(plugin.component, V3_AUDIO, V3_INPUT), 1);
  EXPECT_EQ(plugin.comp()->get_bus_count(plugin.component, V3_AUDIO, V3_OUTPUT), 1);
  v3_bus_info info{};
  ASSERT_EQ(plugin.comp()->get_bus_info(plugin.component, V3_AUDIO, V3_INPUT, 0, &info), V3_OK);
  EXPECT_EQ(info.bus_type, V3_MAIN);
  EXPECT_EQ(info.channel_count, 2);
  if (!isSorvex()) return;
  ASSERT_EQ(plugin.comp()->get_bus_info(plugin.component, V3_AUDIO, V3_INPUT, 1, &info), V3_OK);
  EXPECT_EQ(info.bus_type, V3_AUX);
  EXPECT_EQ(info.flags & V3_DEFAULT_ACTIVE, 0u) << "the sidechain waits for the host";
  EXPECT_EQ(text(info.bus_name), "Sidechain");
  EXPECT_NE(plugin.comp()->get_bus_info(plugin.component, V3_AUDIO, V3_INPUT, 2, &info), V3_OK);

  const v3_speaker_arrangement mono = V3_SPEAKER_M, stereo = V3_SPEAKER_L | V3_SPEAKER_R, surround = 0x3F;
  struct Case {
    std::vector<v3_speaker_arrangement> in, out;
    bool accepted;
  };
  // Each case gives the input and output arrangements and whether they must be accepted; the last
  // accepted case, stereo and mono in with stereo out, is what the output must still report after
  // the refusals that follow it.
  const Case cases[] = {{{stereo, stereo}, {stereo}, true}, {{stereo}, {stereo}, true},   {{mono, mono}, {mono}, true},
                        {{stereo, mono}, {stereo}, true},   {{stereo}, {mono}, false},    {{surround}, {surround}, false},
                        {{stereo}, {stereo, stereo}, false}, {{}, {stereo}, false}};
  for (const Case& c : cases) {
    // Copies are needed because the const case's vectors give only const data pointers.
    auto in = c.in, out = c.out;
    const v3_result result = plugin.proc()->set_bus_arrangements(plugin.processor, in.data(), static_cast<int32_t>(in.size()),
                                                                 out.data(), static_cast<int32_t>(out.size()));
    EXPECT_EQ(result == V3_OK, c.accepted) << c.in.size() << " in, " << c.out.size() << " out";
  }
  // A refused arrangement left the last accepted one.
  v3_speaker_arrangement now = 0;
  plugin.proc()->get_bus_arrangement(plugin.processor, V3_OUTPUT, 0, &now);
  EXPECT_EQ(now, stereo);
}

// At every usual rate, blocks of any size up to the announced largest,
// with the sidechain bus on and off.
TEST_F(Vst3Test, ProcessesAnyBlockAtEveryRate) {
  constexpr int32_t kMax = 8192;
  for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
    Instance plugin(*module);
    ASSERT_TRUE(plugin.start(rate, kMax)) << rate;
    Audio audio(kMax);
    // Blocks include zero frames, odd sizes and the announced largest; each is processed with two
    // buses and then one, and the fill is seeded by the frame count.
    for (int32_t frames : {0, 1, 31, 512, kMax, 77, 4000}) {
      fill(audio, frames, static_cast<uint32_t>(frames));
      for (int32_t buses : {2, 1}) {
        v3_process_data data = audio.data(frames, nullptr, buses);
        EXPECT_EQ(plugin.proc()->process(plugin.processor, &data), V3_OK) << frames;
        EXPECT_TRUE(finite(audio, frames)) << rate << " Hz, " << frames << " frames";
      }
    }
    plugin.stop();
  }
}

// Sorvex: parameters, their texts both ways, and what a host types.
TEST_F(Vst3Test, ParametersAndTheirTexts) {
  if (!isSorvex()) GTEST_SKIP() << "the peer's controller is a separate object";
  Instance plugin(*module);
  ASSERT_NE(plugin.controller, nullptr) << "one object, its own controller";
  const int32_t count = plugin.ctrl()->get_parameter_count(plugin.controller);
  int bypasses = 0, readOnly = 0;
  for (int32_t i = 0; i < count; ++i) {
    v3_param_info info{};
    ASSERT_EQ(plugin.ctrl()->get_parameter_info(plugin.controller, i, &info), V3_OK);
    SCOPED_TRACE(text(info.title));
    // Counted over all parameters and checked after the loop: exactly one bypass and exactly three
    // read-only parameters.
    bypasses += (info.flags & V3_PARAM_IS_BYPASS) != 0;
    readOnly += (info.flags & V3_PARAM_READ_ONLY) != 0;
    EXPECT_GE(info.default_normalised_value, 0.0);
    EXPECT_LE(info.default_normalised_value, 1.0);
    EXPECT_FALSE(text(info.short_title).empty());
    // For each value, the shown text must parse back to a value that shows the same text again.
    for (double normalized : {0.0, info.default_normalised_value, 0.37, 1.0}) {
      v3_str_128 shown{}, again{};
      ASSERT_EQ(plugin.ctrl()->get_parameter_string_for_value(plugin.controller, info.param_id, normalized, shown), V3_OK);
      double back = -1;
      ASSERT_EQ(plugin.ctrl()->get_parameter_value_for_string(plugin.controller, info.param_id, shown, &back), V3_OK)
          << text(shown);
      plugin.ctrl()->get_parameter_string_for_value(plugin.controller, info.param_id, back, again);
      EXPECT_EQ(text(again), text(shown));
      // A continuous value goes to plain (six significant digits) and back; a
      // stepped one to its step.
      const double plain = plugin.ctrl()->normalised_parameter_to_plain(plugin.controller, info.param_id, normalized);
      const double steps = info.step_count;
      // For a stepped parameter the round trip lands on the nearest step: with step_count 4, 0.37
      // gives round(1.48) / 4 = 0.25.
      const double expected = steps > 0 ? std::round(normalized * steps) / steps : normalized;
      EXPECT_NEAR(plugin.ctrl()->plain_parameter_to_normalised(plugin.controller, info.param_id, plain), expected, 1e-6);
    }
    if (info.step_count > 0) {
      EXPECT_TRUE(info.flags & (V3_PARAM_IS_LIST | V3_PARAM_IS_BYPASS)) << "an enumeration";
    }
  }
  EXPECT_EQ(bypasses, 1);
  EXPECT_EQ(readOnly, 3) << "gain reduction and the two levels";
  // Typed text may carry a unit or take ratio form; the ratio's plain value for 4:1 is 0.875, the
  // same value the render test sets for a ratio of 4.
  const std::pair<v3_param_id, std::string> typed[] = {{kThreshold, "-20"}, {kThreshold, "-20 dB"}, {kRatio, "4:1"}};
  for (const auto& [id, words] : typed) {
    v3_str_128 input;
    utf16(words, input);
    double normalized = -1;
    ASSERT_EQ(plugin.ctrl()->get_parameter_value_for_string(plugin.controller, id, input, &normalized), V3_OK) << words;
    const double plain = plugin.ctrl()->normalised_parameter_to_plain(plugin.controller, id, normalized);
    EXPECT_NEAR(plain, id == kRatio ? 0.875 : -20.0, 1e-9) << words;
  }
  // Text that is not a number must be refused, and index count, one past the last parameter, must
  // have no info.
  v3_str_128 nonsense;
  utf16("loud", nonsense);
  double unchanged = 0.5;
  EXPECT_NE(plugin.ctrl()->get_parameter_value_for_string(plugin.controller, kThreshold, nonsense, &unchanged), V3_OK);
  v3_param_info none{};
  EXPECT_NE(plugin.ctrl()->get_parameter_info(plugin.controller, count, &none), V3_OK);
}

// Sorvex: a point in a queue takes effect at its sample.
TEST_F(Vst3Test, AutomationTakesEffectAtItsOffset) {
  if (!isSorvex()) GTEST_SKIP() << "Sorvex's own parameters";
  Instance plugin(*module);
  ASSERT_TRUE(plugin.start(48000, 1024));
  Audio audio(1024);
  // A constant 0.5 input makes each change visible as a step in the output.
  for (int32_t i = 0; i < 1024; ++i) audio.in[0][i] = audio.in[1][i] = 0.5f;
  Changes changes;
  auto normalized = [&](v3_param_id id, double plain) {
    return plugin.ctrl()->plain_parameter_to_normalised(plugin.controller, id, plain);
  };
  // Points at frames 0, 300 and 700 of one block: with the ratio at 1:1 the first 300 frames must
  // equal the input exactly, the output drop must start at frame 300, and bypass from 700 must
  // rise back toward the input by the block's end.
  changes.add(kRatio, 0, normalized(kRatio, 0.5));  // 1:1
  changes.add(kOutput, 300, normalized(kOutput, -6.0));
  changes.add(kEnabled, 700, 1.0);                   // Bypass on
  v3_process_data data = audio.data(1024, &changes);
  ASSERT_EQ(plugin.proc()->process(plugin.processor, &data), V3_OK);
  for (int32_t i = 0; i < 300; ++i) ASSERT_EQ(audio.out[0][i], 0.5f) << i;
  EXPECT_LT(audio.out[0][300], 0.5f);
  EXPECT_GT(audio.out[0][1023], audio.out[0][700]) << "fading back to the input from 700";
  plugin.stop();
}

// The factory presets as a program list, chosen by the program-change
// parameter: from the controller, every other parameter takes the preset's
// value; in a block, at its offset, it sounds as those values set by hand.
TEST_F(Vst3Test, FactoryPresetsAreAProgramList) {
  if (!isSorvex()) GTEST_SKIP() << "Sorvex's own presets";
  Instance plugin(*module);
  v3_unit_information_cpp** units = nullptr;
  ASSERT_EQ((*reinterpret_cast<v3_funknown**>(plugin.component))->query_interface(plugin.component, v3_unit_information_iid,
                                                          reinterpret_cast<void**>(&units)),
            V3_OK);
  const auto unit = [&] { return &(*units)->unit; };
  v3_unit_info root{};
  ASSERT_EQ(unit()->get_unit_info(units, 0, &root), V3_OK);
  v3_program_list_info list{};
  ASSERT_EQ(unit()->get_program_list_info(units, 0, &list), V3_OK);
  EXPECT_EQ(root.program_list_id, list.id);
  // The list holds Default at 0 followed by every factory preset, so preset p is program p + 1 and
  // programCount is one past the last valid index.
  ASSERT_EQ(list.programCount, static_cast<int32_t>(presets::kCount) + 1);
  v3_str_128 name{};
  ASSERT_EQ(unit()->get_program_name(units, list.id, 0, name), V3_OK);
  EXPECT_EQ(text(name), "Default");
  for (size_t p = 0; p < presets::kCount; ++p) {
    ASSERT_EQ(unit()->get_program_name(units, list.id, static_cast<int32_t>(p + 1), name), V3_OK);
    EXPECT_EQ(text(name), presets::at(p).name);
  }
  EXPECT_NE(unit()->get_program_name(units, list.id, list.programCount, name), V3_OK);

  v3_param_info program{};
  const int32_t count = plugin.ctrl()->get_parameter_count(plugin.controller);
  // Finds the parameter flagged as program change; its step count must equal the last program
  // index.
  for (int32_t i = 0; i < count; ++i) {
    v3_param_info info{};
    plugin.ctrl()->get_parameter_info(plugin.controller, i, &info);
    if (info.flags & V3_PARAM_PROGRAM_CHANGE) program = info;
  }
  ASSERT_EQ(program.step_count, list.programCount - 1);
  // With step_count equal to presets::kCount, 3 / step_count is the normalized value of program 3,
  // which is presets::at(2) because program 0 is Default.
  const double limiter = 3.0 / program.step_count;  // "Limiter", the third preset
  plugin.ctrl()->set_parameter_normalised(plugin.controller, program.param_id, limiter);
  EXPECT_NEAR(plugin.ctrl()->normalised_parameter_to_plain(plugin.controller, kThreshold,
                                                           plugin.ctrl()->get_parameter_normalised(plugin.controller, kThreshold)),
              -1.0, 1e-9);
  EXPECT_EQ(plugin.ctrl()->get_parameter_normalised(plugin.controller, kRatio), 1.0) << "LIMIT";
  // Selecting program 0 restores the defaults, among them the ratio's normalized 0.75.
  plugin.ctrl()->set_parameter_normalised(plugin.controller, program.param_id, 0.0);
  EXPECT_EQ(plugin.ctrl()->get_parameter_normalised(plugin.controller, kRatio), 0.75) << "the default, 2:1";
  // Program values beyond 0..1 or not numbers are refused and change nothing.
  plugin.ctrl()->set_parameter_normalised(plugin.controller, program.param_id, limiter);
  for (double bad : {HUGE_VAL, -HUGE_VAL, 1e308, -1e-9, 1.0000001, double{NAN}}) {
    EXPECT_NE(plugin.ctrl()->set_parameter_normalised(plugin.controller, program.param_id, bad), V3_OK) << bad;
    EXPECT_DOUBLE_EQ(plugin.ctrl()->get_parameter_normalised(plugin.controller, program.param_id), limiter) << bad;
    EXPECT_EQ(plugin.ctrl()->get_parameter_normalised(plugin.controller, kRatio), 1.0) << bad;
  }
  plugin.ctrl()->set_parameter_normalised(plugin.controller, program.param_id, 0.0);
  v3_cpp_obj_unref(units);

  // In a block: the preset from frame 256, against its values set by hand.
  Instance byProgram(*module), byHand(*module);
  ASSERT_TRUE(byProgram.start(48000, 1024));
  ASSERT_TRUE(byHand.start(48000, 1024));
  Audio first(1024), second(1024);
  fill(first, 1024, 7);
  fill(second, 1024, 7);
  Changes program3, values;
  // The program point and the preset's own settings both land at frame 256, so the two instances
  // must stay sample-equal across the whole block.
  program3.add(program.param_id, 256, limiter);
  const presets::Preset& preset = presets::at(2);
  for (const presets::Setting& setting : preset.settings)
    values.add(setting.id, 256, controls::toNormalized(setting.id, setting.value));
  v3_process_data a = first.data(1024, &program3), b = second.data(1024, &values);
  Changes reported;  // what the processor tells the host after the program change
  // Points the processor's output changes at this collector, so the test can read the last value
  // reported for each parameter after the program change.
  a.output_params = reported.interface();
  ASSERT_EQ(byProgram.proc()->process(byProgram.processor, &a), V3_OK);
  std::map<v3_param_id, double> shown;
  for (const auto& queue : reported.queues)
    if (!queue.points.empty()) shown[queue.id] = queue.points.back().second;
  EXPECT_NEAR(shown[kThreshold], controls::toNormalized(controls::kThreshold, -1.0), 1e-9) << "the host's control follows";
  EXPECT_EQ(shown[kRatio], 1.0);
  ASSERT_EQ(byHand.proc()->process(byHand.processor, &b), V3_OK);
  for (int32_t i = 0; i < 1024; ++i) ASSERT_EQ(first.out[0][i], second.out[0][i]) << i;
  EXPECT_NE(first.out[0][1000], first.in[0][1000]) << "the limiter works";
  // A program point beyond 0..1 or not a number in a block is passed over.
  Changes badPoints;
  // All four bad points sit at frame 100, and both instances keep the settings of the block
  // before, so the outputs stay equal only if every point is passed over.
  for (double bad : {HUGE_VAL, 1e308, double{NAN}, -0.5}) badPoints.add(program.param_id, 100, bad);
  fill(first, 1024, 7);
  fill(second, 1024, 7);
  a = first.data(1024, &badPoints);
  b = second.data(1024, nullptr);
  ASSERT_EQ(byProgram.proc()->process(byProgram.processor, &a), V3_OK);
  ASSERT_EQ(byHand.proc()->process(byHand.processor, &b), V3_OK);
  for (int32_t i = 0; i < 1024; ++i) ASSERT_EQ(first.out[0][i], second.out[0][i]) << "still the limiter, at " << i;
  byProgram.stop();
  byHand.stop();
}

// A state comes back as it went, into another instance; an empty, cut or
// garbled one is refused with an error and changes nothing.
TEST_F(Vst3Test, StateRoundTripsAndGarbageIsRefused) {
  Instance plugin(*module);
  // Saved from one instance, loaded into a fresh one and saved again, the state must give the same
  // bytes; on Sorvex two parameters are changed first so the state holds more than the defaults.
  if (isSorvex()) {
    plugin.ctrl()->set_parameter_normalised(plugin.controller, kThreshold, 0.2);
    plugin.ctrl()->set_parameter_normalised(plugin.controller, kKnee, 0.5);
  }
  Stream saved;
  ASSERT_EQ(plugin.comp()->get_state(plugin.component, saved.interface()), V3_OK);
  EXPECT_FALSE(saved.bytes.empty());
  Instance other(*module);
  Stream in;
  in.bytes = saved.bytes;
  in.piece = 5;
  ASSERT_EQ(other.comp()->set_state(other.component, in.interface()), V3_OK);
  Stream again;
  ASSERT_EQ(other.comp()->get_state(other.component, again.interface()), V3_OK);
  EXPECT_EQ(again.bytes, saved.bytes);
  if (!isSorvex()) return;
  EXPECT_NEAR(other.ctrl()->get_parameter_normalised(other.controller, kThreshold), 0.2, 1e-12);
  // Empty, half, foreign text, a long run of one letter, the last three bytes cut, and a NUL
  // inside the threshold line; each must be refused by both the component and the controller, and
  // the component must still save the same state as before.
  const std::string garbage[] = {"", saved.bytes.substr(0, saved.bytes.size() / 2), "garbage\n",
                                 std::string(6000, 'x'), saved.bytes.substr(0, saved.bytes.size() - 3),
                                 withNulInThreshold(saved.bytes)};
  for (const std::string& bad : garbage) {
    Stream badStream;
    badStream.bytes = bad;
    EXPECT_NE(other.comp()->set_state(other.component, badStream.interface()), V3_OK) << bad.size() << " bytes";
    EXPECT_NE(other.ctrl()->set_component_state(other.controller, badStream.interface()), V3_OK);
    Stream after;
    other.comp()->get_state(other.component, after.interface());
    EXPECT_EQ(after.bytes, saved.bytes) << "nothing changed by " << bad.size() << " bytes";
  }
}

// Sorvex: the lookahead is the latency, and a change asks the host to
// restart.
TEST_F(Vst3Test, TheLookaheadIsTheLatency) {
  if (!isSorvex()) GTEST_SKIP() << "Sorvex's lookahead";
  Instance plugin(*module);
  Handler handler;
  plugin.ctrl()->set_component_handler(plugin.controller, handler.interface());
  ASSERT_TRUE(plugin.start(48000, 512));
  EXPECT_EQ(plugin.proc()->get_latency_samples(plugin.processor), 0u);
  const v3_param_id lookahead = 15;
  // 0.5 is 5 ms of lookahead, and 5 ms at 48000 Hz is 0.005 × 48000 = 240 samples; the change must
  // ask the host for exactly one restart.
  plugin.ctrl()->set_parameter_normalised(plugin.controller, lookahead, 0.5);  // 5 ms
  EXPECT_EQ(handler.restarts, 1);
  EXPECT_EQ(plugin.proc()->get_latency_samples(plugin.processor), 240u);
  plugin.stop();
  // The handler was declared after the plug-in, so it is destroyed first; clearing it here leaves
  // the controller holding no pointer to it.
  plugin.ctrl()->set_component_handler(plugin.controller, nullptr);
}

// Sorvex: the controller on the main thread while the audio thread
// processes automation (run under ThreadSanitizer too).
TEST_F(Vst3Test, TheControllerBesideTheAudioThread) {
  if (!isSorvex()) GTEST_SKIP() << "Sorvex's own threading";
  Instance plugin(*module);
  ASSERT_TRUE(plugin.start(44100, 256));
  std::atomic<bool> done{false};
  std::thread audioThread([&] {
    Audio audio(256);
    Changes changes;
    // 400 blocks, each with one threshold point at a moving offset and a value cycling from 0.3 to
    // 0.349, while the main thread below reads, shows and sets parameters.
    for (int block = 0; block < 400; ++block) {
      fill(audio, 256, static_cast<uint32_t>(block));
      changes.clear();
      changes.add(kThreshold, block % 256, 0.3 + 0.001 * (block % 50));
      v3_process_data data = audio.data(256, &changes);
      plugin.proc()->process(plugin.processor, &data);
    }
    done = true;
  });
  // Loops until the audio thread finishes, so the two threads overlap for the whole run; the
  // atomic flag hands the end over without a data race.
  while (!done) {
    v3_str_128 shown;
    for (v3_param_id id : {0u, 1u, 8u}) {
      const double value = plugin.ctrl()->get_parameter_normalised(plugin.controller, id);
      plugin.ctrl()->get_parameter_string_for_value(plugin.controller, id, value, shown);
    }
    plugin.ctrl()->set_parameter_normalised(plugin.controller, kKnee, 0.1);
    plugin.proc()->get_latency_samples(plugin.processor);
  }
  audioThread.join();
  plugin.stop();
}

#ifdef SORVEX_CLI_PATH
// Sorvex: the VST3 render of a fixture equals the tool's, bit for bit.
TEST_F(Vst3Test, RendersTheSameBitsAsTheTool) {
  if (!isSorvex()) GTEST_SKIP() << "Sorvex's own render";
  // 94 blocks of 512 frames, so every block is full and no partial block needs handling.
  constexpr int32_t kFrames = 94 * 512, kBlock = 512;  // whole blocks
  Audio source(kFrames);
  fill(source, kFrames, 5);
  const std::vector<float> tool = testing_support::toolRender(
      testing::TempDir(), "vst3", source.in[0], source.in[1], kFrames, 48000,
      "--threshold -24 --ratio 4 --attack 3 --release 120 --output 2 --knee 6");
  // The tool's output holds both channels, and the render below is pushed interleaved, left then
  // right for each frame, to match it.
  ASSERT_EQ(tool.size(), static_cast<size_t>(2 * kFrames)) << "the tool rendered the fixture";

  Instance plugin(*module);
  ASSERT_TRUE(plugin.start(48000, kBlock, false));
  Changes settings;
  auto normalized = [&](v3_param_id id, double plain) {
    return plugin.ctrl()->plain_parameter_to_normalised(plugin.controller, id, plain);
  };
  // Settings go in as automation at frame 0 of the first block only; later blocks get an empty
  // change list, and one bus means no sidechain.
  for (auto [id, value] : std::map<v3_param_id, double>{
           {kThreshold, -24}, {kRatio, 0.875}, {kAttack, 3}, {kRelease, 120}, {kOutput, 2}, {kKnee, 6}})
    settings.add(id, 0, normalized(id, value));
  std::vector<float> rendered;
  Audio block(kBlock);
  for (int32_t start = 0; start < kFrames; start += kBlock) {
    std::copy(source.in[0] + start, source.in[0] + start + kBlock, block.in[0]);
    std::copy(source.in[1] + start, source.in[1] + start + kBlock, block.in[1]);
    Changes none;
    v3_process_data data = block.data(kBlock, start == 0 ? &settings : &none, 1);
    ASSERT_EQ(plugin.proc()->process(plugin.processor, &data), V3_OK);
    for (int32_t i = 0; i < kBlock; ++i) rendered.push_back(block.out[0][i]), rendered.push_back(block.out[1][i]);
  }
  plugin.stop();

  const size_t first = testing_support::firstDifference(tool, rendered);
  // A match in every sample makes firstDifference return the full length.
  EXPECT_EQ(first, tool.size()) << "first difference at sample " << first;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // InitGoogleTest removes its own flags first; a --plugin must be followed by a path, and the
  // last one given wins, all before RUN_ALL_TESTS loads the module.
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--plugin") binaryPath = argv[i + 1];
  return RUN_ALL_TESTS();
}
