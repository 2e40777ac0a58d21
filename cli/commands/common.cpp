#include "cli/commands/common.h"

#include <unistd.h>

#include <cmath>

#include "cli/render/batch.h"

namespace cli::commands {

void expectPositional(const Options& options, size_t low, size_t high, const std::string& command) {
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
  if (r.loudnessGainDb) {
    std::fprintf(out, "loudness gain        %+.1f dB", *r.loudnessGainDb);
    if (r.after.loudness && r.after.loudness->integratedLufs)
      std::fprintf(out, " (now %.1f LUFS, true peak %.1f dBTP)", *r.after.loudness->integratedLufs,
                   r.after.loudness->truePeakDbtp.value_or(-INFINITY));
    std::fprintf(out, "\n");
  }
  if (r.wallSeconds > 0) std::fprintf(out, "speed                %.0fx real time\n", r.seconds / r.wallSeconds);
}

void warn(const std::string& text) { std::fprintf(stderr, "sorvex: warning: %s\n", text.c_str()); }

std::string aboutFile(const std::string& path, const std::string& text) {
  return text.find(path) != std::string::npos ? text : path + ": " + text;
}

Progress::Progress(bool enabled) : enabled(enabled && isatty(STDERR_FILENO)), started(Clock::now()) {}

Progress::~Progress() {
  if (shown) std::fprintf(stderr, "\r%60s\r", "");
}

bool Progress::due() {
  if (!enabled) return false;
  const auto now = Clock::now();
  if (now - started < std::chrono::seconds(1) || now - last < std::chrono::milliseconds(100)) return false;
  last = now;
  shown = true;
  return true;
}

void Progress::operator()(int64_t frames, const AudioInfo& input) {
  if (!due()) return;
  const double seconds = static_cast<double>(frames) / input.sampleRate;
  if (input.lengthKnown && input.declaredFrames > 0)
    std::fprintf(stderr, "\rrendering %3.0f%% (%.0f s of %.0f s)", 100.0 * frames / input.declaredFrames, seconds,
                 input.seconds());
  else
    std::fprintf(stderr, "\rrendering %.0f s", seconds);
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

int jobCount(const Options& options) { return options.jobs > 0 ? options.jobs : processorCount(); }

bool reportFailure(const FileReport& report) {
  if (report.status != FileReport::Status::kFailed) return false;
  std::fprintf(stderr, "sorvex: %s\n", aboutFile(report.input, report.error).c_str());
  return true;
}

}  // namespace cli::commands
