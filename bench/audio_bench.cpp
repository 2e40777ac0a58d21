// Speed of the audio operations through the record (and of the engine alone,
// beside it), in ns per stereo frame
// and frames per second, each also read as a multiple of the recurrence floor
// measured in the same run: a minimal loop of just the two serial recurrences
// (the running sum of squares and the smoothed gain) that no implementation
// of this effect can avoid.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <xmmintrin.h>

#include "vst/sorvex.h"
#include "engine/controls/controls.h"
#include "engine/dynamics.h"
#include "engine/classic/units.h"
#if defined(SORVEX_BENCH_EDITIONS)
#include "tests/clap/clap_host.h"
#include "tests/vst3/vst3_host.h"
#endif
#if defined(SORVEX_BENCH_LV2)
#include "lv2/sorvex_lv2.h"
#endif
#if defined(SORVEX_BENCH_EDITOR)
#include <cairo.h>

#include "editor/editor.h"
#endif

namespace {

intptr_t host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

constexpr size_t kSignalFrames = 1 << 16;

enum Signal { kMusic, kSubnormal };

// Music-like: a chord and noise under an envelope that moves between about
// -40 and -3 dBFS every 50 to 200 ms. Subnormal: noise far below the
// smallest normal float, as in the tail of a fade.
std::vector<float> makeSignal(Signal kind, uint32_t seed) {
  std::vector<float> signal(kSignalFrames);
  uint32_t state = seed;
  auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(state)) / 2147483648.0f;
  };
  float envelope = 0.3f, targetEnvelope = 0.3f;
  size_t nextChange = 0;
  for (size_t i = 0; i < kSignalFrames; ++i) {
    if (kind == kSubnormal) {
      signal[i] = noise() * 1e-39f;
      continue;
    }
    if (i == nextChange) {
      targetEnvelope = std::pow(10.0f, -(3.0f + 37.0f * (noise() * 0.5f + 0.5f)) / 20.0f);
      nextChange += 2205 + static_cast<size_t>((noise() * 0.5f + 0.5f) * 6615);
    }
    envelope += 0.002f * (targetEnvelope - envelope);
    const float t = static_cast<float>(i);
    const float tone = std::sin(0.0313f * t) + 0.5f * std::sin(0.0471f * t) + 0.3f * noise();
    signal[i] = envelope * 0.55f * tone;
  }
  return signal;
}

struct Setting {
  const char* name;
  float threshold, ratio, attack, release;
};
const Setting kSettings[] = {
    {"compress", 0.3f, 0.8f, 0.15f, 0.3f},
    {"expand", 0.25f, 0.2f, 0.15f, 0.3f},
    {"gate", 0.2f, 0.0f, 0.15f, 0.2f},
};

// Runs blocks through the record, walking through the signal.
void runBlocks(benchmark::State& state, AEffect* effect, bool adding, int32_t block, Signal kind) {
  static const std::vector<float> left[2] = {makeSignal(kMusic, 1), makeSignal(kSubnormal, 1)};
  static const std::vector<float> right[2] = {makeSignal(kMusic, 2), makeSignal(kSubnormal, 2)};
  std::vector<float> outL(static_cast<size_t>(block)), outR(static_cast<size_t>(block));
  size_t position = 0;
  for (auto _ : state) {
    if (position + static_cast<size_t>(block) > kSignalFrames) position = 0;
    float* inputs[2] = {const_cast<float*>(left[kind].data() + position), const_cast<float*>(right[kind].data() + position)};
    float* outputs[2] = {outL.data(), outR.data()};
    if (adding)
      effect->process(effect, inputs, outputs, block);
    else
      effect->processReplacing(effect, inputs, outputs, block);
    benchmark::DoNotOptimize(outL.data());
    benchmark::ClobberMemory();
    position += static_cast<size_t>(block);
  }
  state.counters["frames"] = static_cast<double>(block);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(block), benchmark::Counter::kIsIterationInvariantRate);
}

AEffect* openWith(const Setting& setting, bool peak) {
  AEffect* effect = (new Sorvex(host))->getAeffect();
  effect->setParameter(effect, kThreshold, setting.threshold);
  effect->setParameter(effect, kRatio, setting.ratio);
  effect->setParameter(effect, kAttack, peak ? 0.0f : setting.attack);
  effect->setParameter(effect, kRelease, setting.release);
  return effect;
}

void close(AEffect* effect) { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

// Arguments: detector (0 RMS, 1 peak), setting, block, signal, adding.
void BM_Process(benchmark::State& state) {
  const bool peak = state.range(0) == 1;
  const Setting& setting = kSettings[state.range(1)];
  AEffect* effect = openWith(setting, peak);
  runBlocks(state, effect, state.range(4) == 1, static_cast<int32_t>(state.range(2)), static_cast<Signal>(state.range(3)));
  state.SetLabel(std::string(peak ? "peak " : "rms ") + setting.name + (state.range(3) == kSubnormal ? " subnormal" : "") +
                 (state.range(4) ? " process" : " processReplacing"));
  close(effect);
}

// The engine alone, without the record and the effect around it: what any
// front end pays at the least. Arguments: detector, block, law (0 classic,
// 1 precise, 2 precise with every everyday control on: knee, mix, key
// high-pass, lookahead, range, hold, unlinked; 3 the same, linked; 4 a
// limiter with the true-peak detector and 2 ms of lookahead; 5 a limiter on
// sample peaks without lookahead).
void BM_Engine(benchmark::State& state) {
  const bool peak = state.range(0) == 1;
  const bool precise = state.range(2) >= 1;
  const bool everyday = state.range(2) == 2 || state.range(2) == 3;
  const bool limiter = state.range(2) >= 4;
  const Setting& setting = kSettings[0];
  triggerbus::Bus bus;
  Engine engine(bus);
  engine.setGainLaw(precise ? GainLaw::kPrecise : GainLaw::kClassic);
  if (everyday) {
    precise::Options options;
    options.kneeDb = 6;
    options.mixPercent = 70;
    options.highPassHz = 100;
    options.lookaheadMs = 2;
    options.rangeDb = -40;
    options.holdMs = 20;
    options.unlinked = state.range(2) == 2;
    engine.setPreciseOptions(options);
  }
  if (limiter && state.range(2) == 4) {
    precise::Options options;
    options.lookaheadMs = 2;
    options.detector = precise::Detector::kTruePeak;
    engine.setPreciseOptions(options);
  }
  engine.setParameter(kThreshold, setting.threshold);
  engine.setParameter(kRatio, limiter ? 1.0f : setting.ratio);
  engine.setParameter(kAttack, peak ? 0.0f : setting.attack);
  engine.setParameter(kRelease, setting.release);
  const auto block = static_cast<int32_t>(state.range(1));
  static const std::vector<float> left = makeSignal(kMusic, 1), right = makeSignal(kMusic, 2);
  std::vector<float> outL(static_cast<size_t>(block)), outR(static_cast<size_t>(block));
  size_t position = 0;
  for (auto _ : state) {
    if (position + static_cast<size_t>(block) > kSignalFrames) position = 0;
    const float* inputs[2] = {left.data() + position, right.data() + position};
    float* outputs[2] = {outL.data(), outR.data()};
    engine.processReplacing(inputs, outputs, block);
    benchmark::DoNotOptimize(outL.data());
    benchmark::ClobberMemory();
    position += static_cast<size_t>(block);
  }
  state.counters["frames"] = static_cast<double>(block);
  const char* law = !precise              ? "classic"
                    : state.range(2) == 4  ? "precise, true-peak limiter, 2 ms lookahead"
                    : state.range(2) == 5  ? "precise, limiter"
                    : !everyday            ? "precise"
                    : state.range(2) == 2  ? "precise, every control on"
                                           : "precise, every control on, linked";
  state.SetLabel(std::string(peak ? "peak" : "rms") + (limiter ? " limit" : " compress") + ", engine alone, " + law);
}

#if defined(SORVEX_BENCH_LV2)
// The LV2 edition's run with the same setting as BM_Process's compress case,
// beside it in the same run; with the sidechain connected and selected, the
// key is a second signal. The host offers the inline display's redraw
// requests, as Ardour does. Arguments: block, sidechain (0 not connected,
// 1 connected, 2 connected and driving the gain).
void BM_Lv2Run(benchmark::State& state) {
  const Setting& setting = kSettings[0];
  const LV2_Inline_Display queueDraw{nullptr, [](void*) {}};
  lv2::Plugin plugin(44100.0, &queueDraw);
  const auto block = static_cast<uint32_t>(state.range(0));
  const int64_t sidechain = state.range(1);
  static const std::vector<float> left = makeSignal(kMusic, 1), right = makeSignal(kMusic, 2),
                                  key = makeSignal(kMusic, 3);
  std::vector<float> outL(block), outR(block);
  float ports[lv2::kPortCount] = {};
  auto control = [&ports](controls::Id id) -> float& { return ports[lv2::kFirstControl + id]; };
  control(controls::kThreshold) = static_cast<float>(units::thresholdDecibels(setting.threshold));
  control(controls::kRatio) = setting.ratio;
  control(controls::kOutput) = 0.0f;
  control(controls::kAttack) = static_cast<float>(units::attackMilliseconds(setting.attack));
  control(controls::kRelease) = static_cast<float>(units::releaseMilliseconds(setting.release));
  control(controls::kKey) = sidechain == 2 ? 1.0f : 0.0f;
  control(controls::kEnabled) = 1.0f;
  for (uint32_t port = lv2::kFirstControl; port < lv2::kPortCount; ++port) plugin.connect(port, &ports[port]);
  plugin.connect(lv2::kOutLeft, outL.data());
  plugin.connect(lv2::kOutRight, outR.data());
  size_t position = 0;
  for (auto _ : state) {
    if (position + block > kSignalFrames) position = 0;
    plugin.connect(lv2::kInLeft, const_cast<float*>(left.data() + position));
    plugin.connect(lv2::kInRight, const_cast<float*>(right.data() + position));
    if (sidechain != 0) {
      plugin.connect(lv2::kKeyLeft, const_cast<float*>(key.data() + position));
      plugin.connect(lv2::kKeyRight, const_cast<float*>(key.data() + position));
    }
    plugin.run(block);
    benchmark::DoNotOptimize(outL.data());
    benchmark::ClobberMemory();
    position += block;
  }
  state.counters["frames"] = static_cast<double>(block);
  const char* const kSidechain[] = {"", ", sidechain connected", ", sidechain as key"};
  state.SetLabel(std::string("rms compress, LV2 run") + kSidechain[sidechain]);
}
#endif

// The same with a host that runs its audio thread with flush-to-zero and
// denormals-are-zero set, as many do. Arguments: detector, block.
void BM_ProcessFlushingHost(benchmark::State& state) {
  const bool peak = state.range(0) == 1;
  AEffect* effect = openWith(kSettings[0], peak);
  const unsigned mode = _mm_getcsr();
  _mm_setcsr(mode | 0x8040);
  runBlocks(state, effect, false, static_cast<int32_t>(state.range(1)), kMusic);
  _mm_setcsr(mode);
  state.SetLabel(std::string(peak ? "peak" : "rms") + " compress processReplacing, host flushing denormals");
  close(effect);
}

// A receiver on the trigger bus, keyed by a sender's block.
void BM_Receiver(benchmark::State& state) {
  AEffect* sender = openWith(kSettings[0], false);
  AEffect* receiver = openWith(kSettings[0], false);
  sender->setParameter(sender, kTrigger, 0.01f);
  receiver->setParameter(receiver, kTrigger, 0.5f);
  const int32_t block = static_cast<int32_t>(state.range(0));
  std::vector<float> key = makeSignal(kMusic, 9), out(static_cast<size_t>(block));
  float* keyIn[2] = {key.data(), key.data()};
  float* keyOut[2] = {out.data(), out.data()};
  sender->processReplacing(sender, keyIn, keyOut, block);
  runBlocks(state, receiver, false, block, kMusic);
  state.SetLabel("rms compress receiving");
  close(receiver);
  close(sender);
}

// The floor: the two recurrences alone, as tight as they can be written.
void BM_RecurrenceFloor(benchmark::State& state) {
  const auto block = static_cast<size_t>(state.range(0));
  const std::vector<float> signal = makeSignal(kMusic, 1);
  std::vector<float> squares(block), targets(block), gains(block);
  for (size_t i = 0; i < block; ++i) {
    squares[i] = signal[i] * signal[i];
    targets[i] = 0.25f + 0.5f * std::fabs(signal[i]);
  }
  float ring[44] = {};
  float sum = 0.0f, gain = 1.0f;
  const float coefficient = 1.0f / 48.0f;
  size_t position = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < block; ++i) {
      sum -= ring[position];
      ring[position] = squares[i];
      sum += squares[i];
      if (++position == 44) position = 0;
      gain = gain + coefficient * (targets[i] - gain);
      gains[i] = gain;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(gains.data());
    benchmark::ClobberMemory();
  }
  state.counters["frames"] = static_cast<double>(block);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(block), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel("floor");
}

void BM_SetParameter(benchmark::State& state) {
  AEffect* effect = (new Sorvex(host))->getAeffect();
  const auto index = static_cast<int32_t>(state.range(0));
  float value = 0.2f;
  for (auto _ : state) {
    effect->setParameter(effect, index, value);
    value = value == 0.2f ? 0.8f : 0.2f;
  }
  state.SetLabel(index == kThreshold ? "Threshold (table rebuild)" : "Ratio (table rebuild, smoothing)");
  close(effect);
}

void BM_ProgramChange(benchmark::State& state) {
  AEffect* effect = (new Sorvex(host))->getAeffect();
  intptr_t program = 0;
  for (auto _ : state) {
    effect->dispatcher(effect, effSetProgram, 0, program, nullptr, 0.0f);
    program = (program + 1) % 32;
  }
  close(effect);
}

// Every case runs fifteen short times; the fastest run is the one reported,
// as the others only add the machine's noise (other processes, frequency
// changes), which comes in bursts that short runs can slip between.
void Repeated(benchmark::internal::Benchmark* bench) {
  bench->Repetitions(15)->MinTime(0.1)->ComputeStatistics("min", [](const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
  });
}

BENCHMARK(BM_RecurrenceFloor)->Arg(32)->Arg(512)->Apply(Repeated);
BENCHMARK(BM_Process)->ArgsProduct({{0, 1}, {0}, {32, 64, 512, 4096}, {kMusic}, {0}})->Apply(Repeated);
BENCHMARK(BM_Process)->ArgsProduct({{0, 1}, {1, 2}, {512}, {kMusic}, {0}})->Apply(Repeated);
BENCHMARK(BM_Process)->ArgsProduct({{0, 1}, {0}, {512}, {kSubnormal}, {0}})->Apply(Repeated);
BENCHMARK(BM_Process)->ArgsProduct({{0, 1}, {0}, {512}, {kMusic}, {1}})->Apply(Repeated);
BENCHMARK(BM_Engine)->ArgsProduct({{0, 1}, {32, 512}, {0, 1, 2, 3}})->Apply(Repeated);
BENCHMARK(BM_Engine)->ArgsProduct({{0}, {32, 512}, {4, 5}})->Apply(Repeated);
#if defined(SORVEX_BENCH_LV2)
BENCHMARK(BM_Lv2Run)->ArgsProduct({{32, 512}, {0, 1, 2}})->Apply(Repeated);
#endif

#if defined(SORVEX_BENCH_EDITIONS)
// The CLAP and VST3 editions' process, loaded from their built binaries and
// entered through their exported symbols, with the setting of BM_Engine's
// precise case (RMS compress, threshold and ratio as BM_Process's); beside
// the engine alone. Argument: block.
void BM_ClapProcess(benchmark::State& state) {
  claptest::Module module(SORVEX_CLAP_PATH);
  claptest::Host host;
  const clap_plugin_t* plugin =
      module.factory->create_plugin(module.factory, &host.host, module.factory->get_plugin_descriptor(module.factory, 0)->id);
  plugin->init(plugin);
  const auto block = static_cast<uint32_t>(state.range(0));
  plugin->activate(plugin, 44100, 1, block);
  plugin->start_processing(plugin);
  const Setting& setting = kSettings[0];
  claptest::Events settings, none;
  settings.add(0, controls::kThreshold, units::thresholdDecibels(setting.threshold));
  settings.add(0, controls::kRatio, setting.ratio);
  settings.add(0, controls::kAttack, units::attackMilliseconds(setting.attack));
  settings.add(0, controls::kRelease, units::releaseMilliseconds(setting.release));
  claptest::Audio audio(block);
  static const std::vector<float> left = makeSignal(kMusic, 1), right = makeSignal(kMusic, 2);
  bool first = true;
  size_t position = 0;
  for (auto _ : state) {
    if (position + block > kSignalFrames) position = 0;
    audio.inputs[0].data32[0] = const_cast<float*>(left.data() + position);
    audio.inputs[0].data32[1] = const_cast<float*>(right.data() + position);
    const clap_process_t process = audio.process(block, first ? settings : none, false);
    plugin->process(plugin, &process);
    first = false;
    benchmark::DoNotOptimize(audio.out[0]);
    benchmark::ClobberMemory();
    position += block;
  }
  state.counters["frames"] = static_cast<double>(block);
  state.SetLabel("rms compress, CLAP process, precise");
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  plugin->destroy(plugin);
}
BENCHMARK(BM_ClapProcess)->Arg(32)->Arg(512)->Apply(Repeated);

void BM_Vst3Process(benchmark::State& state) {
  vst3test::Module module(SORVEX_VST3_BINARY);
  vst3test::Instance plugin(module);
  const auto block = static_cast<int32_t>(state.range(0));
  const Setting& setting = kSettings[0];
  auto set = [&](uint32_t id, double plain) {
    plugin.ctrl()->set_parameter_normalised(plugin.controller, id,
                                            plugin.ctrl()->plain_parameter_to_normalised(plugin.controller, id, plain));
  };
  set(controls::kThreshold, units::thresholdDecibels(setting.threshold));
  set(controls::kRatio, setting.ratio);
  set(controls::kAttack, units::attackMilliseconds(setting.attack));
  set(controls::kRelease, units::releaseMilliseconds(setting.release));
  plugin.start(44100, block, false);
  vst3test::Audio audio(block);
  static const std::vector<float> left = makeSignal(kMusic, 1), right = makeSignal(kMusic, 2);
  size_t position = 0;
  for (auto _ : state) {
    if (position + static_cast<size_t>(block) > kSignalFrames) position = 0;
    audio.in[0] = const_cast<float*>(left.data() + position);
    audio.in[1] = const_cast<float*>(right.data() + position);
    v3_process_data data = audio.data(block, nullptr, 1);
    plugin.proc()->process(plugin.processor, &data);
    benchmark::DoNotOptimize(audio.out[0]);
    benchmark::ClobberMemory();
    position += static_cast<size_t>(block);
  }
  state.counters["frames"] = static_cast<double>(block);
  state.SetLabel("rms compress, VST3 process, precise");
  plugin.stop();
}
BENCHMARK(BM_Vst3Process)->Arg(32)->Arg(512)->Apply(Repeated);
#endif
BENCHMARK(BM_ProcessFlushingHost)->ArgsProduct({{0, 1}, {32, 512}})->Apply(Repeated);
BENCHMARK(BM_Receiver)->Arg(32)->Arg(512)->Apply(Repeated);
BENCHMARK(BM_SetParameter)->Arg(kThreshold)->Arg(kRatio)->Apply(Repeated);
BENCHMARK(BM_ProgramChange)->Apply(Repeated);

#if defined(SORVEX_BENCH_EDITOR)
// One frame of the editor, as it draws 30 a second while audio plays: a
// reading of the meters, then the whole window drawn (at scale 1 or 2) into
// an image surface, as the X11 window draws into its own before showing it.
// Thirty times the time of one is the editor's share of a core.
void BM_EditorFrame(benchmark::State& state) {
  struct None : editor::Gestures {
    void begin(controls::Id) override {}
    void set(controls::Id, double) override {}
    void end(controls::Id) override {}
  } none;
  editor::Editor window(none);
  const int scale = static_cast<int>(state.range(0));
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, editor::Editor::kWidth * scale, editor::Editor::kHeight * scale);
  double seconds = 0.0;
  for (auto _ : state) {
    const double level = -30.0 + 15.0 * std::sin(seconds * 3.0);
    window.addReading({level, level - 4.0, level > -20.0 ? -(level + 20.0) * 0.75 : 0.0}, seconds);
    seconds += 1.0 / 30.0;
    cairo_t* cr = cairo_create(surface);
    window.draw(cr, editor::Editor::kWidth * scale, editor::Editor::kHeight * scale);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  cairo_surface_destroy(surface);
  state.SetLabel(scale == 1 ? "editor frame, scale 1" : "editor frame, scale 2");
}
BENCHMARK(BM_EditorFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Apply(Repeated);
#endif

// The worst blocks of a long run: twenty minutes of music at 44.1 kHz in
// blocks of 512, each block timed on its own, through one edition as its
// host enters it. Reported in microseconds a block: the median, the 99.99th
// percentile and the largest, and the last two as multiples of the median,
// so that a spike (an allocation, a lock, a page fault, a rebuilt table)
// shows. Argument: 0 the VST record, 1 the engine as the other editions run
// it, 2 LV2, 3 CLAP, 4 VST3, 5 a one-pole filter of about the same length
// (the machine's own spikes, to read the others against).
void BM_WorstBlock(benchmark::State& state) {
  constexpr uint32_t kBlock = 512;
  constexpr size_t kBlocks = 20 * 60 * 44100 / kBlock;
  static const std::vector<float> left = makeSignal(kMusic, 1), right = makeSignal(kMusic, 2);
  const Setting& setting = kSettings[0];
  std::vector<float> outL(kBlock), outR(kBlock);
  // One block at `position` of the signal, through the edition.
  std::function<void(size_t)> block;
  std::shared_ptr<void> keep;  // what the edition's closure uses, until the end
  const char* name = "";
  switch (state.range(0)) {
    case 0: {
      AEffect* effect = openWith(setting, false);
      keep.reset(effect, [](void* e) { close(static_cast<AEffect*>(e)); });
      block = [effect, &outL, &outR](size_t at) {
        float* inputs[2] = {const_cast<float*>(left.data() + at), const_cast<float*>(right.data() + at)};
        float* outputs[2] = {outL.data(), outR.data()};
        effect->processReplacing(effect, inputs, outputs, kBlock);
      };
      name = "VST record";
      break;
    }
    case 1: {
      auto bus = std::make_shared<triggerbus::Bus>();
      auto dynamics = std::make_shared<Dynamics>(*bus, 44100.0);
      dynamics->set(controls::kThreshold, units::thresholdDecibels(setting.threshold));
      dynamics->set(controls::kRatio, setting.ratio);
      keep = std::make_shared<std::pair<std::shared_ptr<triggerbus::Bus>, std::shared_ptr<Dynamics>>>(bus, dynamics);
      block = [dynamics, &outL, &outR](size_t at) {
        const float* inputs[2] = {left.data() + at, right.data() + at};
        float* outputs[2] = {outL.data(), outR.data()};
        dynamics->process(inputs, outputs, kBlock);
      };
      name = "engine (precise)";
      break;
    }
#if defined(SORVEX_BENCH_LV2)
    case 2: {
      static const LV2_Inline_Display queueDraw{nullptr, [](void*) {}};
      auto plugin = std::make_shared<lv2::Plugin>(44100.0, &queueDraw);
      auto ports = std::make_shared<std::vector<float>>(lv2::kPortCount, 0.0f);
      (*ports)[lv2::kFirstControl + controls::kThreshold] = static_cast<float>(units::thresholdDecibels(setting.threshold));
      (*ports)[lv2::kFirstControl + controls::kRatio] = setting.ratio;
      (*ports)[lv2::kFirstControl + controls::kEnabled] = 1.0f;
      (*ports)[lv2::kFirstControl + controls::kRelease] = static_cast<float>(units::releaseMilliseconds(setting.release));
      (*ports)[lv2::kFirstControl + controls::kAttack] = static_cast<float>(units::attackMilliseconds(setting.attack));
      for (uint32_t port = lv2::kFirstControl; port < lv2::kPortCount; ++port) plugin->connect(port, &(*ports)[port]);
      plugin->connect(lv2::kOutLeft, outL.data());
      plugin->connect(lv2::kOutRight, outR.data());
      keep = std::make_shared<std::pair<std::shared_ptr<lv2::Plugin>, std::shared_ptr<std::vector<float>>>>(plugin, ports);
      block = [plugin](size_t at) {
        plugin->connect(lv2::kInLeft, const_cast<float*>(left.data() + at));
        plugin->connect(lv2::kInRight, const_cast<float*>(right.data() + at));
        plugin->run(kBlock);
      };
      name = "LV2 run";
      break;
    }
#endif
#if defined(SORVEX_BENCH_EDITIONS)
    case 3: {
      struct Clap {
        claptest::Module module{SORVEX_CLAP_PATH};
        claptest::Host host;
        const clap_plugin_t* plugin = nullptr;
        claptest::Audio audio{kBlock};
        claptest::Events settings, none;
        bool first = true;
        ~Clap() {
          plugin->stop_processing(plugin);
          plugin->deactivate(plugin);
          plugin->destroy(plugin);
        }
      };
      auto clap = std::make_shared<Clap>();
      clap->plugin = clap->module.factory->create_plugin(clap->module.factory, &clap->host.host,
                                                         clap->module.factory->get_plugin_descriptor(clap->module.factory, 0)->id);
      clap->plugin->init(clap->plugin);
      clap->plugin->activate(clap->plugin, 44100, 1, kBlock);
      clap->plugin->start_processing(clap->plugin);
      clap->settings.add(0, controls::kThreshold, units::thresholdDecibels(setting.threshold));
      clap->settings.add(0, controls::kRatio, setting.ratio);
      keep = clap;
      block = [clap](size_t at) {
        clap->audio.inputs[0].data32[0] = const_cast<float*>(left.data() + at);
        clap->audio.inputs[0].data32[1] = const_cast<float*>(right.data() + at);
        const clap_process_t process = clap->audio.process(kBlock, clap->first ? clap->settings : clap->none, false);
        clap->plugin->process(clap->plugin, &process);
        clap->first = false;
      };
      name = "CLAP process";
      break;
    }
    case 4: {
      struct Vst3 {
        vst3test::Module module{SORVEX_VST3_BINARY};
        vst3test::Instance plugin{module};
        vst3test::Audio audio{kBlock};
        ~Vst3() { plugin.stop(); }
      };
      auto vst3 = std::make_shared<Vst3>();
      auto set = [&vst3](uint32_t id, double plain) {
        vst3->plugin.ctrl()->set_parameter_normalised(
            vst3->plugin.controller, id, vst3->plugin.ctrl()->plain_parameter_to_normalised(vst3->plugin.controller, id, plain));
      };
      set(controls::kThreshold, units::thresholdDecibels(setting.threshold));
      set(controls::kRatio, setting.ratio);
      vst3->plugin.start(44100, kBlock, false);
      keep = vst3;
      block = [vst3](size_t at) {
        vst3->audio.in[0] = const_cast<float*>(left.data() + at);
        vst3->audio.in[1] = const_cast<float*>(right.data() + at);
        v3_process_data data = vst3->audio.data(kBlock, nullptr, 1);
        vst3->plugin.proc()->process(vst3->plugin.processor, &data);
      };
      name = "VST3 process";
      break;
    }
#endif
    case 5: {
      // No edition: a one-pole filter over the block, serial as the
      // engine's recurrences and about as long. Its spikes are the
      // machine's own (interrupts, the scheduler): the floor the others
      // are read against.
      auto memory = std::make_shared<float>(0.0f);
      keep = memory;
      block = [memory, &outL, &outR](size_t at) {
        float y = *memory;
        for (uint32_t i = 0; i < kBlock; ++i) {
          y = 0.999f * y + 0.001f * (left[at + i] * left[at + i] + right[at + i] * right[at + i]);
          outL[i] = outR[i] = y;
        }
        *memory = y;
      };
      name = "a one-pole filter (the machine alone)";
      break;
    }
    default:
      state.SkipWithError("this edition is not built");
      return;
  }
  std::vector<double> micros(kBlocks);
  // One block untimed: the first code to run in the process maps its pages
  // in (about 150 us here), whichever edition comes first.
  block(0);
  for (auto _ : state) {
    size_t position = 0;
    for (double& time : micros) {
      if (position + kBlock > kSignalFrames) position = 0;
      const auto start = std::chrono::steady_clock::now();
      block(position);
      const auto end = std::chrono::steady_clock::now();
      benchmark::ClobberMemory();
      time = std::chrono::duration<double, std::micro>(end - start).count();
      position += kBlock;
    }
  }
  std::sort(micros.begin(), micros.end());
  const double median = micros[micros.size() / 2];
  const double rare = micros[static_cast<size_t>(0.9999 * static_cast<double>(micros.size() - 1))];
  const double worst = micros.back();
  state.counters["median_us"] = median;
  state.counters["p9999_us"] = rare;
  state.counters["max_us"] = worst;
  state.counters["p9999_x"] = rare / median;
  state.counters["max_x"] = worst / median;
  state.SetLabel(std::string(name) + ", rms compress, " + std::to_string(kBlocks) + " blocks of 512");
}
BENCHMARK(BM_WorstBlock)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kMillisecond);

// Shows the fastest of each case's runs, with ns per frame, frames per
// second and the multiple of the block-512 floor for every run that
// processes frames.
class FloorRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> fastest;
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") fastest.push_back(run);
    for (Run& run : fastest) {
      const auto frames = run.counters.find("frames");
      if (frames == run.counters.end() || run.error_occurred) continue;
      const double nsPerFrame = run.GetAdjustedRealTime() / frames->second.value;
      if (run.run_name.function_name == "BM_RecurrenceFloor" && frames->second.value == 512) floorNs = nsPerFrame;
      run.counters["ns/frame"] = nsPerFrame;
      run.counters["frames/s"] = 1e9 / nsPerFrame;
      if (floorNs > 0) run.counters["x_floor"] = nsPerFrame / floorNs;
      run.counters.erase("frames");
    }
    if (!fastest.empty()) ConsoleReporter::ReportRuns(fastest);
    // Runs that measure themselves (the worst blocks) as they are.
    std::vector<Run> own;
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.counters.count("max_us")) own.push_back(run);
    if (!own.empty()) ConsoleReporter::ReportRuns(own);
  }

 private:
  double floorNs = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FloorRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
