// Each plug-in edition driven as a busy host drives it, through its exported
// entry points only: instances on four audio threads at once, each thread a
// sender and a receiver on one trigger channel, every block of a random
// length with random control changes at random offsets and the sidechain
// now connected, now not; meanwhile the host's main (or GUI) thread reads
// parameters and texts, saves and restores states and draws the inline
// display. Under ThreadSanitizer this shows any race between those threads,
// under AddressSanitizer any use of freed memory; in any build, every output
// sample must be finite. SORVEX_STRESS_SECONDS sets how long each edition
// runs (1 s by default; scripts/stress runs them longer).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "engine/controls/controls.h"
#include "lv2/inline_display.h"
#include "tests/clap/clap_host.h"
#include "tests/vst3/vst3_host.h"

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kLongestBlock = 1024;
constexpr int kAudioThreads = 4;

double secondsEach() {
  const char* text = std::getenv("SORVEX_STRESS_SECONDS");
  const double seconds = text ? std::atof(text) : 1.0;
  return seconds > 0.0 ? seconds : 1.0;
}

struct Random {
  uint32_t state;
  uint32_t next() { return state = state * 1664525u + 1013904223u; }
  uint32_t below(uint32_t n) { return (next() >> 8) % n; }
  double unit() { return (next() >> 8) / 16777216.0; }
  float sample() { return static_cast<float>(unit() * 1.8 - 0.9); }
};

// A control a host may set (not a meter), and a value for it in its unit.
controls::Id anyControl(Random& random) {
  for (;;) {
    const auto id = static_cast<controls::Id>(random.below(controls::kCount));
    if (!controls::describe(id).meter) return id;
  }
}
double anyValue(Random& random, controls::Id id) {
  const controls::Control& c = controls::describe(id);
  const double value = c.minimum + random.unit() * (c.maximum - c.minimum);
  return c.scale == controls::Scale::kEnumeration || c.scale == controls::Scale::kToggle ? std::round(value) : value;
}
// Trigger: the first instance of a thread sends on a channel, the second
// receives on it (SEND A is 1, RECEIVE A is 7).
double triggerOf(int thread, int instance) { return (instance == 0 ? 1 : 7) + thread % 2; }

void fill(Random& random, float* samples, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) samples[i] = random.sample();
}
bool finite(const float* samples, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i)
    if (!std::isfinite(samples[i])) return false;
  return true;
}

// Runs `audio(thread, random)` on the audio threads and `main(random)` on this
// one until the time is up; each returns false when it saw a fault.
template <typename Audio, typename Main>
void runTogether(Audio audio, Main main) {
  std::atomic<bool> running{true}, faulty{false};
  std::atomic<long> blocks{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kAudioThreads; ++t)
    threads.emplace_back([&, t] {
      Random random{static_cast<uint32_t>(17 + t)};
      while (running && !faulty) {
        if (!audio(t, random)) faulty = true;
        ++blocks;
      }
    });
  Random random{99};
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secondsEach());
  while (std::chrono::steady_clock::now() < end && !faulty) main(random);
  running = false;
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(faulty) << "an output sample was not finite";
  EXPECT_GT(blocks.load(), 100);
}

TEST(EditionsUnderStress, Lv2) {
  // Kept loaded for the test's life, as a host keeps it.
  void* library = dlopen(SORVEX_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto* d = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"))(0);
  const auto* display =
      static_cast<const LV2_Inline_Display_Interface*>(d->extension_data(lv2::kInlineDisplayInterface));
  ASSERT_NE(display, nullptr);
  struct Instance {
    LV2_Handle handle;
    std::vector<float> controls = std::vector<float>(controls::kCount);
    std::vector<std::vector<float>> audio = std::vector<std::vector<float>>(6, std::vector<float>(kLongestBlock));
  };
  std::vector<std::unique_ptr<Instance>> instances;
  for (int t = 0; t < kAudioThreads; ++t)
    for (int i = 0; i < 2; ++i) {
      auto instance = std::make_unique<Instance>();
      instance->handle = d->instantiate(d, kRate, "", nullptr);
      for (uint32_t id = 0; id < controls::kCount; ++id) {
        instance->controls[id] = static_cast<float>(controls::describe(static_cast<controls::Id>(id)).defaultValue);
        d->connect_port(instance->handle, 6 + id, &instance->controls[id]);
      }
      instance->controls[controls::kTrigger] = static_cast<float>(triggerOf(t, i));
      for (uint32_t port = 0; port < 6; ++port) d->connect_port(instance->handle, port, instance->audio[port].data());
      d->activate(instance->handle);
      instances.push_back(std::move(instance));
    }
  runTogether(
      [&](int t, Random& random) {
        for (int i = 0; i < 2; ++i) {
          Instance& fx = *instances[static_cast<size_t>(2 * t + i)];
          const uint32_t frames = random.below(kLongestBlock + 1);
          if (random.below(4) == 0) {
            const controls::Id id = anyControl(random);
            if (id != controls::kTrigger) fx.controls[id] = static_cast<float>(anyValue(random, id));
          }
          for (int c : {0, 1, 4, 5}) fill(random, fx.audio[static_cast<size_t>(c)].data(), frames);
          const bool key = random.below(2) == 0;
          d->connect_port(fx.handle, 4, key ? fx.audio[4].data() : nullptr);
          d->connect_port(fx.handle, 5, key ? fx.audio[5].data() : nullptr);
          d->run(fx.handle, frames);
          if (!finite(fx.audio[2].data(), frames) || !finite(fx.audio[3].data(), frames)) return false;
        }
        return true;
      },
      [&](Random& random) {
        // The GUI thread draws the inline display at the sizes hosts use.
        const Instance& fx = *instances[random.below(static_cast<uint32_t>(instances.size()))];
        const uint32_t sizes[][2] = {{75, 40}, {200, 100}, {300, 200}};
        const auto& size = sizes[random.below(3)];
        display->render(fx.handle, size[0], size[1]);
      });
  for (auto& instance : instances) {
    d->deactivate(instance->handle);
    d->cleanup(instance->handle);
  }
}

TEST(EditionsUnderStress, Clap) {
  static claptest::Module& module = *new claptest::Module(SORVEX_CLAP_PATH);
  ASSERT_TRUE(module.error.empty()) << module.error;
  claptest::Host host;
  struct Instance {
    const clap_plugin_t* plugin;
    claptest::Audio audio{kLongestBlock};
    claptest::Events events;
  };
  std::vector<std::unique_ptr<Instance>> instances;
  const char* id = module.factory->get_plugin_descriptor(module.factory, 0)->id;
  for (int t = 0; t < kAudioThreads; ++t)
    for (int i = 0; i < 2; ++i) {
      auto instance = std::make_unique<Instance>();
      instance->plugin = module.factory->create_plugin(module.factory, &host.host, id);
      instance->plugin->init(instance->plugin);
      instance->plugin->activate(instance->plugin, kRate, 1, kLongestBlock);
      instance->events.values.reserve(64);
      instance->events.add(0, controls::kTrigger, triggerOf(t, i));
      instances.push_back(std::move(instance));
    }
  std::vector<std::atomic<bool>> started(instances.size());
  runTogether(
      [&](int t, Random& random) {
        for (int i = 0; i < 2; ++i) {
          const size_t which = static_cast<size_t>(2 * t + i);
          Instance& fx = *instances[which];
          if (!started[which].exchange(true)) fx.plugin->start_processing(fx.plugin);
          const uint32_t frames = 1 + random.below(kLongestBlock);
          for (uint32_t n = random.below(4); n > 0; --n) {
            const controls::Id control = anyControl(random);
            if (control != controls::kTrigger) fx.events.add(random.below(frames), control, anyValue(random, control));
          }
          fill(random, fx.audio.in[0], frames);
          fill(random, fx.audio.in[1], frames);
          fill(random, fx.audio.key[0], frames);
          fill(random, fx.audio.key[1], frames);
          const clap_process_t process = fx.audio.process(frames, fx.events, random.below(2) == 0);
          fx.plugin->process(fx.plugin, &process);
          fx.events.values.clear();
          if (!finite(fx.audio.out[0], frames) || !finite(fx.audio.out[1], frames)) return false;
        }
        return true;
      },
      [&](Random& random) {
        // The main thread: values and texts, and a state saved and put back.
        const clap_plugin_t* plugin = instances[random.below(static_cast<uint32_t>(instances.size()))]->plugin;
        const auto* params = claptest::extension<clap_plugin_params_t>(plugin, CLAP_EXT_PARAMS);
        const auto* state = claptest::extension<clap_plugin_state_t>(plugin, CLAP_EXT_STATE);
        const clap_id param = static_cast<clap_id>(anyControl(random));
        double value = 0.0;
        char text[64];
        if (params->get_value(plugin, param, &value)) params->value_to_text(plugin, param, value, text, sizeof text);
        claptest::OutStream saved;
        if (state->save(plugin, &saved.stream)) {
          claptest::InStream again(saved.bytes);
          state->load(plugin, &again.stream);
        }
      });
  for (auto& instance : instances) {
    instance->plugin->stop_processing(instance->plugin);
    instance->plugin->deactivate(instance->plugin);
    instance->plugin->destroy(instance->plugin);
  }
}

TEST(EditionsUnderStress, Vst3) {
  static vst3test::Module& module = *new vst3test::Module(SORVEX_VST3_BINARY);
  ASSERT_TRUE(module.error.empty()) << module.error;
  struct Instance {
    explicit Instance(vst3test::Module& module) : plugin(module) {}
    vst3test::Instance plugin;
    vst3test::Audio audio{static_cast<int32_t>(kLongestBlock)};
    vst3test::Changes changes;
  };
  std::vector<std::unique_ptr<Instance>> instances;
  for (int t = 0; t < kAudioThreads; ++t)
    for (int i = 0; i < 2; ++i) {
      auto instance = std::make_unique<Instance>(module);
      vst3test::Instance& p = instance->plugin;
      p.ctrl()->set_parameter_normalised(
          p.controller, controls::kTrigger,
          p.ctrl()->plain_parameter_to_normalised(p.controller, controls::kTrigger, triggerOf(t, i)));
      ASSERT_TRUE(p.start(kRate, static_cast<int32_t>(kLongestBlock)));
      instances.push_back(std::move(instance));
    }
  runTogether(
      [&](int t, Random& random) {
        for (int i = 0; i < 2; ++i) {
          Instance& fx = *instances[static_cast<size_t>(2 * t + i)];
          const auto frames = static_cast<int32_t>(random.below(kLongestBlock + 1));
          fx.changes.clear();
          for (uint32_t n = random.below(4); n > 0; --n) {
            const controls::Id control = anyControl(random);
            if (control == controls::kTrigger || control == controls::kLatency) continue;
            fx.changes.add(control, static_cast<int32_t>(random.below(static_cast<uint32_t>(frames) + 1)),
                           controls::toNormalized(control, anyValue(random, control)));
          }
          for (int c = 0; c < 2; ++c) {
            fill(random, fx.audio.in[c], static_cast<uint32_t>(frames));
            fill(random, fx.audio.key[c], static_cast<uint32_t>(frames));
          }
          v3_process_data data = fx.audio.data(frames, &fx.changes, random.below(2) == 0 ? 2 : 1);
          fx.plugin.proc()->process(fx.plugin.processor, &data);
          const auto n = static_cast<uint32_t>(frames);
          if (!finite(fx.audio.out[0], n) || !finite(fx.audio.out[1], n)) return false;
        }
        return true;
      },
      [&](Random& random) {
        // The controller's thread: values and texts, an edit, and the
        // component's state saved and put back.
        vst3test::Instance& p = instances[random.below(static_cast<uint32_t>(instances.size()))]->plugin;
        const controls::Id control = anyControl(random);
        if (control == controls::kLatency) return;
        const double value = p.ctrl()->get_parameter_normalised(p.controller, control);
        v3_str_128 text{};
        p.ctrl()->get_parameter_string_for_value(p.controller, control, value, text);
        if (control != controls::kTrigger)
          p.ctrl()->set_parameter_normalised(p.controller, control, controls::toNormalized(control, anyValue(random, control)));
        vst3test::Stream saved;
        if (p.comp()->get_state(p.component, saved.interface()) == V3_OK) {
          vst3test::Stream again;
          again.bytes = saved.bytes;
          p.comp()->set_state(p.component, again.interface());
        }
      });
  for (auto& instance : instances) instance->plugin.stop();
}

}  // namespace
