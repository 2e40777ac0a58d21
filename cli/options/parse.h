// The command line read into Options, by the table of options.
#pragma once

#include <string>
#include <vector>

#include "cli/options/options.h"

namespace cli {

// The options and arguments after the command's name (UsageError for what
// is not valid).
Options parse(const std::vector<std::string>& arguments);

// Each command takes its own options; another's, or two modes of Ratio at
// once, is a usage error rather than something quietly ignored.
void refuseForeignOptions(const std::string& command, const Options& options);

}  // namespace cli
