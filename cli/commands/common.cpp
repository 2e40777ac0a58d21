/*
 * Shared helpers for the commands: argument-count checks, printed parameter and summary tables,
 * warnings prefixed with the file name, and a progress line on standard error. Progress is called
 * with the frames rendered so far. It shows nothing unless standard error is a terminal, and waits
 * a second. After that it redraws one line at most every 250 ms, and clear() erases it.
 */
#include "cli/commands/common.h"

#include <unistd.h>

#include <cmath>

#include "cli/render/batch.h"

namespace cli::commands {

void expectPositional(const Options& options, size_t low, size_t high, const std::string& command) {
  // Both bounds are inclusive.
  if (options.positional.size() < low || options.positional.size() > high)
    throw UsageError("wrong number of arguments for " + command + " (see sorvex help " + command + ")");
}

void printParameters(FILE* out, const std::vector<ParameterText>& texts) {
  for (const ParameterText& text : texts)
    std::fprintf(out, "  %-19s %-10s %-6s (%.4f)\n", text.name.c_str(), text.display.c_str(), text.label.c_str(),
                 static_cast<double>(text.value));
}

void printSummary(FILE* out, const FileReport& r) {
  std::fprintf(out, "duration             %.2f s\n", r.seconds);
  std::fprintf(out, "input                peak %6.1f dBFS   RMS %6.1f dBFS\n", r.before.peakDb, r.before.rmsDb);
  std::fprintf(out, "output               peak %6.1f dBFS   RMS %6.1f dBFS\n", r.after.peakDb, r.after.rmsDb);
  std::fprintf(out, "largest gain change  %+.1f dB\n", r.largestGainChangeDb);
  std::fprintf(out, "largest reduction    %.1f dB (the dynamics' own", r.largestReductionDb);
  if (r.outputGainDb) std::fprintf(out, "; Output %+.1f dB", *r.outputGainDb);
  std::fprintf(out, ")\n");
  // The loudness line appears only when a loudness gain was applied; a missing true peak prints as
  // -inf.
  if (r.loudnessGainDb) {
    std::fprintf(out, "loudness gain        %+.1f dB", *r.loudnessGainDb);
    if (r.after.loudness && r.after.loudness->integratedLufs)
      std::fprintf(out, " (now %.1f LUFS, true peak %.1f dBTP)", *r.after.loudness->integratedLufs,
                   r.after.loudness->truePeakDbtp.value_or(-INFINITY));
    std::fprintf(out, "\n");
  }
  // A 60 s file rendered in 0.5 s prints 120x.
  if (r.wallSeconds > 0) std::fprintf(out, "speed                %.0fx real time\n", r.seconds / r.wallSeconds);
}

void warn(const std::string& text) { std::fprintf(stderr, "sorvex: warning: %s\n", text.c_str()); }

std::string aboutFile(const std::string& path, const std::string& text) {
  // The path is prefixed only when the text does not already name it, so a message never carries
  // it twice.
  return text.find(path) != std::string::npos ? text : path + ": " + text;
}

Progress::Progress(bool enabled) : enabled(enabled && isatty(STDERR_FILENO)), started(Clock::now()) {}

bool Progress::due() {
  if (!enabled) return false;
  const auto now = Clock::now();
  // Nothing in the first second, then at most four updates a second.
  if (now - started < std::chrono::seconds(1) || now - last < std::chrono::milliseconds(250)) return false;
  last = now;
  return true;
}

void Progress::show(const std::string& line) {
  // Back to the line's start, the text, then erased to the end of the line.
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  shown = true;
}

void Progress::clear() {
  if (!shown) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown = false;
}

double Progress::seconds() const { return std::chrono::duration<double>(Clock::now() - started).count(); }

std::string clockTime(double seconds) {
  // Rounded to whole seconds, with negatives as 0: 59.6 prints "1:00" and 3725 prints "1:02:05".
  const auto whole = static_cast<long>(std::max(0.0, std::round(seconds)));
  char text[32];
  if (whole < 60)
    std::snprintf(text, sizeof text, "%ld s", whole);
  else if (whole < 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

void Progress::operator()(int64_t frames, const AudioInfo& input) {
  if (!due()) return;
  const double audio = static_cast<double>(frames) / input.sampleRate, speed = audio / std::max(seconds(), 1e-6);
  char line[160];
  // With a known length the line gives percent and time left. For example, 30 s of a 120 s file
  // done in 3 s is 10x and 25%, and the 90 s remaining at 10x give "9 s left". Otherwise it gives
  // only the audio done and the speed.
  if (input.lengthKnown && input.declaredFrames > 0) {
    const double left = (input.seconds() - audio) / std::max(speed, 1e-6);
    std::snprintf(line, sizeof line, "rendering %3.0f%%  %.0fx real time  %s left",
                  100.0 * static_cast<double>(frames) / static_cast<double>(input.declaredFrames), speed,
                  clockTime(left).c_str());
  } else {
    std::snprintf(line, sizeof line, "rendering %s  %.0fx real time", clockTime(audio).c_str(), speed);
  }
  show(line);
}

FileReport notRendered(const std::string& input, const std::string& output, FileReport::Status status,
                       const std::string& error) {
  FileReport report;
  report.input = input;
  report.output = output;
  report.status = status;
  report.error = error;
  return report;
}

// Zero or a negative job count means one job per processor.
int jobCount(const Options& options) { return options.jobs > 0 ? options.jobs : processorCount(); }

bool reportFailure(const FileReport& report) {
  // Returns true only for a failed report, after printing its error, so the caller can count it.
  if (report.status != FileReport::Status::kFailed) return false;
  std::fprintf(stderr, "sorvex: %s\n", aboutFile(report.input, report.error).c_str());
  return true;
}

}  // namespace cli::commands
