/*
 * Turns the tool's argument list into an Options value. parse builds a CLI11 parser from the
 * allOptions table, joins each long option to its value so that values starting with a dash
 * survive, and records the option names as the user wrote them. It then replays the options in the
 * order the parser met them through apply, which checks each value and converts it into Options;
 * settings are kept in that order. Last, it checks the rules that span several options.
 * refuseForeignOptions then holds those names against one command's own options.
 */
#include "cli/options/parse.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/audio/audio_file.h"
#include "cli/options/option_table.h"
#include "engine/classic/units.h"
#include "engine/controls/controls.h"
#include "engine/controls/presets.h"

namespace cli {
namespace {

// Output is the same for every block size; beyond this a block only costs memory.
constexpr long kLargestBlock = 65536;

// A decimal number, with the option's unit after it or not ("-20", "-20dB",
// "-20 dB"); hexadecimal and "nan" are not numbers a user means.
double parseNumber(const std::string& option, const std::string& text, const std::string& unit = "") {
  const std::optional<double> value = controls::numberIn(text, unit);
  // Hexadecimal is refused here even when controls::numberIn would read it, so "0x10" never
  // becomes a level.
  if (!value || text.find_first_of("xX") != std::string::npos)
    throw UsageError(option + " needs a number" + (unit.empty() ? "" : " (in " + unit + ")") + ", not '" + text + "'");
  return *value;
}

int32_t parseInteger(const std::string& option, const std::string& text, long low, long high) {
  char* end = nullptr;
  // Base 10 only; strtol clamps an overflowing value to LONG_MAX, which the range test then
  // refuses.
  const long value = std::strtol(text.c_str(), &end, 10);
  // Refuses empty text, trailing characters ("12ms") and values outside low..high; "--block 0"
  // fails because the low end is 1.
  if (text.empty() || *end != '\0' || value < low || value > high)
    throw UsageError(option + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not '" + text + "'");
  return static_cast<int32_t>(value);
}

// N, or a ratio written as people write it: N:1 for compression, 1:N for
// expansion.
double parseRatio(const std::string& option, const std::string& text, bool expansion) {
  // Without a colon the text is a plain factor, so "4" and "4:1" both give 4.
  const auto colon = text.find(':');
  if (colon == std::string::npos) return parseNumber(option, text);
  // For compression the unity side is after the colon ("4:1"), for expansion before it ("1:4");
  // "2:1" given as an expansion fails because its unity side is "2".
  const std::string unity = expansion ? text.substr(0, colon) : text.substr(colon + 1);
  const std::string factor = expansion ? text.substr(colon + 1) : text.substr(0, colon);
  if (unity != "1")
    throw UsageError(option + " needs " + (expansion ? "1:N" : "N:1") + " or N, not '" + text + "'");
  return parseNumber(option, factor);
}

float converted(const std::string& option, const units::Conversion& conversion) {
  // An empty value means the number fell outside what the plug-in can hold; the message quotes the
  // range the conversion reports.
  if (!conversion.value) throw UsageError(option + " is out of range: the plug-in takes " + conversion.range);
  return *conversion.value;
}

// The precise curve's everyday controls, by option.
std::optional<controls::Id> everydayOption(const std::string& option) {
  const std::pair<const char*, controls::Id> options[] = {
      {"--knee", controls::kKnee},           {"--mix", controls::kMix},     {"--sc-hpf", controls::kHighPass},
      {"--lookahead", controls::kLookahead}, {"--range", controls::kRange}, {"--hold", controls::kHold},
      {"--link", controls::kLink},           {"--detector", controls::kDetector}};
  // Linear search; any other option gives nullopt, so apply falls through to its later branches.
  for (const auto& [name, id] : options)
    if (option == name) return id;
  return std::nullopt;
}

// A control's value as typed (a number, with or without its unit, or one of
// its named values), within its range.
double parseControl(const std::string& option, controls::Id id, const std::string& text) {
  const controls::Control& c = controls::describe(id);
  // Enumerations list only their named points; other controls show minimum to maximum, cut to
  // whole numbers, plus the unit when it has one.
  std::string range = c.scale == controls::Scale::kEnumeration ? "" : std::to_string(static_cast<int>(c.minimum)) + " to " +
                                                                            std::to_string(static_cast<int>(c.maximum)) + (*c.unit ? std::string(" ") + c.unit : "");
  for (size_t i = 0; i < c.pointCount; ++i) range += std::string(range.empty() ? "" : ", ") + c.points[i].label;
  const std::optional<double> value = controls::parse(id, text);
  char* end = nullptr;
  // The text is also read as a plain number, so a number that controls::parse accepts is still
  // refused when it lies outside the control's range.
  const double number = std::strtod(text.c_str(), &end);
  // The key's high-pass is off at 0 and starts at 20 Hz: nothing between.
  const bool gap = id == controls::kHighPass && number > 0.0 && number < 20.0;
  // Only text that begins with a number can be outside; a named value leaves end at the start.
  // Example: "--sc-hpf 10" is in the gap and gets the 0-or-20-to-500 message.
  const bool outside = end != text.c_str() && (number < c.minimum || number > c.maximum || gap);
  if (gap) range = "0 (off) or 20 to 500 Hz";
  if (!value || outside) throw UsageError(option + " needs " + range + ", not '" + text + "'");
  return *value;
}

// A factory preset by its symbol or name.
size_t presetNamed(const std::string& text) {
  // A name that matches no preset falls through to the error, which lists every symbol.
  if (const std::optional<size_t> found = presets::named(text)) return *found;
  throw UsageError("--preset needs one of " + presets::symbols() + ", not '" + text + "'");
}

// One option as given (`arg`, with its value when it takes one) into the
// options, in the order given: the settings apply in that order.
void apply(const std::string& arg, const std::string& value, Options& options, std::string& suffix) {
  // Settings are appended in the order the user gave them, so when a later one touches the same
  // setting it comes after the earlier.
  auto& values = options.settings.values;
  // For flags the value is empty; only branches that take a value call next.
  auto next = [&]() -> const std::string& { return value; };
  auto number = [&](const char* unit) { return parseNumber(arg, value, unit); };
  auto inUnits = [&](int32_t index, float setting) {
    values.push_back({index, setting, ""});
    options.inUnits = true;
  };
  if (arg == "--threshold") inUnits(kThreshold, converted(arg, units::thresholdFromDecibels(number("dB"))));
  else if (arg == "--ratio") {
    // "1:N" is an expansion, as the Python module and the editions read it.
    const std::string& text = next();
    // Only a leading "1:" means expansion; "1:1" goes to the compression path and reads as factor
    // 1.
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
    // The name is read by units::triggerFromName; anything it does not know is refused with the
    // full list.
    const std::optional<int32_t> setting = units::triggerFromName(name);
    if (!setting) throw UsageError("--trigger needs NORMAL, SEND A to SEND F or RECEIVE A to RECEIVE F, not '" + name + "'");
    inUnits(kTrigger, units::triggerValue(*setting));
    // Setting 0 counts as not set; only from 7 up is a channel name kept in receiving, and every
    // other setting clears it.
    options.triggerSet = *setting != 0;
    options.receiving = *setting >= 7 ? std::string(units::triggerName(*setting)) : "";
  } else if (arg == "--set") {
    const std::string& assignment = next();
    // The last '=' splits the text, so "a=b=0.5" names parameter "a=b"; equals at 0 refuses
    // "=0.5".
    const auto equals = assignment.rfind('=');
    if (equals == std::string::npos || equals == 0)
      throw UsageError("--set needs PARAMETER=VALUE, not '" + assignment + "'");
    const std::string parameter = assignment.substr(0, equals);
    const double normalized = parseNumber("--set", assignment.substr(equals + 1));
    if (normalized < 0.0 || normalized > 1.0) throw UsageError("--set value is out of range: parameters take 0 to 1");
    // An all-digit parameter is an index (0 to 2^20); any other is kept by name with index 0.
    const bool byIndex = parameter.find_first_not_of("0123456789") == std::string::npos;
    if (byIndex)
      values.push_back({parseInteger("--set", parameter, 0, 1 << 20), static_cast<float>(normalized), ""});
    else
      values.push_back({0, static_cast<float>(normalized), parameter});
  } else if (const std::optional<controls::Id> control = everydayOption(arg)) {
    options.everyday.push_back({*control, parseControl(arg, *control, next())});
    options.inUnits = true;
  } else if (arg == "--curve") {
    const std::string& name = next();
    // Compared through controls::sameLetters, not by plain equality.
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
    const double share = number("");
    // Written as a negation so that NaN is refused too.
    if (!(share >= 0.0 && share <= 1.0)) throw UsageError(arg + " needs 0 to 1, not '" + value + "'");
    (arg == "--quality" ? options.quality : options.compression) = share;
  }
  else if (arg == "--subtype") options.subtype = next();
  else if (arg == "--dither") {
    const std::string& type = next();
    // Only tpdf and none can be named; kAuto is reached only by giving no --dither.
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
    // The negated test also refuses NaN; accepted range -70 to 0 LUFS.
    if (!(*options.loudness >= -70.0 && *options.loudness <= 0.0))
      throw UsageError("--loudness needs -70 to 0 LUFS, not '" + value + "'");
  } else if (arg == "--true-peak") {
    options.truePeak = number("dBTP");
    // Accepted range -20 to 0 dBTP; the default -1.0 applies when --true-peak is absent.
    if (!(options.truePeak >= -20.0 && options.truePeak <= 0.0))
      throw UsageError("--true-peak needs -20 to 0 dBTP, not '" + value + "'");
  }
  else if (arg == "--raw-rate") options.rawRate = parseInteger(arg, next(), 1, 768000);
  else if (arg == "--raw-channels") options.rawChannels = parseInteger(arg, next(), 1, 2);
  else if (arg == "--raw-encoding") {
    options.rawEncoding = next();
    const std::optional<int> subtype = subtypeNamed(options.rawEncoding);
    // An encoding that subtypeNamed knows is still refused when it is Vorbis, Opus or MP3.
    const bool lossy = subtype && (*subtype == SF_FORMAT_VORBIS || *subtype == SF_FORMAT_OPUS ||
                                   *subtype == SF_FORMAT_MPEG_LAYER_III);
    if (!subtype || lossy)
      throw UsageError("--raw-encoding needs pcm8, pcmu8, pcm16, pcm24, pcm32, float, double, ulaw or alaw, not '" +
                       options.rawEncoding + "'");
  }
}

// Whether the option of this name (as written, "-o" or "--output") takes a value.
bool takesValue(const std::vector<OptionNames>& table, const std::string& name) {
  // The first alias that matches decides; an unknown name gives false, so joinValues passes it on
  // untouched.
  for (const OptionNames& option : table)
    for (const std::string& alias : option.names)
      if (alias == name) return option.takesValue;
  return false;
}

// A value that begins with a dash ("--output -inf") stays the option's:
// each long option that takes one is joined to it before the parser sees
// them ("--output=-inf"), up to a lone "--".
std::vector<std::string> joinValues(const std::vector<std::string>& arguments,
                                    const std::vector<OptionNames>& table) {
  std::vector<std::string> joined;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--") {
      // Everything from "--" on is copied as it stands, the "--" included.
      joined.insert(joined.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
      break;
    }
    // Arguments already joined ("--output=x"), values, positionals and unknown options are not
    // table names, so they pass through.
    if (!takesValue(table, arg)) {
      joined.push_back(arg);
      continue;
    }
    // A value-taking option as the last argument is refused here, before CLI11 sees it.
    if (i + 1 >= arguments.size()) throw UsageError(arg + " needs a value");
    const std::string& value = arguments[++i];
    // Example: "--output -inf" becomes "--output=-inf"; "-o -" stays two arguments.
    if (arg.rfind("--", 0) == 0) {
      joined.push_back(arg + "=" + value);
    } else {
      joined.push_back(arg);  // a short one's value follows it ("-o -")
      joined.push_back(value);
    }
  }
  return joined;
}

// The options' names as written, in order ("-qr" is -q and -r), as the
// parser meets them: the tool's messages and its check of which command
// takes which use the name the user gave.
std::vector<std::string> writtenNames(const std::vector<std::string>& joined, const std::vector<OptionNames>& table) {
  std::vector<std::string> names;
  for (const std::string& arg : joined) {
    if (arg == "--") break;
    if (arg.rfind("--", 0) == 0) {
      names.push_back(arg.substr(0, arg.find('=')));
    } else if (arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1])) && arg[1] != '.') {
      for (size_t i = 1; i < arg.size(); ++i) {
        names.push_back(std::string("-") + arg[i]);
        // Example: "-qr" gives -q and -r; "-oout" gives -o and stops, since "out" is its value.
        if (takesValue(table, names.back())) break;  // the rest is its value
      }
    }
  }
  return names;
}

}  // namespace

Options parse(const std::vector<std::string>& arguments) {
  const std::vector<OptionNames> table = allOptions();
  // The parser knows every option of the table; which command takes which
  // is checked after (refuseForeignOptions), in the tool's own words.
  CLI::App app;
  // With no arguments, set_help_flag removes CLI11's own help flag.
  app.set_help_flag();  // help is a command of its own
  // Extras are let through so that unknown options get the tool's own message below, not CLI11's.
  app.allow_extras();   // unknown options, reported below
  std::vector<std::pair<CLI::Option*, std::string>> byOption;
  for (const OptionNames& option : table) {
    // An option the table lists again, for other commands, is added once.
    if (app.get_option_no_throw(option.names.front()) != nullptr) continue;
    std::string names;
    for (const std::string& alias : option.names) names += (names.empty() ? "" : ",") + alias;
    // TakeAll keeps every value of a repeated option, so each occurrence can be applied in turn
    // below.
    CLI::Option* added = option.takesValue
                             ? app.add_option(names)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                             : app.add_flag(names);
    // Its name in the tool's messages: its long form.
    std::string longest = option.names.front();
    for (const std::string& alias : option.names)
      if (alias.size() > longest.size()) longest = alias;
    // Used when the written name cannot be matched; for "-o" and "--output-folder" it is
    // "--output-folder".
    byOption.push_back({added, longest});
  }
  std::vector<std::string> positional;
  // Whatever no option claims lands in positional.
  app.add_option("arguments", positional);
  std::vector<std::string> joined = joinValues(arguments, table);
  const std::vector<std::string> written = writtenNames(joined, table);
  // CLI11's vector form of parse reads its arguments from the back.
  std::reverse(joined.begin(), joined.end());  // CLI11 takes them last first
  try {
    app.parse(joined);
  } catch (const CLI::ParseError& error) {
    throw UsageError(error.what());
  }
  for (const std::string& extra : app.remaining())
    if (extra.size() > 1 && extra[0] == '-' && extra != "--")
      throw UsageError("unknown option " + extra.substr(0, extra.find('=')));

  Options options;
  options.positional = positional;
  std::string suffix;
  std::map<const CLI::Option*, size_t> taken;
  size_t next = 0;
  for (const CLI::Option* option : app.parse_order()) {
    // Positionals are skipped before next moves on, because writtenNames lists no positionals.
    if (option->get_name() == "arguments") continue;
    std::string name;
    for (const auto& [added, longName] : byOption)
      if (added == option) name = longName;
    // The name the user wrote replaces the long form only when it belongs to this same option, so
    // messages echo "-o" or "-j" as given.
    if (next < written.size() && option->check_name(written[next])) name = written[next];
    ++next;
    options.given.push_back(name);
    const std::vector<std::string>& results = option->results();
    // The k-th time a value option appears takes its k-th value; flags always use index 0.
    const size_t index = option->get_expected_min() > 0 ? taken[option]++ : 0;
    // A missing result gives apply an empty value, which the flag branches ignore.
    apply(name, index < results.size() ? results[index] : std::string(), options, suffix);
  }
  if (!suffix.empty()) {
    if (!options.namePattern.empty()) throw UsageError("--name and --suffix say the same thing; give one");
    // Example: "--suffix _c" gives "{name}_c.{ext}".
    options.namePattern = "{name}" + suffix + ".{ext}";
  }
  if (options.skipExisting && options.overwrite) throw UsageError("--skip-existing and --overwrite contradict each other");
  // Checked against the names given, since truePeak's default of -1.0 cannot tell whether the
  // option was given.
  if (!options.loudness && std::find(options.given.begin(), options.given.end(), "--true-peak") != options.given.end())
    throw UsageError("--true-peak is the ceiling of --loudness; give --loudness too");
  // Counts which of the three RAW options were given; one or two of them is an error.
  const int rawGiven = (options.rawRate > 0) + (options.rawChannels > 0) + !options.rawEncoding.empty();
  if (rawGiven != 0 && rawGiven != 3)
    throw UsageError("a RAW input needs --raw-rate, --raw-channels and --raw-encoding together");
  return options;
}

void refuseForeignOptions(const std::string& command, const Options& options) {
  std::vector<std::string> modes;
  for (const std::string& given : options.given) {
    // Checks each name as written, so the error repeats the user's own spelling.
    if (!takes(commandNamed(command), given))
      throw UsageError(command + " takes no " + given + " (see sorvex help " + command + ")");
    const bool mode = given == "--ratio" || given == "--expand" || given == "--limit" || given == "--gate";
    // Repeats of the same mode ("--ratio 4 --ratio 2") count once; only two different modes
    // conflict.
    if (mode && std::find(modes.begin(), modes.end(), given) == modes.end()) modes.push_back(given);
  }
  // Only the first two distinct modes, in the order given, are named.
  if (modes.size() > 1) throw UsageError(modes[0] + " and " + modes[1] + " ask for different things of Ratio; give one");
}

}  // namespace cli
