// The tool's commands, each in a file of its own under its name; main.cpp
// reads the command line and dispatches to them.
#pragma once

#include <string>
#include <vector>

#include "cli/options/options.h"

namespace cli::commands {

int render(const Options& options);
int analyze(const Options& options);
int curve(const Options& options);
int info(const Options& options);
int controls(const Options& options);
int demo(const Options& options);
// The overview, every command's help or one's (UsageError for another name).
int help(const std::vector<std::string>& args);
extern const char* const kOverview;

// One file to one output, with the texts on the way (the demo's render too).
int renderOne(const Options& options, const std::string& in, const std::string& out, const std::string& plot,
              const Settings& settings);

}  // namespace cli::commands
