// sorvex: renders audio files through the plug-in, as a small offline host.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/audio_file.h"
#include "cli/batch.h"
#include "cli/demo.h"
#include "cli/option_table.h"
#include "cli/options.h"
#include "cli/paths.h"
#include "cli/plot.h"
#include "cli/plugin_host.h"
#include "cli/render.h"
#include "cli/render_file.h"
#include "cli/report.h"
#include "engine/controls/presets.h"
#include "engine/static_curve.h"
#include "engine/classic/units.h"

namespace {

using namespace cli;

// Output is the same for every block size; beyond this a block only costs memory.
constexpr long kLargestBlock = 65536;

// Exit codes.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;  // a file, the plug-in or the system failed
constexpr int kUsage = 2;    // the command line asks for something invalid

const char* const kOverview =
    "usage: sorvex COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  render IN OUT [options]   process an audio file through the plug-in (- for a pipe)\n"
    "  render IN... -o DIR       process files and folders into DIR, several at once\n"
    "  analyze FILE...           show peak, RMS, loudness and true peak of files\n"
    "  curve -o FILE [options]   draw the static curve (FILE.svg or FILE.png)\n"
    "  info [--plugin PATH]      show the plug-in's record, parameters and programs\n"
    "  controls [--json]         show Sorvex's controls: ranges, defaults, units, values\n"
    "  demo [DIR]                render the built-in demo into DIR (default: .)\n"
    "  help [COMMAND]            show help\n"
    "  --version                 show the version\n"
    "\n"
    "Options take their value as --option VALUE or --option=VALUE; -- ends them.\n"
    "exit codes: 0 success, 1 a file, the plug-in or the system failed, 2 invalid command line\n";

// Each command's usage and what it does; its options come from the table.
struct CommandHelp {
  const char* name;
  const char* text;
};

const CommandHelp kCommands[] = {
    {"render",
     "usage: sorvex render IN OUT [options]\n"
     "       sorvex render IN... -o DIR [options]\n"
     "Processes IN (any format libsndfile reads; mono or stereo; - for standard\n"
     "input) block by block into OUT (- for standard output). OUT's format follows\n"
     "its extension (WAV for standard output) unless --format names it; its sample\n"
     "type is IN's, or the nearest the format takes, unless --subtype names it.\n"
     "Title, artist, comment and the other text fields go along where both formats\n"
     "hold them.\n"
     "With -o DIR, a file that fails is reported and the others go on; the exit\n"
     "code is then 1.\n"},
    {"analyze",
     "usage: sorvex analyze FILE|DIR... [-r] [--json] [--jobs N] [--raw-rate HZ --raw-channels N --raw-encoding TYPE]\n"
     "Shows the duration, sample peak, RMS, integrated loudness (LUFS), loudness\n"
     "range (LU) and true peak (dBTP, EBU R 128 through libebur128) of each file,\n"
     "or of each audio file in a folder (-r: and in its subfolders), without\n"
     "processing it.\n"},
    {"curve",
     "usage: sorvex curve -o FILE [options]\n"
     "Draws the static curve (output level against input level) as FILE.svg or\n"
     "FILE.png: Sorvex's as its LV2 edition shows it, threshold marked and the\n"
     "region where its gain steps coarsely shaded; another plug-in's measured\n"
     "with steady levels from -60 to 0 dBFS. Knee, range and mix shape it as they\n"
     "shape the sound. A FILE that exists is replaced only with --overwrite.\n"},
    {"info", "usage: sorvex info [--plugin PATH]\nShows the plug-in's record, parameters and programs.\n"},
    {"controls",
     "usage: sorvex controls [--json]\n"
     "Shows the controls of Sorvex's LV2 edition (and of every edition but the VST\n"
     "one): symbol, name, range, default and unit, and the named values.\n"},
    {"demo",
     "usage: sorvex demo [DIR] [options]\n"
     "Synthesizes a short demo, compresses it (-26 dB, 4:1, 2 ms, 150 ms, +5 dB,\n"
     "then the settings given), and writes demo-in.wav, demo-out.wav and demo.svg\n"
     "into DIR, which it creates; files of an earlier demo there are replaced only\n"
     "with --overwrite.\n"},
};

// A decimal number, with the option's unit after it or not ("-20", "-20dB",
// "-20 dB"); hexadecimal and "nan" are not numbers a user means.
double parseNumber(const std::string& option, const std::string& text, const std::string& unit = "") {
  const std::optional<double> value = controls::numberIn(text, unit);
  if (!value || text.find_first_of("xX") != std::string::npos)
    throw UsageError(option + " needs a number" + (unit.empty() ? "" : " (in " + unit + ")") + ", not '" + text + "'");
  return *value;
}

int32_t parseInteger(const std::string& option, const std::string& text, long low, long high) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < low || value > high)
    throw UsageError(option + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not '" + text + "'");
  return static_cast<int32_t>(value);
}

// N, or a ratio written as people write it: N:1 for compression, 1:N for
// expansion.
double parseRatio(const std::string& option, const std::string& text, bool expansion) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return parseNumber(option, text);
  const std::string unity = expansion ? text.substr(0, colon) : text.substr(colon + 1);
  const std::string factor = expansion ? text.substr(colon + 1) : text.substr(0, colon);
  if (unity != "1")
    throw UsageError(option + " needs " + (expansion ? "1:N" : "N:1") + " or N, not '" + text + "'");
  return parseNumber(option, factor);
}

float converted(const std::string& option, const units::Conversion& conversion) {
  if (!conversion.value) throw UsageError(option + " is out of range: the plug-in takes " + conversion.range);
  return *conversion.value;
}

// The precise curve's everyday controls, by option.
std::optional<controls::Id> everydayOption(const std::string& option) {
  const std::pair<const char*, controls::Id> options[] = {
      {"--knee", controls::kKnee},           {"--mix", controls::kMix},     {"--sc-hpf", controls::kHighPass},
      {"--lookahead", controls::kLookahead}, {"--range", controls::kRange}, {"--hold", controls::kHold},
      {"--link", controls::kLink},           {"--detector", controls::kDetector}};
  for (const auto& [name, id] : options)
    if (option == name) return id;
  return std::nullopt;
}

// A control's value as typed (a number, with or without its unit, or one of
// its named values), within its range.
double parseControl(const std::string& option, controls::Id id, const std::string& text) {
  const controls::Control& c = controls::describe(id);
  std::string range = c.scale == controls::Scale::kEnumeration ? "" : std::to_string(static_cast<int>(c.minimum)) + " to " +
                                                                            std::to_string(static_cast<int>(c.maximum)) + (*c.unit ? std::string(" ") + c.unit : "");
  for (size_t i = 0; i < c.pointCount; ++i) range += std::string(range.empty() ? "" : ", ") + c.points[i].label;
  const std::optional<double> value = controls::parse(id, text);
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  // The key's high-pass is off at 0 and starts at 20 Hz: nothing between.
  const bool gap = id == controls::kHighPass && number > 0.0 && number < 20.0;
  const bool outside = end != text.c_str() && (number < c.minimum || number > c.maximum || gap);
  if (gap) range = "0 (off) or 20 to 500 Hz";
  if (!value || outside) throw UsageError(option + " needs " + range + ", not '" + text + "'");
  return *value;
}

// A factory preset by its symbol or name.
size_t presetNamed(const std::string& text) {
  if (const std::optional<size_t> found = presets::named(text)) return *found;
  throw UsageError("--preset needs one of " + presets::symbols() + ", not '" + text + "'");
}

Options parse(const std::vector<std::string>& arguments) {
  // --option=value is --option value (up to a lone --, after which
  // everything is a name).
  std::vector<std::string> args;
  bool ended = false;
  for (const std::string& arg : arguments) {
    ended = ended || arg == "--";
    const auto equals = arg.find('=');
    if (!ended && arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      args.push_back(arg.substr(0, equals));
      args.push_back(arg.substr(equals + 1));
    } else {
      args.push_back(arg);
    }
  }
  Options options;
  auto& values = options.settings.values;
  std::string suffix;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg == "-") {
      options.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') options.given.push_back(arg);
    auto next = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    auto number = [&](const char* unit) { return parseNumber(arg, next(), unit); };
    auto inUnits = [&](int32_t index, float value) {
      values.push_back({index, value, ""});
      options.inUnits = true;
    };
    if (arg == "--threshold") inUnits(kThreshold, converted(arg, units::thresholdFromDecibels(number("dB"))));
    else if (arg == "--ratio") {
      // "1:N" is an expansion, as the Python module and the editions read it.
      const std::string& text = next();
      const bool expansion = text.rfind("1:", 0) == 0 && text != "1:1";
      inUnits(kRatio, converted(arg, expansion ? units::expansionFromRatio(parseRatio(arg, text, true))
                                               : units::compressionFromRatio(parseRatio(arg, text, false))));
    }
    else if (arg == "--expand") inUnits(kRatio, converted(arg, units::expansionFromRatio(parseRatio(arg, next(), true))));
    else if (arg == "--limit") inUnits(kRatio, units::kLimit);
    else if (arg == "--gate") inUnits(kRatio, units::kGate);
    else if (arg == "--output") inUnits(kOutput, converted(arg, units::outputFromDecibels(number("dB"))));
    else if (arg == "--attack") inUnits(kAttack, converted(arg, units::attackFromMilliseconds(number("ms"))));
    else if (arg == "--release") inUnits(kRelease, converted(arg, units::releaseFromMilliseconds(number("ms"))));
    else if (arg == "--trigger") {
      const std::string& name = next();
      const std::optional<int32_t> setting = units::triggerFromName(name);
      if (!setting) throw UsageError("--trigger needs NORMAL, SEND A to SEND F or RECEIVE A to RECEIVE F, not '" + name + "'");
      inUnits(kTrigger, units::triggerValue(*setting));
      options.triggerSet = *setting != 0;
      options.receiving = *setting >= 7 ? std::string(units::triggerName(*setting)) : "";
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
    } else if (const std::optional<controls::Id> control = everydayOption(arg)) {
      options.everyday.push_back({*control, parseControl(arg, *control, next())});
      options.inUnits = true;
    } else if (arg == "--curve") {
      const std::string& name = next();
      if (controls::sameLetters(name, "precise")) options.curve = GainLaw::kPrecise;
      else if (controls::sameLetters(name, "classic")) options.curve = GainLaw::kClassic;
      else throw UsageError("--curve needs precise or classic, not '" + name + "'");
      options.curveSet = true;
    } else if (arg == "--preset") {
      options.preset = presetNamed(next());
      options.inUnits = true;
    } else if (arg == "--program") options.settings.program = parseInteger(arg, next(), 0, 1 << 20);
    else if (arg == "--plugin") options.pluginPath = next();
    else if (arg == "--block") options.block = parseInteger(arg, next(), 1, kLargestBlock);
    else if (arg == "--format") options.format = next();
    else if (arg == "--quality" || arg == "--compression") {
      const double value = number("");
      if (!(value >= 0.0 && value <= 1.0)) throw UsageError(arg + " needs 0 to 1, not '" + args[i] + "'");
      (arg == "--quality" ? options.quality : options.compression) = value;
    }
    else if (arg == "--subtype") options.subtype = next();
    else if (arg == "--dither") {
      const std::string& type = next();
      if (type == "tpdf") options.dither = Dither::kTpdf;
      else if (type == "none") options.dither = Dither::kNone;
      else throw UsageError("--dither needs tpdf or none, not '" + type + "'");
    } else if (arg == "--key") options.keyPath = next();
    else if (arg == "--plot") options.plotPath = next();
    else if (arg == "--envelope") options.envelopePath = next();
    else if (arg == "-o" || arg == "--output-folder") options.outputPath = next();
    else if (arg == "--json") options.json = true;
    else if (arg == "--jobs" || arg == "-j") options.jobs = parseInteger(arg, next(), 1, 256);
    else if (arg == "--recursive" || arg == "-r") options.recursive = true;
    else if (arg == "--name") options.namePattern = next();
    else if (arg == "--suffix") suffix = next();
    else if (arg == "--skip-existing") options.skipExisting = true;
    else if (arg == "--overwrite") options.overwrite = true;
    else if (arg == "--quiet" || arg == "-q") options.quiet = true;
    else if (arg == "--allow-damaged") options.allowDamaged = true;
    else if (arg == "--loudness") {
      options.loudness = number("LUFS");
      if (!(*options.loudness >= -70.0 && *options.loudness <= 0.0))
        throw UsageError("--loudness needs -70 to 0 LUFS, not '" + args[i] + "'");
    } else if (arg == "--true-peak") {
      options.truePeak = number("dBTP");
      if (!(options.truePeak >= -20.0 && options.truePeak <= 0.0))
        throw UsageError("--true-peak needs -20 to 0 dBTP, not '" + args[i] + "'");
    }
    else if (arg == "--raw-rate") options.rawRate = parseInteger(arg, next(), 1, 768000);
    else if (arg == "--raw-channels") options.rawChannels = parseInteger(arg, next(), 1, 2);
    else if (arg == "--raw-encoding") {
      options.rawEncoding = next();
      const std::optional<int> subtype = subtypeNamed(options.rawEncoding);
      const bool lossy = subtype && (*subtype == SF_FORMAT_VORBIS || *subtype == SF_FORMAT_OPUS ||
                                     *subtype == SF_FORMAT_MPEG_LAYER_III);
      if (!subtype || lossy)
        throw UsageError("--raw-encoding needs pcm8, pcmu8, pcm16, pcm24, pcm32, float, double, ulaw or alaw, not '" +
                         options.rawEncoding + "'");
    }
    else if (arg.size() > 1 && arg[0] == '-') throw UsageError("unknown option " + arg);
    else options.positional.push_back(arg);
  }
  if (!suffix.empty()) {
    if (!options.namePattern.empty()) throw UsageError("--name and --suffix say the same thing; give one");
    options.namePattern = "{name}" + suffix + ".{ext}";
  }
  if (options.skipExisting && options.overwrite) throw UsageError("--skip-existing and --overwrite contradict each other");
  if (!options.loudness && std::find(options.given.begin(), options.given.end(), "--true-peak") != options.given.end())
    throw UsageError("--true-peak is the ceiling of --loudness; give --loudness too");
  const int rawGiven = (options.rawRate > 0) + (options.rawChannels > 0) + !options.rawEncoding.empty();
  if (rawGiven != 0 && rawGiven != 3)
    throw UsageError("a RAW input needs --raw-rate, --raw-channels and --raw-encoding together");
  return options;
}

// Each command takes its own options; another's, or two modes of Ratio at
// once, is a usage error rather than something quietly ignored.
void refuseForeignOptions(const std::string& command, const Options& options) {
  std::vector<std::string> modes;
  for (const std::string& given : options.given) {
    if (!takes(commandNamed(command), given))
      throw UsageError(command + " takes no " + given + " (see sorvex help " + command + ")");
    const bool mode = given == "--ratio" || given == "--expand" || given == "--limit" || given == "--gate";
    if (mode && std::find(modes.begin(), modes.end(), given) == modes.end()) modes.push_back(given);
  }
  if (modes.size() > 1) throw UsageError(modes[0] + " and " + modes[1] + " ask for different things of Ratio; give one");
}

void expectPositional(const Options& options, size_t low, size_t high, const std::string& command) {
  if (options.positional.size() < low || options.positional.size() > high)
    throw UsageError("wrong number of arguments for " + command + " (see sorvex help " + command + ")");
}

void printParameters(FILE* out, const std::vector<ParameterText>& texts) {
  for (const ParameterText& text : texts)
    std::fprintf(out, "  %-19s %-10s %-6s (%.4f)\n", text.name.c_str(), text.display.c_str(), text.label.c_str(),
                 static_cast<double>(text.value));
}

std::vector<ParameterText> recordTexts(PluginInstance& instance) {
  std::vector<ParameterText> texts;
  for (int32_t i = 0; i < instance.numParams(); ++i)
    texts.push_back({instance.parameterName(i), instance.parameterDisplay(i), instance.parameterLabel(i),
                     instance.parameter(i)});
  return texts;
}

void printSummary(FILE* out, const FileReport& r) {
  std::fprintf(out, "duration             %.2f s\n", r.seconds);
  std::fprintf(out, "input                peak %6.1f dBFS   RMS %6.1f dBFS\n", r.before.peakDb, r.before.rmsDb);
  std::fprintf(out, "output               peak %6.1f dBFS   RMS %6.1f dBFS\n", r.after.peakDb, r.after.rmsDb);
  std::fprintf(out, "largest gain change  %+.1f dB\n", r.largestGainChangeDb);
  std::fprintf(out, "largest reduction    %.1f dB (the dynamics' own", r.largestReductionDb);
  if (r.outputGainDb) std::fprintf(out, "; Output %+.1f dB", *r.outputGainDb);
  std::fprintf(out, ")\n");
  if (r.loudnessGainDb) {
    std::fprintf(out, "loudness gain        %+.1f dB", *r.loudnessGainDb);
    if (r.after.loudness && r.after.loudness->integratedLufs)
      std::fprintf(out, " (now %.1f LUFS, true peak %.1f dBTP)", *r.after.loudness->integratedLufs,
                   r.after.loudness->truePeakDbtp.value_or(-INFINITY));
    std::fprintf(out, "\n");
  }
  if (r.wallSeconds > 0) std::fprintf(out, "speed                %.0fx real time\n", r.seconds / r.wallSeconds);
}

void warn(const std::string& text) { std::fprintf(stderr, "sorvex: warning: %s\n", text.c_str()); }

// A text about one file of many, named once.
std::string aboutFile(const std::string& path, const std::string& text) {
  return text.find(path) != std::string::npos ? text : path + ": " + text;
}

// Progress on a terminal for runs longer than a second, at most ten updates
// a second; the line is cleared at the end.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled(enabled && isatty(STDERR_FILENO)), started(Clock::now()) {}
  ~Progress() {
    if (shown) std::fprintf(stderr, "\r%60s\r", "");
  }
  // A line of text, when it is time for one.
  bool due() {
    if (!enabled) return false;
    const auto now = Clock::now();
    if (now - started < std::chrono::seconds(1) || now - last < std::chrono::milliseconds(100)) return false;
    last = now;
    shown = true;
    return true;
  }
  void operator()(int64_t frames, const AudioInfo& input) {
    if (!due()) return;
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
  Clock::time_point started, last{};
  bool shown = false;
};

// A file's report when it was not rendered: skipped, or failed with `error`.
FileReport notRendered(const std::string& input, const std::string& output, FileReport::Status status,
                       const std::string& error = "") {
  FileReport report;
  report.input = input;
  report.output = output;
  report.status = status;
  report.error = error;
  return report;
}

// One file to one output, with the texts on the way.
int renderOne(const Options& options, const std::string& in, const std::string& out, const std::string& plot,
              const Settings& settings) {
  // Texts go to standard error when the audio or the plot goes to standard
  // output.
  FILE* info = out == "-" || plot == "-" ? stderr : stdout;
  const bool talk = !options.quiet && !options.json;
  Progress progress(talk);
  RenderHooks hooks;
  hooks.warn = warn;
  if (!options.receiving.empty() && options.keyPath.empty())
    warn("--trigger " + options.receiving +
         " listens for a sender, and a single render has none: its key is silence (--key FILE gives it one)");
  if (talk) {
    hooks.note = [](const std::string& note) { std::fprintf(stderr, "sorvex: note: %s\n", note.c_str()); };
    hooks.ready = [info](Processor& processor) {
      std::fprintf(info, "%s\n", processor.name().c_str());
      printParameters(info, processor.settingsShown());
    };
  }
  hooks.progress = [&progress](int64_t frames, const AudioInfo& input) { progress(frames, input); };
  hooks.measureLoudness = options.json || options.loudness.has_value();
  struct stat existing;
  if (options.skipExisting && out != "-" && stat(out.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (options.json)
      std::fprintf(info, "%s\n", jsonLine(notRendered(in, out, FileReport::Status::kSkipped), false).c_str());
    else if (!options.quiet) std::fprintf(info, "skipped %s: %s exists (--skip-existing)\n", in.c_str(), out.c_str());
    return kSuccess;
  }
  const std::unique_ptr<PluginLibrary> library = hostedPlugin(options);
  FileReport report;
  try {
    report = renderFile(library.get(), options, in, out, plot, settings, hooks);
  } catch (const UsageError&) {
    throw;
  } catch (const std::exception& error) {
    // The file's failure as an object too, as batch and analyze report it.
    if (options.json) std::fprintf(info, "%s\n", jsonLine(notRendered(in, out, FileReport::Status::kFailed, error.what()), false).c_str());
    throw;
  }
  if (talk) {
    printSummary(info, report);
    std::fprintf(info, "wrote %s\n", out == "-" ? "standard output" : out.c_str());
  }
  if (options.json) std::fprintf(info, "%s\n", jsonLine(report, false).c_str());
  return kSuccess;
}

int jobCount(const Options& options) { return options.jobs > 0 ? options.jobs : processorCount(); }

// What `job` reports of a file, or a failed file's report when it throws.
template <typename Job>
FileReport attempt(const std::string& input, const std::string& output, Job job) {
  try {
    return job();
  } catch (const std::exception& error) {
    return notRendered(input, output, FileReport::Status::kFailed, error.what());
  }
}

// Says why a file of many failed, when it did.
bool reportFailure(const FileReport& report) {
  if (report.status != FileReport::Status::kFailed) return false;
  std::fprintf(stderr, "sorvex: %s\n", aboutFile(report.input, report.error).c_str());
  return true;
}

// Files and folders into a folder, several at once; one line of progress for
// the whole batch, one line (or JSON object) for each file, in input order.
int renderBatch(const Options& options) {
  if (options.positional.empty()) throw UsageError("render -o DIR needs at least one input file or folder");
  if (!options.keyPath.empty()) throw UsageError("--key works with one input and one output, not with -o DIR");
  if (!options.plotPath.empty()) throw UsageError("--plot works with one input and one output, not with -o DIR");
  if (!options.envelopePath.empty())
    throw UsageError("--envelope works with one input and one output, not with -o DIR");
  if (options.triggerSet)
    throw UsageError("--trigger SEND and RECEIVE connect instances of one render; a batch runs files apart");
  struct stat folder;
  if (stat(options.outputPath.c_str(), &folder) == 0 && !S_ISDIR(folder.st_mode))
    throw UsageError(options.outputPath + " is not a folder; -o names the folder a batch writes into");
  // The extension an explicit --format gives the outputs.
  std::string extension;
  if (!options.format.empty()) {
    std::string ignored;
    try {
      chooseFormat("-", SF_FORMAT_WAV | SF_FORMAT_FLOAT, options.format, "", 2, 44100, ignored);
    } catch (const FileError& error) {
      throw UsageError(error.what());
    }
    extension = lowercase(options.format);
  }
  const std::vector<BatchItem> items =
      planBatch(options.positional, options.recursive, options.outputPath,
                options.namePattern.empty() ? "{name}.{ext}" : options.namePattern, extension);

  // An output that is its own input is refused, whatever the options.
  for (const BatchItem& item : items)
    if (sameFile(item.output, item.input))
      throw UsageError("the output " + item.output + " is the input " + item.input + "; choose another folder or name");
  // Outputs that exist: refused as a whole unless skipped or replaced.
  std::vector<char> skip(items.size(), 0);
  size_t existing = 0;
  std::string firstExisting;
  for (size_t i = 0; i < items.size(); ++i) {
    struct stat status;
    if (stat(items[i].output.c_str(), &status) != 0) continue;
    if (existing++ == 0) firstExisting = items[i].output;
    skip[i] = options.skipExisting;
  }
  if (existing > 0 && !options.skipExisting && !options.overwrite)
    throw FileError(firstExisting + (existing > 1 ? " and " + std::to_string(existing - 1) + " more outputs" : "") +
                    " exist; --overwrite replaces them, --skip-existing leaves them");
  // Loaded once: the jobs make their instances from it.
  const std::unique_ptr<PluginLibrary> library = hostedPlugin(options);
  makeFolders(options.outputPath);
  for (const BatchItem& item : items) makeFolders(directoryOf(item.output));

  const bool talk = !options.quiet && !options.json;
  std::vector<FileReport> reports(items.size());
  std::atomic<size_t> running{0};
  auto work = [&](size_t i) {
    FileReport& report = reports[i];
    if (skip[i]) {
      report = notRendered(items[i].input, items[i].output, FileReport::Status::kSkipped);
      return;
    }
    ++running;
    RenderHooks hooks;
    hooks.warn = [&items, i](const std::string& text) { warn(aboutFile(items[i].input, text)); };
    hooks.measureLoudness = options.json || options.loudness.has_value();
    report = attempt(items[i].input, items[i].output,
                     [&] { return renderFile(library.get(), options, items[i].input, items[i].output, "", options.settings, hooks); });
    --running;
  };
  size_t done = 0, failed = 0, skipped = 0;
  auto report = [&](size_t i) {
    const FileReport& r = reports[i];
    if (reportFailure(r)) ++failed;
    if (r.status == FileReport::Status::kSkipped) ++skipped;
    if (r.status == FileReport::Status::kDone) ++done;
    if (options.json) {
      std::printf("%s\n", jsonLine(r, false).c_str());
      std::fflush(stdout);
    } else if (talk && r.status != FileReport::Status::kFailed) {
      std::printf("%s %s -> %s\n", r.status == FileReport::Status::kSkipped ? "skipped " : "rendered", r.input.c_str(),
                  r.output.c_str());
    }
  };
  const auto started = std::chrono::steady_clock::now();
  Progress progress(talk);
  auto tick = [&] {
    if (progress.due())
      std::fprintf(stderr, "\r%zu of %zu files done, %zu running", done + skipped + failed, items.size(), running.load());
  };
  runJobs(items.size(), jobCount(options), work, report, tick);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (talk)
    std::printf("%zu rendered, %zu skipped, %zu failed, in %.1f s with %d jobs\n", done, skipped, failed, wall,
                jobCount(options));
  return failed > 0 ? kFailure : kSuccess;
}

int renderCommand(const Options& options) {
  if (!options.outputPath.empty()) return renderBatch(options);
  expectPositional(options, 2, 2, "render");
  return renderOne(options, options.positional[0], options.positional[1], options.plotPath, options.settings);
}

int analyzeCommand(const Options& options) {
  if (options.positional.empty()) throw UsageError("analyze needs at least one file or folder");
  const std::vector<std::string> files = audioFilesAmong(options.positional, options.recursive);
  std::vector<FileReport> reports(files.size());
  size_t failed = 0;
  auto work = [&](size_t i) {
    RenderHooks hooks;
    hooks.warn = [&files, i](const std::string& text) { warn(aboutFile(files[i], text)); };
    reports[i] = attempt(files[i], "", [&] { return analyzeFile(files[i], options.allowDamaged, rawFormatOf(options), hooks); });
  };
  auto report = [&](size_t i) {
    const FileReport& r = reports[i];
    if (reportFailure(r)) ++failed;
    if (options.json)
      std::printf("%s\n", jsonLine(r, true).c_str());
    else if (r.status != FileReport::Status::kFailed)
      printAnalysis(stdout, r);
    std::fflush(stdout);
  };
  runJobs(files.size(), jobCount(options), work, report, [] {});
  return failed > 0 ? kFailure : kSuccess;
}

// Another plug-in's curve, measured: steady levels from -60 to 0 dBFS, each
// until the output settles (at most a minute of audio).
std::vector<std::pair<double, double>> measuredCurve(PluginLibrary* library, const Options& options) {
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
  if (options.outputPath.empty()) throw UsageError("curve needs -o FILE.svg or -o FILE.png");
  const PictureFormat format = pictureFormat("curve", options.outputPath);
  if (!options.overwrite) refuseExisting(options.outputPath);
  if (format == PictureFormat::kPng) refuseTerminal(options.outputPath, "a PNG picture");
  const std::unique_ptr<PluginLibrary> library = hostedPlugin(options);
  OutputFile output(options.outputPath);
  std::vector<std::pair<double, double>> measured;
  std::optional<display::Scene> curve = prepare(library.get(), options, options.settings, 44100.0f, true)->curve();
  display::Scene scene;
  if (curve) {
    scene = *curve;
  } else {
    measured = measuredCurve(library.get(), options);
    scene.outputDb = [&measured](double inputDb) {
      if (!(inputDb >= measured.front().first && inputDb <= measured.back().first)) return double{NAN};
      const size_t i = std::min(static_cast<size_t>(inputDb - measured.front().first), measured.size() - 2);
      const double t = inputDb - measured[i].first;
      return measured[i].second + t * (measured[i + 1].second - measured[i].second);
    };
  }
  output.writeAll(curvePicture(scene, "Static curve", format));
  if (!options.quiet) {
    // Standard error when the picture goes to standard output.
    FILE* info = options.outputPath == "-" ? stderr : stdout;
    std::fprintf(info, "input dBFS  output dBFS\n");
    for (int dB = -60; dB <= 0; dB += 6) std::fprintf(info, "%10d  %11.1f\n", dB, scene.outputDb(dB));
    std::fprintf(info, "wrote %s\n", options.outputPath == "-" ? "standard output" : options.outputPath.c_str());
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
  printParameters(stdout, recordTexts(*instance));
  std::printf("programs    %d\n", r.numPrograms);
  const int32_t current = instance->program();
  for (int32_t p = 0; p < r.numPrograms; ++p) {
    instance->setProgram(p);
    std::printf("  %2d %s\n", p, instance->programName().c_str());
  }
  instance->setProgram(current);
  return kSuccess;
}

int controlsCommand(const Options& options) {
  expectPositional(options, 0, 0, "controls");
  std::printf("%s", controlsTable(options.json).c_str());
  return kSuccess;
}

int demoCommand(const Options& options) {
  expectPositional(options, 0, 1, "demo");
  const std::string directory = options.positional.empty() ? "." : options.positional[0];
  makeFolders(directory);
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
  const std::filesystem::path folder(directory);
  const std::string in = (folder / "demo-in.wav").string(), out = (folder / "demo-out.wav").string(),
                    plot = (folder / "demo.svg").string();
  if (!options.overwrite)
    for (const std::string& path : {in, out, plot}) refuseExisting(path);
  demo.overwrite = true;  // checked above, with the material's own file
  writeDemoMaterial(in);
  return renderOne(demo, in, out, plot, settings);
}

// A command's help: what it does, then its options from the table.
std::string helpOf(const CommandHelp& command) {
  return std::string(command.text) + "\n" + optionsHelp(commandNamed(command.name));
}

// `sorvex --help`: everything, as the manual page shows it.
void printHelp(const CommandHelp* only) {
  if (only) {
    std::printf("%s", helpOf(*only).c_str());
    return;
  }
  std::printf("%s", kOverview);
  for (const CommandHelp& command : kCommands) std::printf("\n%s", helpOf(command).c_str());
}

int helpCommand(const std::vector<std::string>& args) {
  if (args.empty()) {
    printHelp(nullptr);
    return kSuccess;
  }
  for (const CommandHelp& command : kCommands)
    if (args[0] == command.name) {
      printHelp(&command);
      return kSuccess;
    }
  throw UsageError("no command " + args[0]);
}

// Help and the version, printed for a reader that may stop early
// (`sorvex --help | head -1`): a closed pipe then is no failure.
bool informational = false;

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kOverview, stderr);
    return kUsage;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  informational = command == "help" || command == "--help" || command == "-h" || command == "--version" ||
                  command == "version" || command == "--bash-completion";
  if (command == "help" || command == "--help" || command == "-h") return helpCommand(args);
  for (const std::string& arg : args)
    if (arg == "--help" || arg == "-h") return informational = true, helpCommand({command});
  if (command == "--bash-completion") {
    std::printf("%s", bashCompletion().c_str());
    return kSuccess;
  }
  if (command == "--version" || command == "version") {
    std::printf("sorvex %s\n", SORVEX_VERSION);
    return kSuccess;
  }

  const std::map<std::string, std::function<int(const Options&)>> commands = {
      {"render", renderCommand}, {"analyze", analyzeCommand}, {"curve", curveCommand},
      {"info", infoCommand},     {"demo", demoCommand},   {"controls", controlsCommand}};
  const auto found = commands.find(command);
  if (found == commands.end()) throw UsageError("unknown command " + command + " (see sorvex help)");
  const Options options = parse(args);
  refuseForeignOptions(command, options);
  return found->second(options);
}

}  // namespace

// What was printed must have arrived: a full disk or a closed pipe is a
// failure with its reason.
int checkedStandardOutput(int code) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return code;
  const int error = errno ? errno : EIO;
  if (informational && error == EPIPE) return code;
  std::fprintf(stderr, "sorvex: cannot write standard output: %s\n", reason(error).c_str());
  return kFailure;
}

int main(int argc, char** argv) {
  processUmask();
  removeTemporariesOnSignals();
  // A reader that goes away (`| head`) fails the write with its reason,
  // rather than ending the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return checkedStandardOutput(run(argc, argv));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "sorvex: %s\n", error.what());
    return kUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sorvex: %s\n", error.what());
    return kFailure;
  }
}
