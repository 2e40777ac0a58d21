// The LV2 bundle as hosts see it, through lilv: what a schema check cannot
// catch (port indices and symbols, defaults and scale points inside their
// ranges), instantiation with no features, meters, automation without
// clicks, and any control value, block size and sample rate a host may send.
#include "tests/lv2/lv2_fixture.h"

#include "engine/controls/controls.h"
#include "engine/controls/presets.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace lv2test;

TEST_F(Lv2HostTest, PortsSymbolsRangesAndScalePoints) {
  const std::vector<std::string> symbols = {"in_l",    "in_r",   "out_l",   "out_r",   "key_l",
                                            "key_r",   "threshold", "ratio", "output",  "attack",
                                            "release", "trigger", "key",    "enabled", "gain_reduction",
                                            "level_in", "level_out", "curve", "knee", "mix", "sc_hpf", "lookahead",
                                            "range", "hold", "link", "latency", "detector"};
  ASSERT_EQ(lilv_plugin_get_num_ports(plugin), symbols.size());
  for (uint32_t i = 0; i < symbols.size(); ++i) EXPECT_EQ(index(symbols[i].c_str()), i) << symbols[i];

  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  std::vector<float> low(ports), high(ports), defaults(ports);
  lilv_plugin_get_port_ranges_float(plugin, low.data(), high.data(), defaults.data());
  LilvNode* control = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
  LilvNode* input = lilv_new_uri(world, LILV_URI_INPUT_PORT);
  for (uint32_t i = 0; i < ports; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    if (!lilv_port_is_a(plugin, port, control)) continue;
    EXPECT_LT(low[i], high[i]) << symbols[i];
    if (lilv_port_is_a(plugin, port, input)) {
      EXPECT_GE(defaults[i], low[i]) << symbols[i];
      EXPECT_LE(defaults[i], high[i]) << symbols[i];
    }
    LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
    LILV_FOREACH(scale_points, it, points) {
      const float value = lilv_node_as_float(lilv_scale_point_get_value(lilv_scale_points_get(points, it)));
      EXPECT_GE(value, low[i]) << symbols[i];
      EXPECT_LE(value, high[i]) << symbols[i];
    }
    lilv_scale_points_free(points);
  }
  lilv_node_free(control);
  lilv_node_free(input);

  LilvNodes* required = lilv_plugin_get_required_features(plugin);
  EXPECT_EQ(lilv_nodes_size(required), 0u) << "minimal hosts run it";
  lilv_nodes_free(required);
  LilvNode* preset = lilv_new_uri(world, "http://lv2plug.in/ns/ext/presets#Preset");
  LilvNodes* presets = lilv_plugin_get_related(plugin, preset);
  EXPECT_EQ(lilv_nodes_size(presets), 4u);
  lilv_nodes_free(presets);
  lilv_node_free(preset);
}

// The control ports are the table of controls: same order, symbols, names,
// ranges, defaults and named values.
// The bundle's version is the project's (hosts take the newest by it).
TEST_F(Lv2HostTest, TheVersionIsTheProjects) {
  for (const auto& [property, expected] : {std::pair<const char*, int>{LV2_CORE__minorVersion, SORVEX_VERSION_MINOR},
                                           {LV2_CORE__microVersion, SORVEX_VERSION_MICRO}}) {
    LilvNode* predicate = lilv_new_uri(world, property);
    LilvNodes* values = lilv_plugin_get_value(plugin, predicate);
    ASSERT_EQ(lilv_nodes_size(values), 1u) << property;
    EXPECT_EQ(lilv_node_as_int(lilv_nodes_get_first(values)), expected) << property;
    lilv_nodes_free(values);
    lilv_node_free(predicate);
  }
}

TEST_F(Lv2HostTest, ControlPortsAreTheTableOfControls) {
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  std::vector<float> low(ports), high(ports), defaults(ports);
  lilv_plugin_get_port_ranges_float(plugin, low.data(), high.data(), defaults.data());
  ASSERT_EQ(ports, 6 + controls::kCount);
  for (uint32_t id = 0; id < controls::kCount; ++id) {
    const controls::Control& c = controls::describe(static_cast<controls::Id>(id));
    const uint32_t i = 6 + id;
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), c.symbol);
    LilvNode* name = lilv_port_get_name(plugin, port);
    EXPECT_STREQ(lilv_node_as_string(name), c.name);
    lilv_node_free(name);
    EXPECT_FLOAT_EQ(low[i], static_cast<float>(c.minimum)) << c.symbol;
    EXPECT_FLOAT_EQ(high[i], static_cast<float>(c.maximum)) << c.symbol;
    if (!c.meter) {
      EXPECT_FLOAT_EQ(defaults[i], static_cast<float>(c.defaultValue)) << c.symbol;
    }
    LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
    std::map<float, std::string> labels;
    LILV_FOREACH(scale_points, it, points) {
      const LilvScalePoint* point = lilv_scale_points_get(points, it);
      labels[lilv_node_as_float(lilv_scale_point_get_value(point))] = lilv_node_as_string(lilv_scale_point_get_label(point));
    }
    lilv_scale_points_free(points);
    if (c.scale == controls::Scale::kToggle) continue;  // lv2:toggled says it
    ASSERT_EQ(labels.size(), c.pointCount) << c.symbol;
    for (size_t p = 0; p < c.pointCount; ++p) {
      EXPECT_EQ(labels[static_cast<float>(c.points[p].value)], c.points[p].label) << c.symbol;
      // A label, typed into a host's text box, is the value it names.
      const std::optional<double> typed = controls::parse(static_cast<controls::Id>(id), c.points[p].label);
      ASSERT_TRUE(typed) << c.points[p].label;
      EXPECT_NEAR(*typed, c.points[p].value, 1e-8) << c.points[p].label;
    }
    // Lists for the named controls only: Ratio is a slider with its ratios
    // marked (hosts sort a list's entries by their text, 1.2:1 before 1:20).
    LilvNode* enumeration = lilv_new_uri(world, LV2_CORE__enumeration);
    EXPECT_EQ(lilv_port_has_property(plugin, port, enumeration), c.scale == controls::Scale::kEnumeration) << c.symbol;
    lilv_node_free(enumeration);
  }
}

// The factory presets are the engine's preset table: the same names, and
// every control that shapes the sound at the table's value.
TEST_F(Lv2HostTest, PresetsAreTheEnginesPresetTable) {
  LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
  LilvNode* portProperty = lilv_new_uri(world, LV2_CORE__port);
  LilvNode* symbolProperty = lilv_new_uri(world, LV2_CORE__symbol);
  LilvNode* valueProperty = lilv_new_uri(world, LV2_PRESETS__value);
  LilvNode* label = lilv_new_uri(world, "http://www.w3.org/2000/01/rdf-schema#label");
  LilvNodes* found = lilv_plugin_get_related(plugin, presetClass);
  ASSERT_EQ(lilv_nodes_size(found), presets::kCount);
  for (size_t p = 0; p < presets::kCount; ++p) {
    const presets::Preset& preset = presets::at(p);
    SCOPED_TRACE(preset.name);
    const std::string uri = std::string("urn:sorvex:dynamics:preset:") + preset.symbol;
    LilvNode* node = lilv_new_uri(world, uri.c_str());
    ASSERT_TRUE(lilv_nodes_contains(found, node));
    lilv_world_load_resource(world, node);
    LilvNode* name = lilv_world_get(world, node, label, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(lilv_node_as_string(name), preset.name);
    lilv_node_free(name);
    std::map<std::string, float> values;
    LilvNodes* ports = lilv_world_find_nodes(world, node, portProperty, nullptr);
    LILV_FOREACH(nodes, it, ports) {
      const LilvNode* port = lilv_nodes_get(ports, it);
      LilvNode* symbol = lilv_world_get(world, port, symbolProperty, nullptr);
      LilvNode* value = lilv_world_get(world, port, valueProperty, nullptr);
      if (symbol && value) values[lilv_node_as_string(symbol)] = lilv_node_as_float(value);
      lilv_node_free(symbol);
      lilv_node_free(value);
    }
    lilv_nodes_free(ports);
    size_t shaping = 0;
    for (uint32_t id = 0; id < controls::kCount; ++id) {
      const auto control = static_cast<controls::Id>(id);
      if (!presets::shapesTheSound(control)) {
        EXPECT_EQ(values.count(controls::describe(control).symbol), 0u) << controls::describe(control).symbol;
        continue;
      }
      ++shaping;
      const char* symbol = controls::describe(control).symbol;
      ASSERT_EQ(values.count(symbol), 1u) << symbol;
      EXPECT_EQ(values[symbol], static_cast<float>(presets::valueOf(preset, control))) << symbol;
    }
    EXPECT_EQ(values.size(), shaping);
    lilv_node_free(node);
  }
  lilv_nodes_free(found);
  for (LilvNode* n : {presetClass, portProperty, symbolProperty, valueProperty, label}) lilv_node_free(n);
}

TEST_F(Lv2HostTest, RunsWithoutFeaturesAndWritesItsMeters) {
  Instance fx(plugin, 48000, 4096);
  ASSERT_NE(fx.instance, nullptr);
  fx.controls[index("threshold")] = -30.0f;
  fx.controls[index("ratio")] = 1.0f;  // LIMIT
  for (uint32_t i : {index("gain_reduction"), index("level_in"), index("level_out")}) fx.controls[i] = 123.0f;
  for (int block = 0; block < 20; ++block) {
    fx.fill(4096, 0.5f, static_cast<uint32_t>(block));
    fx.run(4096);
  }
  EXPECT_GT(fx.controls[index("gain_reduction")], 10.0f) << "a loud input is held down, shown as a positive amount";
  EXPECT_GT(fx.controls[index("level_in")], -12.0f);
  EXPECT_LT(fx.controls[index("level_in")], 0.0f);
  EXPECT_LT(fx.controls[index("level_out")], fx.controls[index("level_in")] + 6.0f);
  EXPECT_TRUE(fx.finiteOutput(4096));
}

// A step of Output ramps over 20 ms whatever the block: no step in the gain
// bigger than the ramp's own increment per sample. Once it has landed the
// output is exactly what an instance set to the new Output all along gives.
TEST_F(Lv2HostTest, AnOutputChangeRampsAndAStaticOneStaysExact) {
  Instance stepped(plugin, 44100, 1024), steady(plugin, 44100, 1024);
  for (Instance* fx : {&stepped, &steady}) {
    fx->controls[index("ratio")] = 0.5f;  // 1:1: the output is the input times Output
    for (uint32_t i = 0; i < 1024; ++i) fx->audio[0][i] = fx->audio[1][i] = 0.25f;
  }
  steady.controls[index("output")] = 12.0f;
  stepped.run(1024);
  steady.run(1024);
  const float before = stepped.audio[2][1023];
  stepped.controls[index("output")] = 12.0f;
  stepped.run(1024);
  steady.run(1024);
  const float after = steady.audio[2][1023];
  constexpr uint32_t kRampFrames = 882;  // 20 ms
  const float increment = (after - before) / kRampFrames;
  float previous = before;
  for (uint32_t i = 0; i < 1024; ++i) {
    ASSERT_LE(stepped.audio[2][i] - previous, increment * 1.01f) << i;
    ASSERT_GE(stepped.audio[2][i], previous) << i;
    previous = stepped.audio[2][i];
  }
  for (uint32_t i = kRampFrames - 1; i < 1024; ++i) ASSERT_EQ(stepped.audio[2][i], steady.audio[2][i]) << i;
  stepped.run(1024);
  steady.run(1024);
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(stepped.audio[2][i], steady.audio[2][i]) << i;
}

TEST_F(Lv2HostTest, BypassFadesAndPassesTheInput) {
  Instance fx(plugin, 44100, 512);
  fx.controls[index("ratio")] = 0.5f;
  fx.controls[index("output")] = -12.0f;
  for (uint32_t i = 0; i < 512; ++i) fx.audio[0][i] = fx.audio[1][i] = 0.5f;
  fx.run(512);
  fx.controls[index("enabled")] = 0.0f;
  fx.run(512);
  for (uint32_t i = 1; i < 512; ++i) EXPECT_GE(fx.audio[2][i], fx.audio[2][i - 1]) << "fades up to the dry input";
  EXPECT_EQ(fx.audio[2][511], 0.5f);
  fx.run(512);
  for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(fx.audio[2][i], 0.5f) << "bypassed: the input";
}

// Bypassed, the meters follow the signal and show no reduction; the engine
// keeps listening, so lifting the bypass brings back the gain of the signal
// now, as an instance never bypassed has it, not the one from before.
TEST_F(Lv2HostTest, MetersFollowTheSignalWhileBypassed) {
  Instance fx(plugin, 48000, 4096), neverBypassed(plugin, 48000, 4096);
  const auto play = [&](float level, int blocks) {
    for (int block = 0; block < blocks; ++block) {
      for (Instance* each : {&fx, &neverBypassed}) {
        each->fill(4096, level, 1);
        each->run(4096);
      }
    }
  };
  for (Instance* each : {&fx, &neverBypassed}) {
    each->controls[index("threshold")] = -30.0f;
    each->controls[index("ratio")] = 1.0f;  // LIMIT
  }
  play(0.5f, 10);
  ASSERT_GT(fx.controls[index("gain_reduction")], 10.0f);
  fx.controls[index("enabled")] = 0.0f;
  play(0.01f, 2);
  EXPECT_EQ(fx.controls[index("gain_reduction")], 0.0f);
  EXPECT_LT(fx.controls[index("level_in")], -35.0f);
  EXPECT_EQ(fx.controls[index("level_in")], neverBypassed.controls[index("level_in")]) << "the input, measured";
  play(0.5f, 2);
  EXPECT_EQ(fx.controls[index("gain_reduction")], 0.0f);
  EXPECT_GT(fx.controls[index("level_in")], -12.0f);
  fx.controls[index("enabled")] = 1.0f;
  play(0.5f, 2);
  EXPECT_EQ(fx.controls[index("gain_reduction")], neverBypassed.controls[index("gain_reduction")]);
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(fx.audio[2][i], neverBypassed.audio[2][i]) << "no stale gain, " << i;
}

// The fade takes 10 ms (441 frames at 44.1 kHz) in blocks of 64 as in blocks
// of 1024, rising all the way to the dry input.
TEST_F(Lv2HostTest, BypassFadesOverTheSameTimeAtAnyBlockSize) {
  for (uint32_t block : {64u, 1024u}) {
    Instance fx(plugin, 44100, block);
    fx.controls[index("ratio")] = 0.5f;
    fx.controls[index("output")] = -12.0f;
    for (uint32_t i = 0; i < block; ++i) fx.audio[0][i] = fx.audio[1][i] = 0.5f;
    fx.run(block);
    fx.controls[index("enabled")] = 0.0f;
    std::vector<float> heard;
    while (heard.size() < 2048) {
      fx.run(block);
      heard.insert(heard.end(), fx.audio[2].begin(), fx.audio[2].begin() + block);
    }
    const auto dry = std::find(heard.begin(), heard.end(), 0.5f);
    EXPECT_EQ(dry - heard.begin(), 440) << block << " frames a block";
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end())) << block;
    const float wet = 0.5f * std::pow(10.0f, -12.0f / 20.0f);
    EXPECT_LT(heard[0] - wet, (0.5f - wet) / 400) << "the first step is one frame's share";
  }
}

// The latency port reports the lookahead, and an impulse comes out that late.
TEST_F(Lv2HostTest, ReportsTheLookaheadAsItsLatency) {
  Instance fx(plugin, 48000, 1024);
  fx.controls[index("ratio")] = 0.5f;
  fx.controls[index("lookahead")] = 5.0f;
  fx.audio[0][100] = fx.audio[1][100] = 0.5f;
  fx.run(1024);
  EXPECT_EQ(fx.controls[index("latency")], 240.0f);
  EXPECT_EQ(fx.audio[2][340], 0.5f);
  EXPECT_EQ(std::count(fx.audio[2].begin(), fx.audio[2].begin() + 1024, 0.0f), 1023);
}

// Bypassed, the input comes out as late as the processed signal did: the
// latency the host compensates for stays, and the fade mixes two aligned
// signals (1:1, so wet and dry are the same samples at every moment).
TEST_F(Lv2HostTest, TheBypassKeepsTheLatency) {
  Instance fx(plugin, 48000, 1024);
  fx.controls[index("ratio")] = 0.5f;  // 1:1
  fx.controls[index("lookahead")] = 5.0f;
  // The same block of input every time: what comes out at frame k is the
  // input of frame k - 240, bypassed (from block 2) or not.
  fx.fill(1024, 0.3f, 7);
  const std::vector<float> input(fx.audio[0].begin(), fx.audio[0].begin() + 1024);
  for (int block = 0; block < 6; ++block) {
    if (block == 2) fx.controls[index("enabled")] = 0.0f;
    fx.fill(1024, 0.3f, 7);
    fx.run(1024);
    for (uint32_t i = block == 0 ? 240 : 0; i < 1024; ++i)
      ASSERT_NEAR(fx.audio[2][i], input[(i + 1024 - 240) % 1024], 1e-6f) << "block " << block << ", frame " << i;
  }
  EXPECT_EQ(fx.controls[index("latency")], 240.0f);
}

// An Output ramp and a bypass fade in one block, on the largest floats.
TEST_F(Lv2HostTest, ARampAndAFadeAtOnceStayWithinTheFloatRange) {
  Instance fx(plugin, 44100, 256);
  fx.controls[index("ratio")] = 0.5f;
  for (uint32_t i = 0; i < 256; ++i) fx.audio[0][i] = fx.audio[1][i] = (i % 2 ? FLT_MAX : -FLT_MAX);
  fx.run(256);
  fx.controls[index("output")] = 18.0f;
  fx.controls[index("enabled")] = 0.0f;
  fx.run(256);
  EXPECT_TRUE(fx.finiteOutput(256));
}

// What a careless or hostile host may send.
TEST_F(Lv2HostTest, AnyControlValueBlockSizeAndRateGivesFiniteOutput) {
  const float wild[] = {NAN, INFINITY, -INFINITY, -1e30f, 1e30f, -1.0f, 0.0f, 0.05f, 1e-40f, 3.5f};
  for (double rate : {1.0, 8000.0, 44100.0, 768000.0}) {
    for (bool connectKey : {true, false}) {
      Instance fx(plugin, rate, 4096, connectKey);
      int round = 0;
      ASSERT_NE(fx.instance, nullptr) << rate;
      for (uint32_t port : {6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 24u}) {
        for (float value : wild) {
          fx.controls[port] = value;
          // Now and then the largest float: no gain, ramp or fade may take it past the range.
          fx.fill(4096, (++round & 1) ? FLT_MAX : 0.7f, port);
          for (uint32_t frames : {7u, 0u, 1u, 4096u}) {
            fx.run(frames);
            ASSERT_TRUE(fx.finiteOutput(frames)) << "rate " << rate << " port " << port << " value " << value << " frames " << frames;
          }
          for (uint32_t meter = 14; meter <= 16; ++meter) ASSERT_TRUE(std::isfinite(fx.controls[meter])) << meter;
        }
        fx.controls[port] = 0.0f;
      }
    }
  }
}

}  // namespace
