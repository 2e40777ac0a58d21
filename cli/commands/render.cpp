// sorvex render: one file to one output, or files and folders into a folder.
#include "cli/commands/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/audio/audio_file.h"
#include "cli/output/paths.h"
#include "cli/render/batch.h"
#include "cli/report/report.h"

#include "cli/commands/common.h"

namespace cli::commands {

// One file to one output, with the texts on the way.
int renderOne(const Options& options, const std::string& in, const std::string& out, const std::string& plot,
              const Settings& settings) {
  // Texts go to standard error when the audio or the plot goes to standard
  // output.
  FILE* info = out == "-" || plot == "-" ? stderr : stdout;
  const bool talk = !options.quiet && !options.json;
  Progress progress(talk);
  RenderHooks hooks;
  // Other texts start on a clean line, not after the progress line.
  hooks.warn = [&progress](const std::string& text) {
    progress.clear();
    warn(text);
  };
  if (!options.receiving.empty() && options.keyPath.empty())
    warn("--trigger " + options.receiving +
         " listens for a sender, and a single render has none: its key is silence (--key FILE gives it one)");
  if (talk) {
    hooks.note = [&progress](const std::string& note) {
      progress.clear();
      std::fprintf(stderr, "sorvex: note: %s\n", note.c_str());
    };
    hooks.ready = [info](Processor& processor) {
      std::fprintf(info, "%s\n", processor.name().c_str());
      printParameters(info, processor.settingsShown());
    };
  }
  hooks.progress = [&progress](int64_t frames, const AudioInfo& input) { progress(frames, input); };
  hooks.measureLoudness = options.json || options.loudness.has_value();
  struct stat existing;
  if (options.skipExisting && out != "-" && stat(out.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (options.json)
      std::fprintf(info, "%s\n", jsonLine(notRendered(in, out, FileReport::Status::kSkipped), false).c_str());
    else if (!options.quiet) std::fprintf(info, "skipped %s: %s exists (--skip-existing)\n", in.c_str(), out.c_str());
    return kSuccess;
  }
  const std::unique_ptr<PluginLibrary> library = hostedPlugin(options);
  FileReport report;
  try {
    report = renderFile(library.get(), options, in, out, plot, settings, hooks);
  } catch (const UsageError&) {
    throw;
  } catch (const std::exception& error) {
    progress.clear();
    // The file's failure as an object too, as batch and analyze report it.
    if (options.json) std::fprintf(info, "%s\n", jsonLine(notRendered(in, out, FileReport::Status::kFailed, error.what()), false).c_str());
    throw;
  }
  progress.clear();
  if (talk) {
    printSummary(info, report);
    std::fprintf(info, "wrote %s\n", out == "-" ? "standard output" : out.c_str());
  }
  if (options.json) std::fprintf(info, "%s\n", jsonLine(report, false).c_str());
  return kSuccess;
}

// Files and folders into a folder, several at once; one line of progress for
// the whole batch, one line (or JSON object) for each file, in input order.
int renderBatch(const Options& options) {
  if (options.positional.empty()) throw UsageError("render -o DIR needs at least one input file or folder");
  if (!options.keyPath.empty()) throw UsageError("--key works with one input and one output, not with -o DIR");
  if (!options.plotPath.empty()) throw UsageError("--plot works with one input and one output, not with -o DIR");
  if (!options.envelopePath.empty())
    throw UsageError("--envelope works with one input and one output, not with -o DIR");
  if (options.triggerSet)
    throw UsageError("--trigger SEND and RECEIVE connect instances of one render; a batch runs files apart");
  struct stat folder;
  if (stat(options.outputPath.c_str(), &folder) == 0 && !S_ISDIR(folder.st_mode))
    throw UsageError(options.outputPath + " is not a folder; -o names the folder a batch writes into");
  // The extension an explicit --format gives the outputs.
  std::string extension;
  if (!options.format.empty()) {
    std::string ignored;
    try {
      chooseFormat("-", SF_FORMAT_WAV | SF_FORMAT_FLOAT, options.format, "", 2, 44100, ignored);
    } catch (const FileError& error) {
      throw UsageError(error.what());
    }
    extension = lowercase(options.format);
  }
  const std::vector<BatchItem> items =
      planBatch(options.positional, options.recursive, options.outputPath,
                options.namePattern.empty() ? "{name}.{ext}" : options.namePattern, extension);

  // An output that is its own input is refused, whatever the options.
  for (const BatchItem& item : items)
    if (sameFile(item.output, item.input))
      throw UsageError("the output " + item.output + " is the input " + item.input + "; choose another folder or name");
  // Outputs that exist: refused as a whole unless skipped or replaced.
  std::vector<char> skip(items.size(), 0);
  size_t existing = 0;
  std::string firstExisting;
  for (size_t i = 0; i < items.size(); ++i) {
    struct stat status;
    if (stat(items[i].output.c_str(), &status) != 0) continue;
    if (existing++ == 0) firstExisting = items[i].output;
    skip[i] = options.skipExisting;
  }
  if (existing > 0 && !options.skipExisting && !options.overwrite)
    throw FileError(firstExisting + (existing > 1 ? " and " + std::to_string(existing - 1) + " more outputs" : "") +
                    " exist; --overwrite replaces them, --skip-existing leaves them");
  // Loaded once: the jobs make their instances from it.
  const std::unique_ptr<PluginLibrary> library = hostedPlugin(options);
  makeFolders(options.outputPath);
  for (const BatchItem& item : items) makeFolders(directoryOf(item.output));

  const bool talk = !options.quiet && !options.json;
  Progress progress(talk);
  // For the time left: each input's length where its header tells it, and
  // how much of each the jobs have rendered so far.
  std::vector<double> lengths(items.size(), NAN);
  std::unique_ptr<std::atomic<double>[]> rendered(new std::atomic<double>[items.size()]);
  for (size_t i = 0; i < items.size(); ++i) {
    rendered[i] = 0.0;
    struct stat file;
    if (!progress.active() || stat(items[i].input.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
    try {
      const AudioInfo info = AudioReader(items[i].input, rawFormatOf(options)).info();
      if (info.lengthKnown) lengths[i] = info.seconds();
    } catch (const std::exception&) {
      // Reported when its job reads it.
    }
  }
  std::vector<FileReport> reports(items.size());
  std::atomic<size_t> running{0};
  auto work = [&](size_t i) {
    FileReport& report = reports[i];
    if (skip[i]) {
      report = notRendered(items[i].input, items[i].output, FileReport::Status::kSkipped);
      return;
    }
    ++running;
    RenderHooks hooks;
    hooks.warn = [&items, i](const std::string& text) { warn(aboutFile(items[i].input, text)); };
    hooks.measureLoudness = options.json || options.loudness.has_value();
    hooks.progress = [&rendered, i](int64_t frames, const AudioInfo& input) {
      rendered[i] = static_cast<double>(frames) / input.sampleRate;
    };
    report = attempt(items[i].input, items[i].output,
                     [&] { return renderFile(library.get(), options, items[i].input, items[i].output, "", options.settings, hooks); });
    --running;
  };
  size_t done = 0, failed = 0, skipped = 0;
  auto report = [&](size_t i) {
    const FileReport& r = reports[i];
    rendered[i] = lengths[i];  // done with, whatever came of it
    progress.clear();  // each result starts a line of its own
    if (reportFailure(r)) ++failed;
    if (r.status == FileReport::Status::kSkipped) ++skipped;
    if (r.status == FileReport::Status::kDone) ++done;
    if (options.json) {
      std::printf("%s\n", jsonLine(r, false).c_str());
      std::fflush(stdout);
    } else if (talk && r.status != FileReport::Status::kFailed) {
      std::printf("%s %s -> %s\n", r.status == FileReport::Status::kSkipped ? "skipped " : "rendered", r.input.c_str(),
                  r.output.c_str());
    }
  };
  const auto started = std::chrono::steady_clock::now();
  auto tick = [&] {
    if (!progress.due()) return;
    std::string line = std::to_string(done + skipped + failed) + " of " + std::to_string(items.size()) +
                       " files done, " + std::to_string(running.load()) + " running";
    double total = 0.0, behind = 0.0;
    for (size_t i = 0; i < items.size(); ++i) {
      total += lengths[i];
      behind += std::min(rendered[i].load(), lengths[i]);
    }
    if (std::isfinite(total) && behind > 0.0)
      line += ", " + clockTime((total - behind) * progress.seconds() / behind) + " left";
    progress.show(line);
  };
  runJobs(items.size(), jobCount(options), work, report, tick);
  progress.clear();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (talk)
    std::printf("%zu rendered, %zu skipped, %zu failed, in %.1f s with %d jobs\n", done, skipped, failed, wall,
                jobCount(options));
  return failed > 0 ? kFailure : kSuccess;
}

int render(const Options& options) {
  if (!options.outputPath.empty()) return renderBatch(options);
  expectPositional(options, 2, 2, "render");
  return renderOne(options, options.positional[0], options.positional[1], options.plotPath, options.settings);
}

}  // namespace cli::commands
