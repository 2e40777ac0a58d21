// A host of our own through lilv: the plug-in found in the built bundle, and
// instances with every port connected to buffers of their own.
#pragma once

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cmath>
#include <vector>

namespace lv2test {

// The URI searched for in the loaded bundle; SetUp fails every test when no plugin has it.
const char* const kUri = "urn:sorvex:dynamics";

class Lv2HostTest : public ::testing::Test {
 protected:
  // Loads only the built bundle; lilv expects a bundle's file URI to end with a slash.
  static void SetUpTestSuite() {
    world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, SORVEX_LV2_BUNDLE "/");
    lilv_world_load_bundle(world, bundle);
    lilv_node_free(bundle);
    LilvNode* uri = lilv_new_uri(world, kUri);
    // May be null; SetUp checks it in each test so that a missing plugin fails each test by name.
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
  }
  // The world owns plugin, so neither may be used after this.
  static void TearDownTestSuite() { lilv_world_free(world); }
  void SetUp() override { ASSERT_NE(plugin, nullptr) << "the bundle declares " << kUri; }

  // An unknown symbol records a failure and gives index 0, so callers always receive some index.
  static uint32_t index(const char* symbol) {
    LilvNode* node = lilv_new_string(world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, node);
    lilv_node_free(node);
    EXPECT_NE(port, nullptr) << symbol;
    return port ? lilv_port_get_index(plugin, port) : 0;
  }

  static inline LilvWorld* world = nullptr;
  static inline const LilvPlugin* plugin = nullptr;
};

// An instance with every port connected to buffers of its own; controls at
// their defaults.
struct Instance {
  LilvInstance* instance = nullptr;
  std::vector<float> controls;
  std::vector<std::vector<float>> audio;

  Instance(const LilvPlugin* plugin, double rate, size_t maxFrames, bool connectKey = true,
           const LV2_Feature* const* features = nullptr) {
    instance = lilv_plugin_instantiate(plugin, rate, features);
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    // One control slot and one audio buffer for every port, whatever its kind, so index i
    // addresses both. Neither vector may be resized afterwards, because the instance keeps
    // pointers into them.
    controls.assign(ports, 0.0f);
    audio.assign(ports, std::vector<float>(maxFrames, 0.0f));
    std::vector<float> defaults(ports);
    // Ports without a default come back as NaN and are set to 0 below.
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    for (uint32_t i = 0; i < ports; ++i) {
      controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
      // Ports 0 to 5 are audio, and 4 and 5 are the key; with connectKey false those two are
      // connected to null.
      const bool key = i == 4 || i == 5;
      const bool isAudio = i < 6;
      // Buffers are sized even when instantiation failed, so a test can check instance and fail
      // cleanly.
      if (!instance) continue;
      if (isAudio)
        lilv_instance_connect_port(instance, i, key && !connectKey ? nullptr : audio[i].data());
      else
        lilv_instance_connect_port(instance, i, &controls[i]);
    }
    if (instance) lilv_instance_activate(instance);
  }
  ~Instance() {
    if (!instance) return;
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
  }
  void run(uint32_t frames) { lilv_instance_run(instance, frames); }
  // Port 0 gets a sine and port 1 noise from a linear congruential generator, so the same seed
  // always gives the same block.
  void fill(uint32_t frames, float level, uint32_t seed = 1) {
    for (uint32_t i = 0; i < frames; ++i) {
      seed = seed * 1664525u + 1013904223u;
      audio[0][i] = level * std::sin(0.05f * static_cast<float>(i));
      // The state taken as a signed 32-bit value and divided by 2^31 lies in [-1, 1); it is then
      // scaled by level.
      audio[1][i] = level * (static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f);
    }
  }
  // Checks ports 2 and 3, the outputs, over the first frames samples only.
  bool finiteOutput(uint32_t frames) const {
    for (uint32_t i = 0; i < frames; ++i)
      if (!std::isfinite(audio[2][i]) || !std::isfinite(audio[3][i])) return false;
    return true;
  }
};

}  // namespace lv2test
