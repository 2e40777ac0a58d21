/*
 * Renders one audio file through a processor, either Sorvex's engine or a hosted plug-in, or only
 * measures one, and fills a FileReport with the figures. renderFile checks every path before
 * opening anything, then opens the input, the optional key and the outputs, and prepares the
 * processor. It then reads chunks, processes them block by block, and drops the latency's first
 * outputs through LatencyAlignment. Kept frames go to `deliver`, which clips, meters and writes
 * them. With loudness normalisation the frames are first spooled to a RenderSpool and delivered in
 * a second pass with one gain; the envelope CSV and the plot are written last.
 */
#include "cli/render/render_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli/output/output_file.h"
#include "engine/classic/parameters.h"
#include "engine/classic/units.h"

namespace cli {
namespace {

// Frames per read and write; renderFile rounds this down to a whole number of blocks, so block 512
// gives 16384 and block 5000 gives 15000, and a block over 16384 becomes the chunk itself.
constexpr size_t kChunkFrames = 16384;

// The whole render kept aside, input and output frame by frame, for the
// second pass of loudness normalisation: an unlinked temporary file.
class RenderSpool {
 public:
  RenderSpool() : fd(openScratchFile()) {}
  // The descriptor is closed with the spool, so the file lives only as long as the render that
  // owns it.
  ~RenderSpool() { close(fd); }
  RenderSpool(const RenderSpool&) = delete;
  RenderSpool& operator=(const RenderSpool&) = delete;

  // Frames are interleaved four floats each (input L, input R, output L, output R) and appended at
  // `end`, so 1024 frames put 16384 bytes; short writes loop, EINTR retries, and an error or a
  // zero-byte write throws FileError.
  void write(const float* inL, const float* inR, const float* outL, const float* outR, size_t n) {
    // The scratch buffer is reused across calls and only resized to this chunk.
    frames.resize(4 * n);
    for (size_t i = 0; i < n; ++i) {
      frames[4 * i] = inL[i], frames[4 * i + 1] = inR[i];
      frames[4 * i + 2] = outL[i], frames[4 * i + 3] = outR[i];
    }
    const auto* bytes = reinterpret_cast<const char*>(frames.data());
    for (size_t done = 0, size = frames.size() * sizeof(float); done < size;) {
      const ssize_t put = pwrite(fd, bytes + done, size - done, end);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) throw FileError(std::string("cannot keep the render for its second pass: ") + std::strerror(errno));
      // `end` advances only by bytes actually written, so the next chunk appends right after this
      // one.
      done += static_cast<size_t>(put), end += put;
    }
  }
  // Up to `n` frames from the start on; 0 at the end.
  size_t read(float* inL, float* inR, float* outL, float* outR, size_t n) {
    frames.resize(4 * n);
    auto* bytes = reinterpret_cast<char*>(frames.data());
    // The request is capped by what remains between `at` and `end`: the last read is short, and
    // once `at` reaches `end` it asks for nothing and returns 0, which ends the second-pass loop.
    const size_t wanted = std::min(4 * n * sizeof(float), static_cast<size_t>(end - at));
    for (size_t done = 0; done < wanted;) {
      const ssize_t got = pread(fd, bytes + done, wanted - done, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw FileError(std::string("cannot read the render back: ") + std::strerror(errno));
      done += static_cast<size_t>(got), at += got;
    }
    // Writes either complete or throw, so the spooled bytes are whole frames of 16 bytes and this
    // division loses nothing.
    const size_t count = wanted / (4 * sizeof(float));
    for (size_t i = 0; i < count; ++i) {
      inL[i] = frames[4 * i], inR[i] = frames[4 * i + 1];
      outL[i] = frames[4 * i + 2], outR[i] = frames[4 * i + 3];
    }
    return count;
  }

 private:
  int fd;
  // `at` is the read offset and `end` the write offset; `at` is never reset, so the spool is read
  // back once, from its start.
  off_t at = 0, end = 0;
  std::vector<float> frames;
};

// The static gain that brings `rendered` to `target` LUFS without its true
// peak passing `ceiling` dBTP; what it reaches, said in `warning` when it is
// not the target. Nothing when it cannot be measured.
std::optional<double> normalisingGain(const Loudness& rendered, double target, double ceiling, std::string& warning) {
  // Without an integrated loudness (too short or silent) there is no gain to apply; the caller
  // then uses 0 dB.
  if (!rendered.integratedLufs) {
    warning = "too short or silent to measure its loudness: not normalised";
    return std::nullopt;
  }
  // The plain loudness gain, e.g. -20 LUFS measured with target -14 gives +6 dB.
  double gain = target - *rendered.integratedLufs;
  // A missing true peak puts no limit on the gain; otherwise the gain is cut so that the peak
  // lands on the ceiling: true peak -3 dBTP with +6 dB would reach +3, so with a ceiling of -1 the
  // gain becomes +2 and the render reaches -18 LUFS.
  if (rendered.truePeakDbtp && *rendered.truePeakDbtp + gain > ceiling) {
    gain = ceiling - *rendered.truePeakDbtp;
    char words[160];
    std::snprintf(words, sizeof words,
                  "reached %.1f LUFS, not %.1f: the true-peak ceiling of %.1f dBTP allows no more gain (%+.1f dB)",
                  *rendered.integratedLufs + gain, target, ceiling, gain);
    warning = words;
  }
  return gain;
}

// The plot: levels over time and, for Sorvex, the curve at the largest
// reduction as its display showed it.
std::string plotOf(const LevelTrack& track, const std::string& title, Processor& processor, PictureFormat format) {
  // Only a processor that offers a curve gets the curve picture; otherwise the plot shows levels
  // alone, with no caption.
  std::optional<display::Scene> scene = processor.curve();
  if (!scene) return levelPlot(track, title, nullptr, "", format);
  std::string caption = "curve";
  // The track's size stands for "no window reduced yet".
  size_t deepest = track.gainDb.size();
  for (size_t i = 0; i < track.gainDb.size(); ++i)
    if (track.gainDb[i] < 0 && (deepest == track.gainDb.size() || track.gainDb[i] < track.gainDb[deepest])) deepest = i;
  // When no window reduced the level, the scene is drawn as the processor gave it, with the plain
  // caption "curve".
  if (deepest < track.gainDb.size()) {
    scene->pointInputDb = track.inputDb[deepest];
    scene->pointOutputDb = track.outputDb[deepest];
    scene->reductionDb = scene->reductionHoldDb = track.gainDb[deepest];
    char words[64];
    // The time is the window's centre: 10 ms windows with index 250 give 2.505 s.
    std::snprintf(words, sizeof words, "at the largest reduction, %.2f s",
                  track.windowSeconds * (static_cast<double>(deepest) + 0.5));
    caption = words;
  }
  return levelPlot(track, title, &*scene, caption, format);
}

// A damaged input fails the file, unless allowed: `refused` and `kept` say
// what then happens to what was read.
void reportDamage(const AudioReader& input, bool allowDamaged, const RenderHooks& hooks, const char* refused,
                  const char* kept) {
  // Damage fails the file unless allowed; when allowed it only warns, and only when a warn hook is
  // set.
  if (const std::optional<std::string> damage = input.damage()) {
    if (!allowDamaged) throw FileError(*damage + " (" + refused + ")");
    if (hooks.warn) hooks.warn(*damage + "; " + kept + " (--allow-damaged)");
  }
  // An empty input is warned about whether or not it is damaged.
  if (input.framesRead() == 0 && hooks.warn) hooks.warn(input.path() + " holds no audio");
}

// No dither for kNone or for non-integer formats; TPDF dithers any integer format, and any other
// setting dithers only 16-bit and 8-bit PCM, so 24-bit PCM is written without it.
bool ditherFor(Dither dither, int format) {
  if (dither == Dither::kNone || !isIntegerFormat(format)) return false;
  const int subtype = format & SF_FORMAT_SUBMASK;
  if (dither == Dither::kTpdf) return true;
  return subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8;
}

// The input as it lines up with a processor's output `latency` frames late:
// each chunk's input frames are those the output frames kept stand for.
class LatencyAlignment {
 public:
  // A negative latency counts as 0; the held inputs start as `latency` frames of silence, standing
  // for the inputs before the file's start.
  explicit LatencyAlignment(int32_t latency)
      : toSkip(static_cast<size_t>(latency > 0 ? latency : 0)), held{std::vector<float>(toSkip), std::vector<float>(toSkip)} {}

  struct Frames {
    const float* inL;
    const float* inR;
    size_t count;    // frames of output to keep, with these inputs
    size_t skipped;  // output frames dropped from the chunk's start
  };
  // Joins the held inputs with this chunk, so joined[j] is the input `latency` frames before
  // output j; the pointers returned start at `skipped`, just as the kept outputs do. For example,
  // latency 64 on a first chunk of 16384 frames skips 64 and keeps 16320 outputs, paired with
  // inputs 0 onwards.
  Frames operator()(const float* inL, const float* inR, size_t n) {
    const size_t latency = held[0].size();
    // Zero latency passes the chunk through untouched, and nothing is held or counted.
    if (latency == 0) return {inL, inR, n, 0};
    // The inputs `latency` frames back: what is held, then this chunk.
    const float* in[2] = {inL, inR};
    for (int c = 0; c < 2; ++c) {
      std::vector<float>& all = joined[c];
      all.assign(held[c].begin(), held[c].end());
      all.insert(all.end(), in[c], in[c] + n);
      // The last `latency` joined frames become the held inputs for the next call; `all` always
      // holds at least that many, since it starts with the held frames.
      std::copy(all.end() - static_cast<std::ptrdiff_t>(latency), all.end(), held[c].begin());
    }
    // The outputs to drop can span several chunks when the latency exceeds a chunk; `toSkip` runs
    // down to 0 and stays there.
    const size_t skipped = std::min(toSkip, n);
    toSkip -= skipped;
    seen += n;
    return {joined[0].data() + skipped, joined[1].data() + skipped, n - skipped, skipped};
  }
  // The frames of silence still to process after the input.
  size_t pending() const { return seen > 0 ? std::min(held[0].size(), seen) : 0; }

 private:
  // Output frames still to be dropped from the stream's start.
  size_t toSkip;
  // Input frames passed in so far, including any silent tail, which bounds `pending`.
  size_t seen = 0;
  // The last `latency` input frames of each channel, carried from one chunk into the next.
  std::vector<float> held[2];
  // Scratch buffers that the returned pointers point into, valid until the next call.
  std::vector<float> joined[2];
};

}  // namespace

// An empty --plugin falls back to the default path.
std::string pluginPath(const Options& options) {
  return options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
}

// A null library here is what makes prepare use Sorvex's own engine.
std::unique_ptr<PluginLibrary> hostedPlugin(const Options& options) {
  return options.pluginPath.empty() ? nullptr : std::make_unique<PluginLibrary>(options.pluginPath);
}

// Sorvex-only options are refused before the hosted plug-in is brought up; the check on settings
// in units has to come after, since it asks the processor made whether it offers a curve.
std::unique_ptr<Processor> prepare(PluginLibrary* library, const Options& options, const Settings& settings,
                                   float sampleRate, bool stereo, bool withKey) {
  if (!library) return sorvexProcessor(settings, sampleRate, options.curve, options.everyday, options.preset);
  if (options.preset) throw UsageError("--preset is one of Sorvex's; " + library->path() + " is a hosted plug-in");
  if (!options.everyday.empty())
    throw UsageError(std::string("--") + controls::describe(options.everyday.front().first).symbol + " is Sorvex's; " +
                     library->path() + " is a hosted plug-in");
  if (options.curveSet)
    throw UsageError("--curve chooses the law of Sorvex's engine; " + library->path() + " is a hosted plug-in");
  auto processor = pluginProcessor(*library, settings, sampleRate, options.block, stereo, withKey);
  if (options.inUnits && !processor->curve())
    throw UsageError("the settings in dB, ms and ratios are Sorvex's; " + library->path() +
                     " is another plug-in (use --set NAME=VALUE)");
  return processor;
}

// A file the user named as an output, when it holds something already, is
// replaced only on request: `render *.wav` must not render one source into
// another. Devices and FIFOs (and standard output) take what they are given.
void refuseExisting(const std::string& path) {
  struct stat status;
  // Standard output, a path that cannot be stat'ed (such as one not there yet) and anything other
  // than a regular file pass; any regular file is refused, empty or not.
  if (path == "-" || stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  throw FileError(path + " exists; --overwrite replaces it");
}

// Binary data on a terminal is noise to its user (and can upset the terminal).
void refuseTerminal(const std::string& path, const std::string& what) {
  // Only "-" is checked, and only when the process's standard output is a terminal.
  if (path == "-" && isatty(STDOUT_FILENO))
    throw UsageError("standard output is a terminal; " + what + " goes to a file or a pipe (redirect it)");
}

void refuseOverlaps(const std::vector<std::pair<std::string, std::string>>& inputs,
                    const std::vector<std::pair<std::string, std::string>>& outputs) {
  // Each output is compared with every input and with each later output, so each pair is tested
  // once; two "-" outputs count as the same file, since both are standard output.
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (const auto& [what, path] : inputs)
      if (sameFile(outputs[i].second, path))
        throw UsageError("the " + outputs[i].first + " " + outputs[i].second + " is the " + what + "; choose another path");
    for (size_t j = i + 1; j < outputs.size(); ++j)
      if (sameFile(outputs[i].second, outputs[j].second) || (outputs[i].second == "-" && outputs[j].second == "-"))
        throw UsageError("the " + outputs[i].first + " and the " + outputs[j].first + " are the same file");
  }
  // Two inputs clash only when both are "-".
  for (size_t i = 0; i < inputs.size(); ++i)
    for (size_t j = i + 1; j < inputs.size(); ++j)
      if (inputs[i].second == "-" && inputs[j].second == "-")
        throw UsageError("the " + inputs[i].first + " and the " + inputs[j].first + " cannot both be standard input");
}

PictureFormat pictureFormat(const std::string& what, const std::string& path) {
  const std::optional<PictureFormat> format = pictureFormatOf(path);
  if (!format) throw UsageError("the " + what + " " + path + " must be an .svg or a .png file");
  return *format;
}

FileReport renderFile(PluginLibrary* library, const Options& options, const std::string& inPath, const std::string& outPath,
                      const std::string& plotPath, const Settings& settings, const RenderHooks& hooks) {
  // The wall time counts the checks and setup as well as the audio.
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::pair<std::string, std::string>> inputs = {{"input", inPath}};
  if (!options.keyPath.empty()) inputs.push_back({"key", options.keyPath});
  std::vector<std::pair<std::string, std::string>> outputs = {{"output", outPath}};
  if (!plotPath.empty()) outputs.push_back({"plot", plotPath});
  if (!options.envelopePath.empty()) outputs.push_back({"envelope", options.envelopePath});
  // Overlaps, picture format, terminals and existing files are all refused before any file is
  // opened.
  refuseOverlaps(inputs, outputs);
  // Without a plot, the format is never used.
  const PictureFormat plotFormat = plotPath.empty() ? PictureFormat::kSvg : pictureFormat("plot", plotPath);
  refuseTerminal(outPath, "audio");
  // An SVG plot is text, so it may go to a terminal.
  if (plotFormat == PictureFormat::kPng) refuseTerminal(plotPath, "a PNG picture");
  // Every named output is checked, plot and envelope included.
  if (!options.overwrite)
    for (const auto& [what, path] : outputs) refuseExisting(path);

  AudioReader input(inPath, rawFormatOf(options));
  const AudioInfo& format = input.info();
  std::unique_ptr<AudioReader> key;
  if (!options.keyPath.empty()) {
    key = std::make_unique<AudioReader>(options.keyPath);
    // Only the sample rate must match; the key's length is handled while reading.
    if (key->info().sampleRate != format.sampleRate)
      throw FileError("the key " + options.keyPath + " runs at " + std::to_string(key->info().sampleRate) + " Hz and " +
                      input.path() + " at " + std::to_string(format.sampleRate) + " Hz; they must match");
  }
  std::string note;
  int outputFormat;
  // A format that cannot be chosen comes from the user's options, so its FileError is reported as
  // a UsageError.
  try {
    outputFormat = chooseFormat(outPath, format.format, options.format, options.subtype, format.channels,
                                format.sampleRate, note);
  } catch (const FileError& error) {
    throw UsageError(error.what());
  }
  const int subtype = outputFormat & SF_FORMAT_SUBMASK;
  // --quality applies only to the Vorbis, Opus and MP3 subtypes, whatever the container.
  if (options.quality && subtype != SF_FORMAT_VORBIS && subtype != SF_FORMAT_OPUS && subtype != SF_FORMAT_MPEG_LAYER_III)
    throw UsageError("--quality is for Ogg Vorbis, Opus and MP3 output, not " + describeFormat(outputFormat));
  // --compression checks the container type, not the subtype.
  if (options.compression && (outputFormat & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC)
    throw UsageError("--compression is for FLAC output, not " + describeFormat(outputFormat));
  // Outputs are opened only after every option check above has passed.
  OutputFile output(outPath);
  std::unique_ptr<OutputFile> plot = plotPath.empty() ? nullptr : std::make_unique<OutputFile>(plotPath);
  std::unique_ptr<OutputFile> envelope =
      options.envelopePath.empty() ? nullptr : std::make_unique<OutputFile>(options.envelopePath);
  if (!note.empty() && hooks.note) hooks.note(note);

  const auto rate = static_cast<float>(format.sampleRate);
  // Stereo means exactly two channels; with a key the processor is prepared for a sidechain.
  auto processor = prepare(library, options, settings, rate, format.channels == 2, key != nullptr);
  if (hooks.ready) hooks.ready(*processor);
  if (hooks.warn)
    if (const std::optional<std::string> warning = processor->settingsWarning()) hooks.warn(*warning);

  FileReport report;
  report.input = inPath;
  report.output = outPath;
  report.settings = processor->settingsShown();
  report.sampleRate = format.sampleRate;
  report.channels = format.channels;

  AudioWriter writer(output, outputFormat, format.channels, format.sampleRate, ditherFor(options.dither, outputFormat));
  writer.setMetadata(input.metadata());
  writer.setEncoding(options.quality, options.compression);
  LevelMeter meter(format.sampleRate);
  // The envelope as CSV, a line for each 10 ms window, written as it comes.
  std::string envelopeLines;
  if (envelope) {
    envelopeLines = "time_s,input_dbfs,output_dbfs,gain_db\n";
    // Each window adds a line like "1.230,-12.50,-14.00,-1.50"; a NaN gain leaves the last field
    // empty.
    meter.onWindow = [&](double seconds, double inputDb, double outputDb, double gainDb) {
      char line[96];
      std::snprintf(line, sizeof line, std::isnan(gainDb) ? "%.3f,%.2f,%.2f,\n" : "%.3f,%.2f,%.2f,%.2f\n", seconds,
                    inputDb, outputDb, gainDb);
      envelopeLines += line;
      // The text is flushed every 64 KiB, so memory stays bounded on long files; the rest is
      // written after the render.
      if (envelopeLines.size() >= 65536) envelope->write(envelopeLines), envelopeLines.clear();
    };
  }
  std::unique_ptr<LoudnessMeter> loudnessIn, loudnessOut;
  // Loudness of input and output is measured only when the caller asks.
  if (hooks.measureLoudness) {
    loudnessIn = std::make_unique<LoudnessMeter>(format.channels, format.sampleRate);
    loudnessOut = std::make_unique<LoudnessMeter>(format.channels, format.sampleRate);
  }
  // Files are read and written in chunks of many blocks: fewer system calls.
  const auto block = static_cast<size_t>(options.block);
  // With block 512: (16384 / 512) * 512 = 16384 frames; std::max keeps one whole block when the
  // block exceeds kChunkFrames.
  const size_t chunk = std::max<size_t>(block, (kChunkFrames / block) * block);
  std::vector<float> inL(chunk), inR(chunk), outL(chunk), outR(chunk), keyL, keyR;
  // Key buffers stay empty without a key; the null pointers passed to the processor stand for no
  // key.
  if (key) keyL.resize(chunk), keyR.resize(chunk);
  // A processor's latency is taken out: its first outputs are dropped, and
  // as many frames of silence after the input bring out the rest, so that
  // the output lines up with the input, as long as it.
  LatencyAlignment aligned(processor->latency());
  // Frames that are done: measured and written. With loudness
  // normalisation they are kept aside first, and come here in a second pass
  // with the gain applied.
  auto deliver = [&](const float* keptInL, const float* keptInR, float* keptOutL, float* keptOutR, size_t count) {
    // The figures after are the file's: clipped where its format clips.
    writer.clipAsWritten(keptOutL, keptOutR, count);
    // The meter and loudness meters see the output after clipping, so the report matches the
    // file's contents.
    meter.add(keptInL, keptInR, keptOutL, keptOutR, count);
    if (loudnessIn) {
      loudnessIn->add(keptInL, keptInR, count);
      loudnessOut->add(keptOutL, keptOutR, count);
    }
    writer.write(keptOutL, keptOutR, count);
  };
  std::unique_ptr<RenderSpool> spool;
  std::unique_ptr<LoudnessMeter> rendered;
  if (options.loudness) {
    // Normalising needs the whole render's loudness before any frame is written, so the spool and
    // its loudness meter exist only with --loudness.
    spool = std::make_unique<RenderSpool>();
    rendered = std::make_unique<LoudnessMeter>(format.channels, format.sampleRate);
  }
  // Runs the chunk through the processor in blocks of at most `block` frames (1000 frames with
  // block 512 give 512 then 488), then aligns it once for the whole chunk.
  auto processChunk = [&](size_t n) {
    for (size_t start = 0; start < n; start += block) {
      const auto frames = static_cast<int32_t>(std::min(block, n - start));
      processor->process(&inL[start], &inR[start], &outL[start], &outR[start], frames, key ? &keyL[start] : nullptr,
                         key ? &keyR[start] : nullptr);
    }
    const LatencyAlignment::Frames kept = aligned(inL.data(), inR.data(), n);
    float* keptOutL = outL.data() + kept.skipped;
    float* keptOutR = outR.data() + kept.skipped;
    // Without normalisation, the aligned frames go straight to the file.
    if (!spool) return deliver(kept.inL, kept.inR, keptOutL, keptOutR, kept.count);
    // The loudness is measured on the kept outputs before any gain, the figure the gain is derived
    // from.
    rendered->add(keptOutL, keptOutR, kept.count);
    spool->write(kept.inL, kept.inR, keptOutL, keptOutR, kept.count);
  };
  for (;;) {
    // A read of 0 frames ends the input.
    const size_t n = input.read(inL.data(), inR.data(), chunk);
    if (n == 0) break;
    if (key) {
      // A key shorter than the input is padded with silence.
      const size_t got = key->read(keyL.data(), keyR.data(), n);
      std::fill(keyL.begin() + static_cast<std::ptrdiff_t>(got), keyL.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
      std::fill(keyR.begin() + static_cast<std::ptrdiff_t>(got), keyR.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
    }
    processChunk(n);
    // Progress reports frames read, not frames written, which differ by the latency.
    if (hooks.progress) hooks.progress(input.framesRead(), format);
  }
  // After the input, zeros are processed for as many frames as the alignment still owes.
  if (const size_t tail = aligned.pending()) {
    // The key buffers are cleared too; they are empty when there is no key.
    for (std::vector<float>* silent : {&inL, &inR, &keyL, &keyR}) std::fill(silent->begin(), silent->end(), 0.0f);
    processChunk(tail);
  }

  // Damage is judged after the whole input is read, before the second pass and before the writer
  // is finished.
  reportDamage(input, options.allowDamaged, hooks, "nothing written; --allow-damaged keeps what was read",
               "kept what was read");
  if (key)
    reportDamage(*key, options.allowDamaged, hooks, "nothing written; --allow-damaged keys with what was read",
                 "keyed with what was read, then silence");
  if (spool) {
    // The second pass: one static gain over the whole render.
    std::string warning;
    // An unmeasurable render leaves the gain empty, and value_or(0) then makes the factor 1:
    // written unchanged.
    report.loudnessGainDb = normalisingGain(rendered->result(), *options.loudness, options.truePeak, warning);
    if (!warning.empty() && hooks.warn) hooks.warn(outPath + ": " + warning);
    // Decibels to a linear factor: +6 dB gives 10^(6/20), about 1.995.
    const auto gain = static_cast<float>(std::pow(10.0, report.loudnessGainDb.value_or(0.0) / 20.0));
    // The first-pass buffers are reused here, since the input is done.
    while (const size_t n = spool->read(inL.data(), inR.data(), outL.data(), outR.data(), chunk)) {
      for (size_t i = 0; i < n; ++i) outL[i] *= gain, outR[i] *= gain;
      deliver(inL.data(), inR.data(), outL.data(), outR.data(), n);
    }
  }
  // The summary is taken once every frame has been delivered, the second pass included.
  const Summary summary = meter.summary();
  writer.finish();
  if (envelope) envelope->writeAll(envelopeLines);
  if (plot) plot->writeAll(plotOf(meter.track(), input.path(), *processor, plotFormat));

  report.seconds = summary.seconds;
  report.before = {summary.inputPeakDb, summary.inputRmsDb, std::nullopt};
  report.after = {summary.outputPeakDb, summary.outputRmsDb, std::nullopt};
  if (loudnessIn) {
    report.before.loudness = loudnessIn->result();
    report.after.loudness = loudnessOut->result();
  }
  // The dynamics' own reduction: the level change less the static gains
  // after them (Output, the loudness gain), which are reported apart.
  report.outputGainDb = processor->outputGainDb();
  // A non-finite Output gain counts as 0 dB here.
  const double staticDb = (report.outputGainDb && std::isfinite(*report.outputGainDb) ? *report.outputGainDb : 0.0) +
                          report.loudnessGainDb.value_or(0.0);
  // The lowest window gain less the static gains, never above 0: a lowest gain of -4 dB with +5 dB
  // of static gain gives -9 dB. When the meter has no finite lowest gain, its own largest
  // reduction is used instead.
  report.largestReductionDb =
      std::isfinite(summary.lowestGainDb) ? std::min(0.0, summary.lowestGainDb - staticDb) : summary.largestReductionDb;
  report.largestGainChangeDb = summary.largestGainChangeDb;
  // The count is of samples clipped by the writer, in either pass.
  report.clipped = writer.clipped();
  if (report.clipped > 0 && hooks.warn)
    hooks.warn(std::to_string(report.clipped) + " samples were clipped at full scale in " + outPath +
               " (use --subtype float to keep them)");
  report.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

// A rate of 0 or below means the input is not read as raw; an unrecognised encoding name falls
// back to 16-bit PCM.
RawFormat rawFormatOf(const Options& options) {
  if (options.rawRate <= 0) return {};
  return {options.rawRate, options.rawChannels, subtypeNamed(options.rawEncoding).value_or(SF_FORMAT_PCM_16)};
}

// Reads and measures only: no processor, no outputs, and loudness always measured.
FileReport analyzeFile(const std::string& path, bool allowDamaged, const RawFormat& raw, const RenderHooks& hooks) {
  const auto started = std::chrono::steady_clock::now();
  AudioReader input(path, raw);
  const AudioInfo& format = input.info();
  LevelMeter meter(format.sampleRate);
  LoudnessMeter loudness(format.channels, format.sampleRate);
  std::vector<float> left(kChunkFrames), right(kChunkFrames);
  while (const size_t n = input.read(left.data(), right.data(), kChunkFrames)) {
    // The input stands in as the meter's output too, since nothing changes it.
    meter.add(left.data(), right.data(), left.data(), right.data(), n);
    loudness.add(left.data(), right.data(), n);
  }
  // Damage is checked after reading, so with --allow-damaged the figures cover what was read.
  reportDamage(input, allowDamaged, hooks, "--allow-damaged measures what was read", "measured what was read");
  const Summary summary = meter.summary();
  FileReport report;
  report.input = path;
  report.sampleRate = format.sampleRate;
  report.channels = format.channels;
  report.seconds = summary.seconds;
  report.before = {summary.inputPeakDb, summary.inputRmsDb, loudness.result()};
  report.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

}  // namespace cli
