// One file through the plug-in, or measured alone, and the figures of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/audio/audio_file.h"
#include "cli/audio/loudness.h"
#include "cli/options/options.h"
#include "cli/report/plot.h"
#include "cli/render/plugin_host.h"
#include "cli/render/processor.h"

namespace cli {

// Levels of a signal: sample peak and RMS of its louder channel, and with
// --json its loudness.
struct Figures {
  double peakDb = 0, rmsDb = 0;
  std::optional<Loudness> loudness;
};

struct FileReport {
  enum class Status { kDone, kSkipped, kFailed };
  std::string input, output;
  Status status = Status::kDone;
  std::string error;
  std::vector<ParameterText> settings;
  double seconds = 0;
  int sampleRate = 0, channels = 0;
  Figures before, after;
  double largestReductionDb = 0;  // the dynamics' own, in 10 ms windows: 0 or below
  double largestGainChangeDb = 0;  // either way
  int64_t clipped = 0;
  std::optional<double> loudnessGainDb;  // the static gain of loudness normalisation
  std::optional<double> outputGainDb;    // Output's static gain (Sorvex's engine)
  double wallSeconds = 0;
};

// What the caller hears of a render as it goes.
struct RenderHooks {
  // After the processor is up, before any audio.
  std::function<void(Processor&)> ready;
  // Frames read so far, of the input described.
  std::function<void(int64_t, const AudioInfo&)> progress;
  std::function<void(const std::string&)> warn;
  std::function<void(const std::string&)> note;  // what was chosen for the user
  bool measureLoudness = false;
};

// The plug-in the options name, or Sorvex's VST edition beside this program.
std::string pluginPath(const Options& options);

// The plug-in that --plugin names, loaded; nothing without --plugin.
std::unique_ptr<PluginLibrary> hostedPlugin(const Options& options);

// What processes a stream: Sorvex's engine, or the plug-in loaded in
// `library` brought up as hosts do (settings in units only for Sorvex).
// Throws UsageError for settings it does not have.
std::unique_ptr<Processor> prepare(PluginLibrary* library, const Options& options, const Settings& settings,
                                   float sampleRate, bool stereo, bool withKey = false);

// Refuses an output that is a regular file already (FileError).
void refuseExisting(const std::string& path);
// Refuses binary `what` for standard output ("-") when that is a terminal.
void refuseTerminal(const std::string& path, const std::string& what);

// Refuses, before anything is read or written, an output that is also an
// input or another output. Pairs of (what, path).
void refuseOverlaps(const std::vector<std::pair<std::string, std::string>>& inputs,
                    const std::vector<std::pair<std::string, std::string>>& outputs);

// The picture format a path asks for; UsageError for other extensions.
PictureFormat pictureFormat(const std::string& what, const std::string& path);

// Renders `inPath` to `outPath` (and the plot, when named) block by block
// through Sorvex, or the plug-in in `library`, which the jobs of a batch share.
// Throws UsageError, FileError or HostError.
FileReport renderFile(PluginLibrary* library, const Options& options, const std::string& inPath, const std::string& outPath,
                      const std::string& plotPath, const Settings& settings, const RenderHooks& hooks);

// The figures of a file, without processing; only `hooks.warn` is used.
FileReport analyzeFile(const std::string& path, bool allowDamaged, const RawFormat& raw, const RenderHooks& hooks);

// How the options say to read a headerless input (nothing given: not RAW).
RawFormat rawFormatOf(const Options& options);

}  // namespace cli
