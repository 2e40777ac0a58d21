// sorvex: renders audio files through the plug-in, as a small offline host.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/audio_file.h"
#include "cli/demo.h"
#include "cli/plugin_host.h"
#include "cli/render.h"
#include "cli/plot.h"
#include "engine/static_curve.h"
#include "engine/units.h"

namespace {

using namespace cli;

// Exit codes.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;  // a file, the plug-in or the system failed
constexpr int kUsage = 2;    // the command line asks for something invalid

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const char* const kOverview =
    "usage: sorvex COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  render IN OUT [options]   process an audio file through the plug-in (- for a pipe)\n"
    "  curve -o FILE [options]   draw the static curve (FILE.svg or FILE.png)\n"
    "  info [--plugin PATH]      show the plug-in's record, parameters and programs\n"
    "  demo [DIR]                render the built-in demo into DIR (default: .)\n"
    "  help [COMMAND]            show help\n"
    "  --version                 show the version\n"
    "\n"
    "exit codes: 0 success, 1 a file, the plug-in or the system failed, 2 invalid command line\n";

const char* const kSettingsHelp =
    "settings (applied in this order: --program, then the others as given):\n"
    "  --threshold DB      threshold level, -inf to 0 dB\n"
    "  --ratio N           compress N:1 above the threshold (N >= 1)\n"
    "  --expand N          expand 1:N below the threshold (N >= 1)\n"
    "  --limit             limiter\n"
    "  --gate              gate\n"
    "  --attack MS         0 (peak detection, instant) or 0.1 to 50 ms\n"
    "  --release MS        10 to 3000 ms\n"
    "  --output DB         output gain, -inf to +18.06 dB\n"
    "  --trigger NAME      NORMAL, SEND A to SEND F, RECEIVE A to RECEIVE F\n"
    "  --set P=VALUE       a normalized parameter value (0 to 1), P an index or a name\n"
    "  --program N         select program N first\n"
    "  --plugin PATH       the plug-in library (default: sorvex.so beside this program);\n"
    "                      the settings in units above are for Sorvex only\n"
    "Options take their value as --option VALUE or --option=VALUE.\n";

const std::map<std::string, std::string> kCommandHelp = {
    {"render",
     "usage: sorvex render IN OUT [options]\n"
     "Processes IN (any format libsndfile reads; mono or stereo; - for standard\n"
     "input) block by block into OUT (- for standard output). OUT's format follows\n"
     "its extension (WAV for standard output) unless --format names it; its sample\n"
     "type is IN's, or the nearest the format takes, unless --subtype names it.\n"
     "  --block N           block size in samples (default 512)\n"
     "  --format NAME       wav, flac, ogg, aiff, caf, w64, rf64, au, ... (libsndfile's)\n"
     "  --subtype NAME      pcm8, pcm16, pcm24, pcm32, float, double, vorbis, opus, ...\n"
     "  --key FILE          drive the gain from FILE's level (sidechain)\n"
     "  --plot FILE         draw input level, output level and gain change, and\n"
     "                      the curve at the largest reduction (.svg or .png)\n"
     "  --allow-damaged     keep the output of an input that ends early or is damaged\n"
     "  --quiet             print nothing but warnings and errors\n"},
    {"curve",
     "usage: sorvex curve -o FILE [options]\n"
     "Draws the static curve (output level against input level) as FILE.svg or\n"
     "FILE.png: Sorvex's as its LV2 edition shows it, threshold marked and the\n"
     "region where its gain steps coarsely shaded; another plug-in's measured\n"
     "with steady levels from -60 to 0 dBFS.\n"},
    {"info", "usage: sorvex info [--plugin PATH]\nShows the plug-in's record, parameters and programs.\n"},
    {"demo",
     "usage: sorvex demo [DIR] [options]\n"
     "Synthesizes a short demo, compresses it (-26 dB, 4:1, 2 ms, 150 ms, +5 dB,\n"
     "then the settings given), and writes demo-in.wav, demo-out.wav and demo.svg\n"
     "into DIR, which it creates.\n"},
};

double parseNumber(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || std::isnan(value)) throw UsageError(option + " needs a number, not '" + text + "'");
  return value;
}

int32_t parseInteger(const std::string& option, const std::string& text, long low, long high) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < low || value > high)
    throw UsageError(option + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not '" + text + "'");
  return static_cast<int32_t>(value);
}

// What the command line asks for.
struct Options {
  std::vector<std::string> positional;
  Settings settings;
  bool inUnits = false;  // settings in dB, ms, ratios: for Sorvex only
  std::string pluginPath;
  int32_t block = 512;
  std::string format, subtype, keyPath, plotPath, curvePath;
  bool quiet = false;
  bool allowDamaged = false;
};

float converted(const std::string& option, const units::Conversion& conversion) {
  if (!conversion.value) throw UsageError(option + " is out of range: the plug-in takes " + conversion.range);
  return *conversion.value;
}

Options parse(const std::vector<std::string>& arguments) {
  // --option=value is --option value.
  std::vector<std::string> args;
  for (const std::string& arg : arguments) {
    const auto equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      args.push_back(arg.substr(0, equals));
      args.push_back(arg.substr(equals + 1));
    } else {
      args.push_back(arg);
    }
  }
  Options options;
  auto& values = options.settings.values;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto next = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    auto number = [&] { return parseNumber(arg, next()); };
    auto inUnits = [&](int32_t index, float value) {
      values.push_back({index, value, ""});
      options.inUnits = true;
    };
    if (arg == "--threshold") inUnits(kThreshold, converted(arg, units::thresholdFromDecibels(number())));
    else if (arg == "--ratio") inUnits(kRatio, converted(arg, units::compressionFromRatio(number())));
    else if (arg == "--expand") inUnits(kRatio, converted(arg, units::expansionFromRatio(number())));
    else if (arg == "--limit") inUnits(kRatio, units::kLimit);
    else if (arg == "--gate") inUnits(kRatio, units::kGate);
    else if (arg == "--output") inUnits(kOutput, converted(arg, units::outputFromDecibels(number())));
    else if (arg == "--attack") inUnits(kAttack, converted(arg, units::attackFromMilliseconds(number())));
    else if (arg == "--release") inUnits(kRelease, converted(arg, units::releaseFromMilliseconds(number())));
    else if (arg == "--trigger") {
      const std::string& name = next();
      const std::optional<int32_t> setting = units::triggerFromName(name);
      if (!setting) throw UsageError("--trigger needs NORMAL, SEND A to SEND F or RECEIVE A to RECEIVE F, not '" + name + "'");
      inUnits(kTrigger, units::triggerValue(*setting));
    } else if (arg == "--set") {
      const std::string& assignment = next();
      const auto equals = assignment.rfind('=');
      if (equals == std::string::npos || equals == 0)
        throw UsageError("--set needs PARAMETER=VALUE, not '" + assignment + "'");
      const std::string parameter = assignment.substr(0, equals);
      const double value = parseNumber("--set", assignment.substr(equals + 1));
      if (value < 0.0 || value > 1.0) throw UsageError("--set value is out of range: parameters take 0 to 1");
      const bool byIndex = parameter.find_first_not_of("0123456789") == std::string::npos;
      if (byIndex)
        values.push_back({parseInteger("--set", parameter, 0, 1 << 20), static_cast<float>(value), ""});
      else
        values.push_back({0, static_cast<float>(value), parameter});
    } else if (arg == "--program") options.settings.program = parseInteger(arg, next(), 0, 1 << 20);
    else if (arg == "--plugin") options.pluginPath = next();
    else if (arg == "--block") options.block = parseInteger(arg, next(), 1, INT32_MAX);
    else if (arg == "--format") options.format = next();
    else if (arg == "--subtype") options.subtype = next();
    else if (arg == "--key") options.keyPath = next();
    else if (arg == "--plot") options.plotPath = next();
    else if (arg == "-o") options.curvePath = next();
    else if (arg == "--quiet" || arg == "-q") options.quiet = true;
    else if (arg == "--allow-damaged") options.allowDamaged = true;
    else if (arg.size() > 1 && arg[0] == '-') throw UsageError("unknown option " + arg);
    else options.positional.push_back(arg);
  }
  return options;
}

std::string pluginPath(const Options& options) {
  return options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
}

void expectPositional(const Options& options, size_t low, size_t high, const std::string& command) {
  if (options.positional.size() < low || options.positional.size() > high)
    throw UsageError("wrong number of arguments for " + command + " (see sorvex help " + command + ")");
}

constexpr size_t kChunkFrames = 16384;
constexpr int32_t kSorvexId = fourCharCode("QRZK");

// The plug-in's instances for a stream, brought up as hosts do; settings in
// units only for Sorvex.
std::unique_ptr<StereoProcessor> prepare(PluginLibrary& library, const Options& options, const Settings& settings,
                                         float sampleRate, bool stereo) {
  try {
    auto processor = std::make_unique<StereoProcessor>(library, settings, sampleRate, options.block, stereo);
    if (options.inUnits && processor->instance().uniqueId() != kSorvexId)
      throw UsageError("the settings in dB, ms and ratios are Sorvex's; " + library.path() +
                       " is another plug-in (use --set NAME=VALUE)");
    return processor;
  } catch (const SettingsError& error) {
    throw UsageError(error.what());
  }
}

void printParameters(FILE* out, PluginInstance& instance) {
  for (int32_t i = 0; i < instance.numParams(); ++i)
    std::fprintf(out, "  %-10s %-10s %-6s (%.4f)\n", instance.parameterName(i).c_str(),
                 instance.parameterDisplay(i).c_str(), instance.parameterLabel(i).c_str(),
                 static_cast<double>(instance.parameter(i)));
}

void printSummary(FILE* out, const Summary& s, double wallSeconds) {
  std::fprintf(out, "duration             %.2f s\n", s.seconds);
  std::fprintf(out, "input                peak %6.1f dBFS   RMS %6.1f dBFS\n", s.inputPeakDb, s.inputRmsDb);
  std::fprintf(out, "output               peak %6.1f dBFS   RMS %6.1f dBFS\n", s.outputPeakDb, s.outputRmsDb);
  std::fprintf(out, "largest gain change  %+.1f dB\n", s.largestGainChangeDb);
  if (wallSeconds > 0) std::fprintf(out, "speed                %.0fx real time\n", s.seconds / wallSeconds);
}

void warn(const std::string& text) { std::fprintf(stderr, "sorvex: warning: %s\n", text.c_str()); }

// Where the plug-in will not do what its texts suggest.
void warnAboutSettings(PluginInstance& instance) {
  if (instance.uniqueId() != kSorvexId) return;
  const float threshold = instance.parameter(kThreshold);
  const bool compress = !units::expands(instance.parameter(kRatio));
  if (threshold == 0.0f && compress && units::ratioFactor(instance.parameter(kRatio)) > 1.0)
    warn("a threshold of -inf dB with compression turns every sound down to silence");
  else if (units::thresholdDecibels(threshold) < -46.0)
    warn("thresholds below about -46 dBFS are coarse: the gain curve steps in 0.005 of full scale there, "
         "and is not monotonic");
}

// Progress on a terminal for runs longer than a second, at most ten updates
// a second; the line is cleared at the end.
class Progress {
 public:
  Progress(bool enabled, const AudioInfo& input)
      : enabled(enabled && isatty(STDERR_FILENO)), input(input), started(Clock::now()) {}
  ~Progress() {
    if (shown) std::fprintf(stderr, "\r%40s\r", "");
  }
  void operator()(int64_t frames) {
    if (!enabled) return;
    const auto now = Clock::now();
    if (now - started < std::chrono::seconds(1) || now - last < std::chrono::milliseconds(100)) return;
    last = now;
    shown = true;
    const double seconds = static_cast<double>(frames) / input.sampleRate;
    if (input.lengthKnown && input.declaredFrames > 0)
      std::fprintf(stderr, "\rrendering %3.0f%% (%.0f s of %.0f s)", 100.0 * frames / input.declaredFrames, seconds,
                   input.seconds());
    else
      std::fprintf(stderr, "\rrendering %.0f s", seconds);
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled;
  const AudioInfo& input;
  Clock::time_point started, last{};
  bool shown = false;
};

// Refuses, before anything is read or written, an output that is also an
// input or another output.
void refuseOverlaps(const std::vector<std::pair<std::string, std::string>>& inputs,
                    const std::vector<std::pair<std::string, std::string>>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (const auto& [what, path] : inputs)
      if (sameFile(outputs[i].second, path))
        throw UsageError("the " + outputs[i].first + " " + outputs[i].second + " is the " + what + "; choose another path");
    for (size_t j = i + 1; j < outputs.size(); ++j)
      if (sameFile(outputs[i].second, outputs[j].second) || (outputs[i].second == "-" && outputs[j].second == "-"))
        throw UsageError("the " + outputs[i].first + " and the " + outputs[j].first + " are the same file");
  }
  for (size_t i = 0; i < inputs.size(); ++i)
    for (size_t j = i + 1; j < inputs.size(); ++j)
      if (inputs[i].second == "-" && inputs[j].second == "-")
        throw UsageError("the " + inputs[i].first + " and the " + inputs[j].first + " cannot both be standard input");
}

PictureFormat pictureFormat(const std::string& what, const std::string& path) {
  const std::optional<PictureFormat> format = pictureFormatOf(path);
  if (!format) throw UsageError("the " + what + " " + path + " must be an .svg or a .png file");
  return *format;
}

// Sorvex's static curve for the instance's settings.
StaticCurve sorvexCurve(PluginInstance& instance) {
  return StaticCurve(instance.parameter(kThreshold), instance.parameter(kRatio), instance.parameter(kOutput));
}

// Renders IN to OUT (and the plot) block by block.
int renderFile(const Options& options, const std::string& inPath, const std::string& outPath,
               const std::string& plotPath, const Settings& settings) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::pair<std::string, std::string>> inputs = {{"input", inPath}};
  if (!options.keyPath.empty()) inputs.push_back({"key", options.keyPath});
  std::vector<std::pair<std::string, std::string>> outputs = {{"output", outPath}};
  if (!plotPath.empty()) outputs.push_back({"plot", plotPath});
  refuseOverlaps(inputs, outputs);
  const std::optional<PictureFormat> plotFormat =
      plotPath.empty() ? std::nullopt : std::optional(pictureFormat("plot", plotPath));
  // Texts go to standard error when the audio goes to standard output.
  FILE* info = outPath == "-" ? stderr : stdout;
  const bool talk = !options.quiet;

  AudioReader input(inPath);
  const AudioInfo& format = input.info();
  std::unique_ptr<AudioReader> key;
  if (!options.keyPath.empty()) {
    key = std::make_unique<AudioReader>(options.keyPath);
    if (key->info().sampleRate != format.sampleRate)
      throw FileError("the key " + options.keyPath + " runs at " + std::to_string(key->info().sampleRate) + " Hz and " +
                      input.path() + " at " + std::to_string(format.sampleRate) + " Hz; they must match");
  }
  std::string note;
  int outputFormat;
  try {
    outputFormat = chooseFormat(outPath, format.format, options.format, options.subtype, format.channels,
                                format.sampleRate, note);
  } catch (const FileError& error) {
    throw UsageError(error.what());
  }
  OutputFile output(outPath);
  std::unique_ptr<OutputFile> plot = plotPath.empty() ? nullptr : std::make_unique<OutputFile>(plotPath);
  if (talk && !note.empty()) std::fprintf(stderr, "sorvex: note: %s\n", note.c_str());

  PluginLibrary library(pluginPath(options));
  const auto rate = static_cast<float>(format.sampleRate);
  auto processor = prepare(library, options, settings, rate, format.channels == 2);
  std::unique_ptr<StereoProcessor> sender;
  if (key) {
    processor->setParameter(kTriggerParameter, kReceiveOnA);
    sender = prepare(library, options, Settings{}, rate, true);
    sender->setParameter(kTriggerParameter, kSendOnA);
  }
  if (talk) {
    std::fprintf(info, "plug-in %s\n", library.path().c_str());
    printParameters(info, processor->instance());
  }
  warnAboutSettings(processor->instance());

  AudioWriter writer(output, outputFormat, format.channels, format.sampleRate);
  LevelMeter meter(format.sampleRate);
  Progress progress(talk, format);
  // Files are read and written in chunks of many blocks: fewer system calls.
  const auto block = static_cast<size_t>(options.block);
  const size_t chunk = std::max<size_t>(block, (kChunkFrames / block) * block);
  std::vector<float> inL(chunk), inR(chunk), outL(chunk), outR(chunk), keyL, keyR, discardL, discardR;
  if (key) keyL.resize(chunk), keyR.resize(chunk), discardL.resize(block), discardR.resize(block);
  for (;;) {
    const size_t n = input.read(inL.data(), inR.data(), chunk);
    if (n == 0) break;
    if (key) {
      // A key shorter than the input is padded with silence.
      const size_t got = key->read(keyL.data(), keyR.data(), n);
      std::fill(keyL.begin() + static_cast<std::ptrdiff_t>(got), keyL.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
      std::fill(keyR.begin() + static_cast<std::ptrdiff_t>(got), keyR.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
    }
    for (size_t start = 0; start < n; start += block) {
      const auto frames = static_cast<int32_t>(std::min(block, n - start));
      if (key) sender->process(&keyL[start], &keyR[start], discardL.data(), discardR.data(), frames);
      processor->process(&inL[start], &inR[start], &outL[start], &outR[start], frames);
    }
    meter.add(inL.data(), inR.data(), outL.data(), outR.data(), n);
    writer.write(outL.data(), outR.data(), n);
    progress(input.framesRead());
  }

  if (const std::optional<std::string> damage = input.damage()) {
    if (!options.allowDamaged)
      throw FileError(*damage + " (nothing written; --allow-damaged keeps what was read)");
    warn(*damage + "; kept what was read (--allow-damaged)");
  }
  if (input.framesRead() == 0) warn(input.path() + " holds no audio; the output is empty");
  const Summary summary = meter.summary();
  if (summary.nonFiniteInput > 0)
    warn(input.path() + " holds " + std::to_string(summary.nonFiniteInput) +
         " frames with samples that are not finite numbers (NaN or infinity)");
  writer.finish();
  if (plot) {
    const LevelTrack track = meter.track();
    if (processor->instance().uniqueId() == kSorvexId) {
      // The curve as the plug-in's display showed it at the largest reduction.
      const StaticCurve curve = sorvexCurve(processor->instance());
      display::Scene scene = display::sceneOf(curve);
      std::string caption = "curve";
      size_t deepest = track.gainDb.size();
      for (size_t i = 0; i < track.gainDb.size(); ++i)
        if (track.gainDb[i] < 0 && (deepest == track.gainDb.size() || track.gainDb[i] < track.gainDb[deepest])) deepest = i;
      if (deepest < track.gainDb.size()) {
        scene.pointInputDb = track.inputDb[deepest];
        scene.pointOutputDb = track.outputDb[deepest];
        scene.reductionDb = scene.reductionHoldDb = track.gainDb[deepest];
        char words[64];
        std::snprintf(words, sizeof words, "at the largest reduction, %.2f s", track.windowSeconds * (deepest + 0.5));
        caption = words;
      }
      plot->writeAll(levelPlot(track, input.path(), &scene, caption, *plotFormat));
    } else {
      plot->writeAll(levelPlot(track, input.path(), nullptr, "", *plotFormat));
    }
  }
  const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (talk) {
    printSummary(info, summary, wallSeconds);
    std::fprintf(info, "wrote %s\n", outPath == "-" ? "standard output" : outPath.c_str());
  }
  if (writer.clipped() > 0)
    std::fprintf(stderr, "sorvex: %lld samples were clipped at full scale in %s (use --subtype float to keep them)\n",
                 static_cast<long long>(writer.clipped()), outPath.c_str());
  return kSuccess;
}

int renderCommand(const Options& options) {
  expectPositional(options, 2, 2, "render");
  return renderFile(options, options.positional[0], options.positional[1], options.plotPath, options.settings);
}

// Another plug-in's curve, measured: steady levels from -60 to 0 dBFS, each
// until the output settles (at most a minute of audio).
std::vector<std::pair<double, double>> measuredCurve(PluginLibrary& library, const Options& options) {
  constexpr float kRate = 44100.0f;
  constexpr int32_t kBlock = 512;
  Options curveOptions = options;
  curveOptions.block = kBlock;
  std::vector<std::pair<double, double>> points;
  std::vector<float> in(kBlock), out(kBlock), discard(kBlock);
  for (int dB = -60; dB <= 0; ++dB) {
    auto processor = prepare(library, curveOptions, options.settings, kRate, true);
    const auto level = static_cast<float>(std::pow(10.0, dB / 20.0));
    std::fill(in.begin(), in.end(), level);
    float previous = -1.0f;
    for (int block = 0; block < 60 * 44100 / kBlock; ++block) {
      processor->process(in.data(), in.data(), out.data(), discard.data(), kBlock);
      if (std::fabs(out.back() - previous) <= 1e-7f * level && block > 8) break;
      previous = out.back();
    }
    points.push_back({static_cast<double>(dB), toDecibels(std::fabs(out.back()))});
  }
  return points;
}

int curveCommand(const Options& options) {
  expectPositional(options, 0, 0, "curve");
  if (options.curvePath.empty()) throw UsageError("curve needs -o FILE.svg or -o FILE.png");
  const PictureFormat format = pictureFormat("curve", options.curvePath);
  PluginLibrary library(pluginPath(options));
  OutputFile output(options.curvePath);
  std::vector<std::pair<double, double>> measured;
  std::optional<StaticCurve> curve;
  {
    auto processor = prepare(library, options, options.settings, 44100.0f, true);
    if (processor->instance().uniqueId() == kSorvexId) curve = sorvexCurve(processor->instance());
  }
  display::Scene scene;
  if (curve) {
    scene = display::sceneOf(*curve);
  } else {
    measured = measuredCurve(library, options);
    scene.outputDb = [&measured](double inputDb) {
      if (!(inputDb >= measured.front().first && inputDb <= measured.back().first)) return double{NAN};
      const size_t i = std::min(static_cast<size_t>(inputDb - measured.front().first), measured.size() - 2);
      const double t = inputDb - measured[i].first;
      return measured[i].second + t * (measured[i + 1].second - measured[i].second);
    };
  }
  output.writeAll(curvePicture(scene, "Static curve", format));
  if (!options.quiet) {
    std::printf("input dBFS  output dBFS\n");
    for (int dB = -60; dB <= 0; dB += 6) std::printf("%10d  %11.1f\n", dB, scene.outputDb(dB));
    std::printf("wrote %s\n", options.curvePath.c_str());
  }
  return kSuccess;
}

std::string fourCharacters(int32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((static_cast<uint32_t>(code) >> shift) & 0xFF);
    text += (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

int infoCommand(const Options& options) {
  expectPositional(options, 0, 0, "info");
  PluginLibrary library(pluginPath(options));
  auto instance = library.instantiate();
  const AEffect& r = instance->record();
  std::printf("plug-in     %s\n", library.path().c_str());
  std::printf("identifier  %s (0x%08X)\n", fourCharacters(r.uniqueID).c_str(), static_cast<unsigned>(r.uniqueID));
  std::printf("version     %d\n", r.version);
  std::printf("channels    %d in, %d out\n", r.numInputs, r.numOutputs);
  std::string flags;
  const std::pair<int32_t, const char*> names[] = {{effFlagsHasClip, "clip meter"},
                                                   {effFlagsHasVu, "level meter"},
                                                   {effFlagsCanMono, "mono"},
                                                   {effFlagsCanReplacing, "replacing processing"}};
  for (const auto& [bit, name] : names)
    if (r.flags & bit) flags += std::string(flags.empty() ? "" : ", ") + name;
  std::printf("flags       %d (%s)\n", r.flags, flags.empty() ? "none" : flags.c_str());
  std::printf("parameters  %d\n", r.numParams);
  printParameters(stdout, *instance);
  std::printf("programs    %d\n", r.numPrograms);
  const int32_t current = instance->program();
  for (int32_t p = 0; p < r.numPrograms; ++p) {
    instance->setProgram(p);
    std::printf("  %2d %s\n", p, instance->programName().c_str());
  }
  instance->setProgram(current);
  return kSuccess;
}

int demoCommand(const Options& options) {
  expectPositional(options, 0, 1, "demo");
  const std::string directory = options.positional.empty() ? "." : options.positional[0];
  // Like mkdir -p.
  for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string part = directory.substr(0, slash);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) throw FileError("cannot create " + part + ": " + reason(errno));
    if (slash == std::string::npos) break;
  }
  // A compressing setting (-26 dB threshold, 4:1, 2 ms attack, 150 ms
  // release, +5 dB output), then what the command line asks for.
  Settings settings;
  settings.program = options.settings.program;
  settings.values = {{kThreshold, *units::thresholdFromDecibels(-26).value, ""},
                     {kRatio, *units::compressionFromRatio(4).value, ""},
                     {kAttack, *units::attackFromMilliseconds(2).value, ""},
                     {kRelease, *units::releaseFromMilliseconds(150).value, ""},
                     {kOutput, *units::outputFromDecibels(5).value, ""}};
  settings.values.insert(settings.values.end(), options.settings.values.begin(), options.settings.values.end());
  Options demo = options;
  demo.inUnits = true;
  demo.keyPath.clear();
  const std::string in = directory + "/demo-in.wav", out = directory + "/demo-out.wav", plot = directory + "/demo.svg";
  writeDemoMaterial(in);
  return renderFile(demo, in, out, plot, settings);
}

int helpCommand(const std::vector<std::string>& args) {
  if (!args.empty()) {
    const auto found = kCommandHelp.find(args[0]);
    if (found == kCommandHelp.end()) throw UsageError("no command " + args[0]);
    std::printf("%s\n%s", found->second.c_str(), args[0] == "info" ? "" : kSettingsHelp);
    return kSuccess;
  }
  std::printf("%s\n%s", kOverview, kSettingsHelp);
  return kSuccess;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kOverview, stderr);
    return kUsage;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  for (const std::string& arg : args)
    if (arg == "--help" || arg == "-h") return helpCommand({command});
  if (command == "help" || command == "--help" || command == "-h") return helpCommand(args);
  if (command == "--version" || command == "version") {
    std::printf("sorvex %s\n", SORVEX_VERSION);
    return kSuccess;
  }

  const std::map<std::string, std::function<int(const Options&)>> commands = {
      {"render", renderCommand}, {"curve", curveCommand}, {"info", infoCommand}, {"demo", demoCommand}};
  const auto found = commands.find(command);
  if (found == commands.end()) throw UsageError("unknown command " + command + " (see sorvex help)");
  return found->second(parse(args));
}

}  // namespace

int main(int argc, char** argv) {
  removeTemporariesOnSignals();
  try {
    return run(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "sorvex: %s\n", error.what());
    return kUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sorvex: %s\n", error.what());
    return kFailure;
  }
}
