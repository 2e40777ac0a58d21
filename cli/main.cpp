// sorvex: renders audio files through the plug-in, as a small offline host.
// This is the entry: it reads the command and dispatches to its code in
// commands/, and makes sure what was printed arrived.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "cli/commands/common.h"
#include "cli/options/option_table.h"
#include "cli/options/parse.h"
#include "cli/output/output_file.h"

namespace {

using namespace cli;
using namespace cli::commands;

// Help and the version, printed for a reader that may stop early
// (`sorvex --help | head -1`): a closed pipe then is no failure.
bool informational = false;

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(commands::kOverview, stderr);
    return kUsage;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  informational = command == "help" || command == "--help" || command == "-h" || command == "--version" ||
                  command == "version" || command == "--bash-completion";
  if (command == "help" || command == "--help" || command == "-h") return commands::help(args);
  for (const std::string& arg : args)
    if (arg == "--help" || arg == "-h") return informational = true, commands::help({command});
  if (command == "--bash-completion") {
    std::printf("%s", bashCompletion().c_str());
    return kSuccess;
  }
  if (command == "--version" || command == "version") {
    std::printf("sorvex %s\n", SORVEX_VERSION);
    return kSuccess;
  }

  const std::map<std::string, std::function<int(const Options&)>> commands = {
      {"render", commands::render}, {"analyze", commands::analyze}, {"curve", commands::curve},
      {"info", commands::info},     {"demo", commands::demo},       {"controls", commands::controls}};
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
