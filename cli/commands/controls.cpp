// sorvex controls: the table of controls of every edition but the VST one.
#include "cli/commands/commands.h"

#include <cstdio>

#include "cli/report/report.h"

#include "cli/commands/common.h"

namespace cli::commands {

int controls(const Options& options) {
  expectPositional(options, 0, 0, "controls");
  std::printf("%s", controlsTable(options.json).c_str());
  return kSuccess;
}

}  // namespace cli::commands
