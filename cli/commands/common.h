// What the commands share: their exit codes, the checks of a command line's
// arguments, texts about files and settings, progress on a terminal, and a
// file's report when it was not rendered.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/audio/audio_file.h"
#include "cli/options/options.h"
#include "cli/render/plugin_host.h"
#include "cli/render/render_file.h"

namespace cli::commands {

// Exit codes.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;  // a file, the plug-in or the system failed
constexpr int kUsage = 2;    // the command line asks for something invalid

void expectPositional(const Options& options, size_t low, size_t high, const std::string& command);
void printParameters(FILE* out, const std::vector<ParameterText>& texts);
void printSummary(FILE* out, const FileReport& report);
void warn(const std::string& text);
// A text about one file of many, named once.
std::string aboutFile(const std::string& path, const std::string& text);

// Progress on a terminal for runs longer than a second, at most ten updates
// a second; the line is cleared at the end.
class Progress {
 public:
  explicit Progress(bool enabled);
  ~Progress();
  // A line of text, when it is time for one.
  bool due();
  void operator()(int64_t frames, const AudioInfo& input);

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled;
  Clock::time_point started, last{};
  bool shown = false;
};

// A file's report when it was not rendered: skipped, or failed with `error`.
FileReport notRendered(const std::string& input, const std::string& output, FileReport::Status status,
                       const std::string& error = "");
int jobCount(const Options& options);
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
bool reportFailure(const FileReport& report);

}  // namespace cli::commands
