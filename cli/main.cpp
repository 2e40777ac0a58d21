// sorvex: renders audio files through the plug-in, as a small offline host.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/atomic_file.h"
#include "cli/audio_file.h"
#include "cli/demo.h"
#include "cli/plugin_host.h"
#include "cli/render.h"
#include "cli/svg.h"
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
    "  render IN OUT [options]   process an audio file through the plug-in\n"
    "  curve -o FILE.svg [options]  measure the static transfer curve\n"
    "  info [--plugin PATH]      show the plug-in's record, parameters and programs\n"
    "  demo [DIR]                render the built-in demo into DIR (default: .)\n"
    "  help [COMMAND]            show help\n"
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
    "  --set INDEX=VALUE   a normalized parameter value (0 to 1)\n"
    "  --program N         select program N first\n"
    "  --plugin PATH       the plug-in library (default: sorvex.so beside this program)\n";

const std::map<std::string, std::string> kCommandHelp = {
    {"render",
     "usage: sorvex render IN OUT [options]\n"
     "Processes IN (any format libsndfile reads; mono or stereo) and writes OUT in\n"
     "IN's format and sample type unless --format/--subtype say otherwise.\n"
     "  --block N           block size in samples (default 512)\n"
     "  --format NAME       wav, flac, aiff, ogg, caf or w64\n"
     "  --subtype NAME      pcm16, pcm24, pcm32, float, double or vorbis\n"
     "  --key FILE          drive the gain from FILE's level (sidechain)\n"
     "  --plot FILE.svg     draw input level, output level and gain change\n"
     "  --quiet             print nothing but errors\n"},
    {"curve",
     "usage: sorvex curve -o FILE.svg [options]\n"
     "Feeds the plug-in steady levels from -60 to 0 dBFS and draws what comes out.\n"},
    {"info", "usage: sorvex info [--plugin PATH]\nShows the plug-in's record, parameters and programs.\n"},
    {"demo",
     "usage: sorvex demo [DIR] [--plugin PATH]\n"
     "Synthesizes a short demo, compresses it, and writes demo-in.wav, demo-out.wav\n"
     "and demo.svg into DIR.\n"},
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
  std::string pluginPath;
  int32_t block = 512;
  std::string format, subtype, keyPath, plotPath, curvePath;
  bool quiet = false;
};

float converted(const std::string& option, const units::Conversion& conversion) {
  if (!conversion.value) throw UsageError(option + " is out of range: the plug-in takes " + conversion.range);
  return *conversion.value;
}

Options parse(const std::vector<std::string>& args) {
  Options options;
  auto& values = options.settings.values;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto next = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    auto number = [&] { return parseNumber(arg, next()); };
    if (arg == "--threshold") values.emplace_back(0, converted(arg, units::thresholdFromDecibels(number())));
    else if (arg == "--ratio") values.emplace_back(1, converted(arg, units::compressionFromRatio(number())));
    else if (arg == "--expand") values.emplace_back(1, converted(arg, units::expansionFromRatio(number())));
    else if (arg == "--limit") values.emplace_back(1, units::kLimit);
    else if (arg == "--gate") values.emplace_back(1, units::kGate);
    else if (arg == "--output") values.emplace_back(2, converted(arg, units::outputFromDecibels(number())));
    else if (arg == "--attack") values.emplace_back(3, converted(arg, units::attackFromMilliseconds(number())));
    else if (arg == "--release") values.emplace_back(4, converted(arg, units::releaseFromMilliseconds(number())));
    else if (arg == "--set") {
      const std::string& assignment = next();
      const auto equals = assignment.find('=');
      if (equals == std::string::npos) throw UsageError("--set needs INDEX=VALUE, not '" + assignment + "'");
      const int32_t index = parseInteger("--set", assignment.substr(0, equals), 0, 1 << 20);
      const double value = parseNumber("--set", assignment.substr(equals + 1));
      if (value < 0.0 || value > 1.0) throw UsageError("--set value is out of range: parameters take 0 to 1");
      values.emplace_back(index, static_cast<float>(value));
    } else if (arg == "--program") options.settings.program = parseInteger(arg, next(), 0, 1 << 20);
    else if (arg == "--plugin") options.pluginPath = next();
    else if (arg == "--block") options.block = parseInteger(arg, next(), 1, 1 << 20);
    else if (arg == "--format") options.format = next();
    else if (arg == "--subtype") options.subtype = next();
    else if (arg == "--key") options.keyPath = next();
    else if (arg == "--plot") options.plotPath = next();
    else if (arg == "-o") options.curvePath = next();
    else if (arg == "--quiet") options.quiet = true;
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

// An instance set up as a host sets it up: rate, block size, settings, resumed.
std::unique_ptr<PluginInstance> prepare(PluginLibrary& library, const Settings& settings, float sampleRate,
                                        int32_t block) {
  auto instance = library.instantiate();
  instance->setSampleRate(sampleRate);
  instance->setBlockSize(block);
  if (settings.program && *settings.program >= instance->numPrograms())
    throw UsageError("--program is out of range: the plug-in has programs 0 to " +
                     std::to_string(instance->numPrograms() - 1));
  for (const auto& [index, value] : settings.values)
    if (index >= instance->numParams())
      throw UsageError("--set index is out of range: the plug-in has parameters 0 to " +
                       std::to_string(instance->numParams() - 1));
  settings.applyTo(*instance);
  instance->resume();
  return instance;
}

void printParameters(PluginInstance& instance) {
  for (int32_t i = 0; i < instance.numParams(); ++i)
    std::printf("  %-10s %-10s %-6s (%.4f)\n", instance.parameterName(i).c_str(), instance.parameterDisplay(i).c_str(),
                instance.parameterLabel(i).c_str(), static_cast<double>(instance.parameter(i)));
}

void printSummary(const Summary& s, double renderSeconds) {
  std::printf("duration             %.2f s\n", s.seconds);
  std::printf("input                peak %6.1f dBFS   RMS %6.1f dBFS\n", s.inputPeakDb, s.inputRmsDb);
  std::printf("output               peak %6.1f dBFS   RMS %6.1f dBFS\n", s.outputPeakDb, s.outputRmsDb);
  std::printf("largest gain change  %+.1f dB\n", s.largestGainChangeDb);
  if (renderSeconds > 0) std::printf("speed                %.0fx real time\n", s.seconds / renderSeconds);
}

// Progress on a terminal for files longer than a second, at most ten
// updates a second; the line is cleared when the render ends.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled(enabled && isatty(STDERR_FILENO)) {}
  ~Progress() {
    if (enabled) std::fprintf(stderr, "\r               \r");
  }
  void operator()(double fraction) {
    if (!enabled) return;
    const auto now = Clock::now();
    if (now - last < std::chrono::milliseconds(100) && fraction < 1.0) return;
    last = now;
    std::fprintf(stderr, "\rrendering %3.0f%%", fraction * 100.0);
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled;
  Clock::time_point last{};
};

struct RenderResult {
  StereoAudio output;
  LevelTrack track;
  double renderSeconds;
};

RenderResult renderWith(PluginLibrary& library, const Options& options, const StereoAudio& input,
                        const StereoAudio* key) {
  auto instance = prepare(library, options.settings, static_cast<float>(input.sampleRate), options.block);
  std::unique_ptr<PluginInstance> sender;
  if (key) {
    instance->setParameter(kTriggerParameter, kReceiveOnA);
    sender = prepare(library, Settings{}, static_cast<float>(input.sampleRate), options.block);
    sender->setParameter(kTriggerParameter, kSendOnA);
  }
  if (!options.quiet) {
    std::printf("plug-in %s\n", library.path().c_str());
    printParameters(*instance);
  }
  StereoAudio output = silentLike(input);
  Progress progress(!options.quiet && input.seconds() > 1.0);
  const auto started = std::chrono::steady_clock::now();
  render(*instance, input, output, options.block, sender.get(), key, std::ref(progress));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  LevelTrack track = trackLevels(input, output);
  return {std::move(output), std::move(track), seconds};
}

void writePlot(const std::string& path, const LevelTrack& track, const std::string& title) {
  AtomicFile::writeText(path, levelPlot(track, title));
}

int renderCommand(const Options& options) {
  expectPositional(options, 2, 2, "render");
  const std::string& inPath = options.positional[0];
  const std::string& outPath = options.positional[1];
  StereoAudio input = readAudio(inPath);
  std::optional<StereoAudio> key;
  if (!options.keyPath.empty()) {
    key = readAudio(options.keyPath);
    if (key->sampleRate != input.sampleRate)
      throw FileError("the key " + options.keyPath + " runs at " + std::to_string(key->sampleRate) + " Hz and " +
                      inPath + " at " + std::to_string(input.sampleRate) + " Hz; they must match");
  }
  try {
    input.format = chooseFormat(input.format, options.format, options.subtype, input.channels, input.sampleRate);
  } catch (const FileError& error) {
    throw UsageError(error.what());
  }

  PluginLibrary library(pluginPath(options));
  RenderResult result = renderWith(library, options, input, key ? &*key : nullptr);
  const size_t clipped = writeAudio(outPath, result.output);
  if (!options.plotPath.empty()) writePlot(options.plotPath, result.track, inPath);
  if (!options.quiet) {
    printSummary(summarize(input, result.output, result.track), result.renderSeconds);
    std::printf("wrote %s\n", outPath.c_str());
  }
  if (clipped > 0)
    std::fprintf(stderr, "sorvex: %zu samples were clipped at full scale in %s (use --subtype float to keep them)\n",
                 clipped, outPath.c_str());
  return kSuccess;
}

int curveCommand(const Options& options) {
  expectPositional(options, 0, 0, "curve");
  if (options.curvePath.empty()) throw UsageError("curve needs -o FILE.svg");
  PluginLibrary library(pluginPath(options));
  constexpr float kRate = 44100.0f;
  constexpr int32_t kBlock = 512;
  std::vector<CurvePoint> points;
  std::vector<float> in(kBlock), out(kBlock);
  for (int dB = -60; dB <= 0; ++dB) {
    auto instance = prepare(library, options.settings, kRate, kBlock);
    const auto level = static_cast<float>(std::pow(10.0, dB / 20.0));
    std::fill(in.begin(), in.end(), level);
    // Steady input until the output settles (at most a minute of audio).
    float previous = -1.0f;
    for (int block = 0; block < 60 * 44100 / kBlock; ++block) {
      instance->processStereo(in.data(), in.data(), out.data(), out.data(), kBlock);
      if (std::fabs(out.back() - previous) <= 1e-7f * level && block > 8) break;
      previous = out.back();
    }
    points.push_back({static_cast<double>(dB), toDecibels(std::fabs(out.back()))});
  }
  AtomicFile::writeText(options.curvePath, curvePlot(points, "Static curve"));
  if (!options.quiet) {
    std::printf("input dBFS  output dBFS\n");
    for (const CurvePoint& point : points)
      if (static_cast<int>(point.inputDb) % 6 == 0) std::printf("%10.0f  %11.1f\n", point.inputDb, point.outputDb);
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
  printParameters(*instance);
  std::printf("programs    %d\n", r.numPrograms);
  const int32_t current = instance->program();
  for (int32_t p = 0; p < r.numPrograms; ++p) {
    instance->setProgram(p);
    std::printf("  %2d %s\n", p, instance->programName().c_str());
  }
  instance->setProgram(current);
  return kSuccess;
}

int demoCommand(Options options) {
  expectPositional(options, 0, 1, "demo");
  const std::string directory = options.positional.empty() ? "." : options.positional[0];
  const StereoAudio input = demoMaterial();
  // A compressing setting: -26 dB threshold, 4:1, 2 ms attack, 150 ms release, +5 dB output.
  options.settings.values = {{0, *units::thresholdFromDecibels(-26).value},
                             {1, *units::compressionFromRatio(4).value},
                             {3, *units::attackFromMilliseconds(2).value},
                             {4, *units::releaseFromMilliseconds(150).value},
                             {2, *units::outputFromDecibels(5).value}};
  PluginLibrary library(pluginPath(options));
  RenderResult result = renderWith(library, options, input, nullptr);
  writeAudio(directory + "/demo-in.wav", input);
  writeAudio(directory + "/demo-out.wav", result.output);
  writePlot(directory + "/demo.svg", result.track, "Sorvex demo: drums over a chord, then a quiet passage");
  printSummary(summarize(input, result.output, result.track), result.renderSeconds);
  std::printf("wrote %s/demo-in.wav, %s/demo-out.wav and %s/demo.svg\n", directory.c_str(), directory.c_str(),
              directory.c_str());
  return kSuccess;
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

  const std::map<std::string, std::function<int(const Options&)>> commands = {
      {"render", renderCommand}, {"curve", curveCommand}, {"info", infoCommand}, {"demo", demoCommand}};
  const auto found = commands.find(command);
  if (found == commands.end()) throw UsageError("unknown command " + command + " (see sorvex help)");
  return found->second(parse(args));
}

}  // namespace

int main(int argc, char** argv) {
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
