// The one description of the tool's options: which commands take each, the
// value it wants, its help text and the words a shell may complete for it.
// The help texts (and the manual page made from them), the check that a
// command takes only its own options, and the bash completion all come from
// it, so they cannot drift apart.
#pragma once

#include <string>
#include <vector>

namespace cli {

enum Command : unsigned {
  kRender = 1u << 0,
  kAnalyze = 1u << 1,
  kCurve = 1u << 2,
  kInfo = 1u << 3,
  kControls = 1u << 4,
  kDemo = 1u << 5,
};

// The command a name gives, or 0.
unsigned commandNamed(const std::string& name);

// Whether `command` takes the option `name` (as written: "-o", "--jobs").
bool takes(unsigned command, const std::string& name);

// Every option as the parser takes it: its names (aliases; "-o" and
// "--output-folder") and whether it takes a value.
struct OptionNames {
  std::vector<std::string> names;
  bool takesValue;
};
std::vector<OptionNames> allOptions();

// The options of a command, as its help lists them, in sections.
std::string optionsHelp(unsigned command);

// A bash completion script for the tool, from the same description.
std::string bashCompletion();

}  // namespace cli
