// sorvex help: the overview, and each command's usage with its options from
// the table.
#include "cli/commands/commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/options/option_table.h"

#include "cli/commands/common.h"

namespace cli::commands {

// Heads the full help, and is printed alone on standard error when sorvex gets no command; its
// exit codes are kSuccess, kFailure and kUsage of common.h.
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
  // Must be a name commandNamed knows; any other gives mask 0, and the help then shows no options
  // for it.
  const char* name;
  // Usage lines and description, ending in a newline so that the blank line and the options follow
  // on a line of their own.
  const char* text;
};

// The full help lists the commands in this order, and help COMMAND finds a command only here, so a
// command left out here is refused as 'no command' even though main runs it.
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

// Each command's usage and what it does; its options come from the table.
// A command's help: what it does, then its options from the table.
std::string helpOf(const CommandHelp& command) {
  // The command's text, a blank line, then every row of the option table whose mask holds the
  // command's bit, grouped under its section heading.
  return std::string(command.text) + "\n" + optionsHelp(commandNamed(command.name));
}

// `sorvex --help`: everything, as the manual page shows it.
void printHelp(const CommandHelp* only) {
  // With one command: only its help, without the overview.
  if (only) {
    std::printf("%s", helpOf(*only).c_str());
    return;
  }
  std::printf("%s", kOverview);
  // Otherwise the overview first, then each command's help after a blank line.
  for (const CommandHelp& command : kCommands) std::printf("\n%s", helpOf(command).c_str());
}

// Only the first word counts: help render analyze shows render's help alone.
int help(const std::vector<std::string>& args) {
  // No word: the overview and every command.
  if (args.empty()) {
    printHelp(nullptr);
    return kSuccess;
  }
  // Names are compared exactly, so an abbreviated or misspelled name is refused.
  for (const CommandHelp& command : kCommands)
    if (args[0] == command.name) {
      printHelp(&command);
      return kSuccess;
    }
  // Reaches main, which prints it and exits with kUsage, 2.
  throw UsageError("no command " + args[0]);
}

}  // namespace cli::commands
