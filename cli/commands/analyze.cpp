// sorvex analyze: the figures of files, without processing them.
#include "cli/commands/commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/output/paths.h"
#include "cli/render/batch.h"
#include "cli/report/report.h"

#include "cli/commands/common.h"

namespace cli::commands {

int analyze(const Options& options) {
  // With no paths there is nothing to expand into files, so this is a usage error.
  if (options.positional.empty()) throw UsageError("analyze needs at least one file or folder");
  const std::vector<std::string> files = audioFilesAmong(options.positional, options.recursive);
  std::vector<FileReport> reports(files.size());
  size_t failed = 0;
  // Each job fills only its own slot of reports, and its warnings name the file through aboutFile.
  auto work = [&](size_t i) {
    RenderHooks hooks;
    hooks.warn = [&files, i](const std::string& text) { warn(aboutFile(files[i], text)); };
    reports[i] = attempt(files[i], "", [&] { return analyzeFile(files[i], options.allowDamaged, rawFormatOf(options), hooks); });
  };
  auto report = [&](size_t i) {
    const FileReport& r = reports[i];
    if (reportFailure(r)) ++failed;
    // In JSON every file gets a line, failures included; as text, a failure shows only through
    // reportFailure on standard error.
    if (options.json)
      std::printf("%s\n", jsonLine(r, true).c_str());
    else if (r.status != FileReport::Status::kFailed)
      printAnalysis(stdout, r);
    std::fflush(stdout);
  };
  runJobs(files.size(), jobCount(options), work, report, [] {});
  // Any failed file makes the exit status kFailure.
  return failed > 0 ? kFailure : kSuccess;
}

}  // namespace cli::commands
