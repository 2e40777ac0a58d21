/*
 * Holds one table of every option: its names, the value it takes, the commands that take it, its
 * help section, its help text and what a shell may offer for its value. Each command is a bit, 1
 * << i for the i-th name of kCommandNames, and each row's mask is tested against these bits, so
 * kRender, kAnalyze and the other masks must follow that order. The table supplies the names the
 * parser knows, the check of whether a command takes an option, each command's option help and the
 * whole Bash completion script, so one new row changes all four.
 */
#include "cli/options/option_table.h"

#include <cstdio>
#include <sstream>

namespace cli {
namespace {

// Rows marked kSettings belong to render, curve and demo alike.
constexpr unsigned kSettings = kRender | kCurve | kDemo;

// What a shell may offer for an option's value: words ('|' between them),
// or files, folders, plug-in libraries; nothing when empty.
constexpr const char* kFiles = "<file>";
// bashCompletion compares these markers with the offer by content, so they must differ from every
// word list an offer holds.
constexpr const char* kFolders = "<folder>";
constexpr const char* kPlugins = "<plugin>";

struct Option {
  // namesOf splits at the commas and trims the spaces before each alias, so '-j, --jobs' gives -j
  // and --jobs.
  const char* names;  // ", " between aliases
  // Non-empty means the option takes a value: allOptions passes that on, optionsHelp prints it
  // after the names, and only such rows get value completion.
  const char* value;  // "" for a flag
  // A mask of command bits; one option may fill several rows with different masks to give each
  // command its own help, as --json and -j, --jobs do.
  unsigned commands;
  // An index into kSections, named by Section.
  int section;
  // The first line goes beside the option's names, each further line on its own line indented 22
  // spaces.
  const char* help;  // '\n' between lines
  // kFiles, kFolders, kPlugins, words separated by '|', or empty for no suggestion.
  const char* offer;
};

// Help prints the sections in this order, each with its heading only where the command has options
// in it; the order must match Section below.
const char* const kSections[] = {
    "settings (applied in this order: --program, then the others as given)",
    "reading and writing",
    ("many files: with -o DIR each IN is a file or a folder of audio files, and the\n"
     "outputs go into DIR (created when missing), keeping subfolders"),
    "options",
};
enum Section { kSettingsSection, kFilesSection, kBatchSection, kOtherSection };

// Within a section, a command's rows print in the order they have here.
const Option kOptions[] = {
    {"--threshold", "DB", kSettings, kSettingsSection, "threshold level, -inf to 0 dB", ""},
    {"--ratio", "N", kSettings, kSettingsSection, "compress N:1 above the threshold (N >= 1; N or N:1),\nor expand 1:N below it as --expand does", ""},
    {"--expand", "N", kSettings, kSettingsSection, "expand 1:N below the threshold (N >= 1; N or 1:N)", ""},
    {"--limit", "", kSettings, kSettingsSection, "limiter", ""},
    {"--gate", "", kSettings, kSettingsSection, "gate", ""},
    {"--attack", "MS", kSettings, kSettingsSection,
     "0 (peak detection, instant) or 0.1 to 50 ms: the time\nthe gain takes to cover 63 % of a change in dB", ""},
    {"--release", "MS", kSettings, kSettingsSection, "10 to 3000 ms, the same way back", ""},
    {"--output", "DB", kSettings, kSettingsSection, "output gain, -inf to +18.06 dB", ""},
    {"--trigger", "NAME", kSettings, kSettingsSection, "NORMAL, SEND A to SEND F, RECEIVE A to RECEIVE F",
     "NORMAL|SEND A|SEND B|SEND C|SEND D|SEND E|SEND F|RECEIVE A|RECEIVE B|RECEIVE C|RECEIVE D|RECEIVE E|RECEIVE F"},
    {"--knee", "DB", kSettings, kSettingsSection, "soft knee width, 0 to 24 dB (precise curve)", ""},
    {"--mix", "PERCENT", kSettings, kSettingsSection, "wet share, 0 to 100 %: parallel compression (precise)", ""},
    {"--sc-hpf", "HZ", kSettings, kSettingsSection, "high-pass on the key, 20 to 500 Hz, or off (precise)", "off"},
    {"--lookahead", "MS", kSettings, kSettingsSection,
     "delay the audio 0 to 10 ms so the gain acts first; the\noutput stays aligned with the input (precise)", ""},
    {"--range", "DB", kSettings, kSettingsSection, "the most expansion takes away, -90 (mute) to 0 dB (precise)", ""},
    {"--hold", "MS", kSettings, kSettingsSection, "wait 0 to 500 ms before releasing (precise)", ""},
    {"--link", "MODE", kSettings, kSettingsSection,
     "linked (one gain, from the louder channel), unlinked,\nor mid/side (the mid and the side each their own gain)",
     "linked|unlinked|mid/side"},
    {"--detector", "KIND", kSettings, kSettingsSection,
     "what the gain follows: rms (peaks at --attack 0), peak,\nor true-peak (between the samples, 4x oversampled);\n"
     "--limit holds its ceiling on peaks whatever this says",
     "rms|peak|true-peak"},
    {"--curve", "LAW", kSettings, kSettingsSection,
     "precise (default): the curve's formula at every level, the\ndetector's times in time at every rate; classic: the "
     "VST\nedition's 200-step table and 1 ms window, bit for bit",
     "precise|classic"},
    {"--set", "P=VALUE", kSettings, kSettingsSection, "a normalized parameter value (0 to 1), P an index or a name", ""},
    {"--preset", "NAME", kRender | kCurve, kSettingsSection,
     "start from a factory preset (vocal-leveling, drum-bus, limiter,\nnoise-gate, or its name); the settings given change it",
     "vocal-leveling|drum-bus|limiter|noise-gate"},
    {"--program", "N", kSettings, kSettingsSection, "select program N first", ""},
    {"--plugin", "PATH", kSettings | kInfo, kSettingsSection,
     "the plug-in library (default: sorvex.so beside this program);\nthe settings in units above are for Sorvex only",
     kPlugins},

    {"--block", "N", kRender | kDemo, kFilesSection, "block size in samples, 1 to 65536 (default 512)", ""},
    {"--format", "NAME", kRender, kFilesSection, "wav, flac, ogg, aiff, caf, w64, rf64, au, ... (libsndfile's)",
     "wav|flac|ogg|opus|mp3|aiff|caf|w64|rf64|au|raw"},
    {"--subtype", "NAME", kRender, kFilesSection, "pcm8, pcm16, pcm24, pcm32, float, double, vorbis, opus, ...",
     "pcm8|pcmu8|pcm16|pcm24|pcm32|float|double|ulaw|alaw|vorbis|opus|mp3"},
    {"--quality", "Q", kRender, kFilesSection, "0 to 1: Ogg Vorbis, Opus or MP3 quality (1 the best)", ""},
    {"--compression", "C", kRender, kFilesSection, "0 to 1: FLAC compression (1 the smallest, the slowest)", ""},
    {"--dither", "TYPE", kRender, kFilesSection,
     "tpdf or none before integer samples (default: tpdf for\n16 bits or fewer, none otherwise)", "tpdf|none"},
    {"--key", "FILE", kRender, kFilesSection, "drive the gain from FILE's level (sidechain)", kFiles},
    {"--plot", "FILE", kRender, kFilesSection,
     "draw input level, output level and gain change, and\nthe curve at the largest reduction (.svg or .png)", kFiles},
    {"--envelope", "FILE", kRender, kFilesSection,
     "the levels as CSV, a line for each 10 ms: time_s, input_dbfs\nand output_dbfs (RMS, the louder channel), gain_db (output\nless input; empty where the input is silent)",
     kFiles},
    {"--json", "", kRender, kFilesSection,
     "print the figures as one JSON object a file (settings,\npeaks, RMS, loudness, loudness range, true peak before\n"
     "and after, largest gain reduction, clipped samples, times)",
     ""},
    {"--json", "", kAnalyze, kOtherSection, "print the figures as one JSON object a file", ""},
    {"-j, --jobs", "N", kAnalyze, kOtherSection, "files measured at once (default: one per processor)", ""},
    {"--json", "", kControls, kOtherSection, "print the controls as JSON", ""},
    {"--loudness", "LUFS", kRender, kFilesSection,
     "after the dynamics, one static gain that brings the file to\nthis integrated loudness (EBU R 128), in a second "
     "pass; no\nlimiting beyond what the settings ask: where the gain would\ntake the true peak past --true-peak, it "
     "stops there, and\nthe tool warns with the loudness reached; the dynamics are\nthe defaults' (2:1) unless set: "
     "--ratio 1 for loudness alone",
     ""},
    {"--true-peak", "DBTP", kRender, kFilesSection, "the ceiling for --loudness (default -1 dBTP)", ""},
    {"--allow-damaged", "", kRender | kAnalyze, kFilesSection,
     "keep the output (or the figures) of an input that ends early\nor is damaged", ""},
    {"--raw-rate", "HZ", kRender | kAnalyze, kFilesSection,
     "read headerless (RAW) input at this rate; with --raw-channels\nand --raw-encoding, as sox's -r -c -e -b", ""},
    {"--raw-channels", "N", kRender | kAnalyze, kFilesSection, "1 or 2: the RAW input's channels", "1|2"},
    {"--raw-encoding", "TYPE", kRender | kAnalyze, kFilesSection,
     "the RAW input's little-endian sample type: pcm8, pcmu8, pcm16,\npcm24, pcm32, float, double, ulaw or alaw",
     "pcm8|pcmu8|pcm16|pcm24|pcm32|float|double|ulaw|alaw"},
    {"-q, --quiet", "", kRender | kAnalyze | kCurve | kDemo, kFilesSection, "print nothing but warnings and errors", ""},
    {"--overwrite", "", kRender | kCurve | kDemo, kFilesSection, "replace outputs that exist (by default they are refused)",
     ""},
    {"--skip-existing", "", kRender, kFilesSection, "leave outputs that exist as they are", ""},

    {"-o, --output-folder", "DIR", kRender, kBatchSection, "the output folder", kFolders},
    {"-r, --recursive", "", kRender | kAnalyze, kBatchSection, "look into the folders' subfolders too", ""},
    {"--name", "PATTERN", kRender, kBatchSection,
     "output names from {name} and {ext} of the input\n(default {name}.{ext}; --format changes {ext})", ""},
    {"--suffix", "TEXT", kRender, kBatchSection, "the same as --name {name}TEXT.{ext}", ""},
    {"-j, --jobs", "N", kRender, kBatchSection, "files processed at once (default: one per processor)", ""},

    {"-o", "FILE", kCurve, kOtherSection, "the picture: .svg or .png, - for standard output", kFiles},
};

std::vector<std::string> namesOf(const Option& option) {
  std::vector<std::string> names;
  std::istringstream list(option.names);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name.substr(name.find_first_not_of(' ')));
  return names;
}

// Splits at '|' only, so a word with a space, such as SEND A, stays one word; an empty offer gives
// no words.
std::vector<std::string> wordsOf(const char* offer) {
  std::vector<std::string> words;
  std::istringstream list(offer);
  for (std::string word; std::getline(list, word, '|');) words.push_back(word);
  return words;
}

const char* const kCommandNames[] = {"render", "analyze", "curve", "info", "controls", "demo"};

}  // namespace

// The bit of a command: render 1, analyze 2, curve 4 and so on; an unknown name gives 0, which
// matches no row, so takes is false and optionsHelp empty for it.
unsigned commandNamed(const std::string& name) {
  for (unsigned i = 0; i < sizeof kCommandNames / sizeof *kCommandNames; ++i)
    if (name == kCommandNames[i]) return 1u << i;
  return 0;
}

// One entry per row, whatever its commands, so a name in several rows appears once for each; the
// flag says whether it takes a value.
std::vector<OptionNames> allOptions() {
  std::vector<OptionNames> all;
  for (const Option& option : kOptions) all.push_back({namesOf(option), *option.value != '\0'});
  return all;
}

// True when any row whose mask holds the command lists the name among its aliases; names are
// compared whole, with no abbreviation.
bool takes(unsigned command, const std::string& name) {
  for (const Option& option : kOptions)
    if (option.commands & command)
      for (const std::string& alias : namesOf(option))
        if (alias == name) return true;
  return false;
}

std::string optionsHelp(unsigned command) {
  std::string text;
  for (int section = 0; section < static_cast<int>(sizeof kSections / sizeof *kSections); ++section) {
    std::string lines;
    for (const Option& option : kOptions) {
      if (!(option.commands & command) || option.section != section) continue;
      // The names and the value's placeholder, such as '--threshold DB'.
      const std::string head = std::string(option.names) + (*option.value ? std::string(" ") + option.value : "");
      std::istringstream help(option.help);
      std::string line;
      std::getline(help, line);
      // snprintf keeps at most 159 characters of the formatted first line.
      char first[160];
      // A head under 20 characters is padded to 20, so the help starts after 22 columns:
      // '--threshold DB' has 14; a longer one, such as '-o, --output-folder DIR' with 23, takes a
      // line of its own and its help starts on the next, after 22 spaces.
      std::snprintf(first, sizeof first, head.size() < 20 ? "  %-20s%s\n" : "  %s\n%22s%s\n", head.c_str(),
                    head.size() < 20 ? line.c_str() : "", head.size() < 20 ? "" : line.c_str());
      lines += first;
      while (std::getline(help, line)) lines += std::string(22, ' ') + line + "\n";
    }
    // A section with no option for the command is left out, heading included; each section after
    // the first starts after a blank line.
    if (!lines.empty()) text += (text.empty() ? "" : "\n") + std::string(kSections[section]) + ":\n" + lines;
  }
  return text;
}

// The script completes, in this order: the command as the first word; an option's value when the
// word before is an option that takes one; the command's long options and --help when the word
// starts with '-'; otherwise files, folders or command names, by command.
std::string bashCompletion() {
  std::string script =
      "# Bash completion for sorvex: commands, options, and the values they take.\n"
      "# Made by `sorvex --bash-completion` from the tool's description of its options.\n"
      "_sorvex() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local command=${COMP_WORDS[1]}\n"
      "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"render analyze curve info controls demo help --help --version\" -- "
      "\"$cur\")\n"
      "    return\n"
      "  fi\n"
      "  # An option's value.\n"
      "  case \"$command $prev\" in\n";
  // Flags take no value, so they get no case of their own.
  for (const Option& option : kOptions) {
    if (!*option.value) continue;
    std::string patterns;
    // One quoted pattern per command and alias, joined by '|', such as "render --threshold" |
    // "curve --threshold", matched against '$command $prev'.
    for (unsigned i = 0; i < sizeof kCommandNames / sizeof *kCommandNames; ++i)
      if (option.commands & (1u << i))
        for (const std::string& name : namesOf(option))
          patterns += (patterns.empty() ? "\"" : " | \"") + std::string(kCommandNames[i]) + " " + name + "\"";
    // A value with nothing to offer returns with no suggestions, so it does not fall through to
    // option or file completion.
    std::string action = "return";
    const std::string offer = option.offer;
    if (offer == kFiles) {
      action = "mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"); return";
    } else if (offer == kFolders) {
      action = "mapfile -t COMPREPLY < <(compgen -d -- \"$cur\"); return";
    } else if (offer == kPlugins) {
      // Plug-in libraries are .so files; folders are offered too, so that a path can be walked
      // into.
      action = "mapfile -t COMPREPLY < <(compgen -f -X '!*.so' -- \"$cur\"; compgen -d -- \"$cur\"); return";
    } else if (!offer.empty()) {
      // One word a line, so that names with a space stay whole.
      std::string words;
      // Words joined by a literal \n inside $'...', which with IFS set to a newline keeps SEND A
      // as one word.
      for (const std::string& word : wordsOf(option.offer)) words += (words.empty() ? "" : "\\n") + word;
      action = "local IFS=$'\\n'; mapfile -t COMPREPLY < <(compgen -W $'" + words + "' -- \"$cur\"); return";
    }
    script += "    " + patterns + ")\n      " + action + " ;;\n";
  }
  script +=
      "  esac\n"
      "  if [[ $cur == -* ]]; then\n"
      "    local words=\"\"\n"
      "    case $command in\n";
  // For each command, the long names of its rows, each once; padding with spaces makes the search
  // match whole names only, so --json is not found inside a longer name. Short aliases such as -j
  // are not offered.
  for (unsigned i = 0; i < sizeof kCommandNames / sizeof *kCommandNames; ++i) {
    std::string words;
    for (const Option& option : kOptions)
      if (option.commands & (1u << i))
        for (const std::string& name : namesOf(option))
          if (name.rfind("--", 0) == 0 && (" " + words + " ").find(" " + name + " ") == std::string::npos)
            words += (words.empty() ? "" : " ") + name;
    script += "      " + std::string(kCommandNames[i]) + ") words=\"" + words + "\" ;;\n";
  }
  // With no option before the word: help offers command names, render and analyze files, demo
  // folders; curve, info and controls offer nothing.
  script +=
      "    esac\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"$words --help\" -- \"$cur\")\n"
      "    return\n"
      "  fi\n"
      "  case $command in\n"
      "    help) mapfile -t COMPREPLY < <(compgen -W \"render analyze curve info controls demo\" -- \"$cur\") ;;\n"
      "    render | analyze) mapfile -t COMPREPLY < <(compgen -f -- \"$cur\") ;;\n"
      "    demo) mapfile -t COMPREPLY < <(compgen -d -- \"$cur\") ;;\n"
      "  esac\n"
      "}\n"
      "complete -o filenames -F _sorvex sorvex\n";
  return script;
}

}  // namespace cli
