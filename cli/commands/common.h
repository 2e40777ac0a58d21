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

// Progress on a terminal (standard error, when it is one) for runs longer
// than a second: one line that updates itself at most four times a second,
// cleared before any other text and at the end. Nothing of it reaches a
// file or a pipe.
class Progress {
 public:
  explicit Progress(bool enabled);
  ~Progress() { clear(); }
  // Whether it is time for a new line.
  bool due();
  // Shows `line` in place of the last one.
  void show(const std::string& line);
  // Takes the line away, so that other text starts on a clean line.
  void clear();
  // A single render's line: how far, how fast, how long still.
  void operator()(int64_t frames, const AudioInfo& input);
  // Seconds since it began.
  double seconds() const;
  // Whether it shows anything at all (a terminal, and not quiet).
  bool active() const { return enabled; }

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled;
  Clock::time_point started, last{};
  bool shown = false;
};

// A time as people read it: "42 s", "3:07", "1:02:05".
std::string clockTime(double seconds);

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
