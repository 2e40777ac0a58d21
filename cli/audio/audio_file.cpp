/*
 * Wraps libsndfile for the command line: picking an output container and sample type from a file
 * name, --format and sample-type names, reading mono or stereo audio into separate left and right
 * float buffers, and writing such buffers back out. AudioReader opens standard input, a regular
 * file through a BufferedFile, or another descriptor directly; it counts the frames read and the
 * non-finite samples, and afterwards reports damage. AudioWriter writes a seekable output through
 * a BufferedFile, other outputs as a stream on a duplicated descriptor, or else through a scratch
 * spool that finish copies out. The caller creates the writer, may set metadata and encoding,
 * writes blocks, then calls finish, which commits the output.
 */
#include "cli/audio/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "cli/output/paths.h"

namespace cli {
namespace {

// The containers libsndfile writes, by its own extension names, and the
// names people also use.
std::optional<int> majorFormat(const std::string& name) {
  // Names are lowercased, so "WAV" matches "wav". The aliases are tried before libsndfile's own
  // list.
  const std::string wanted = lowercase(name);
  static const std::map<std::string, int> kAliases = {
      {"ogg", SF_FORMAT_OGG}, {"opus", SF_FORMAT_OGG}, {"aif", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF},
      {"wave", SF_FORMAT_WAV}, {"mp3", SF_FORMAT_MPEG}};
  if (const auto alias = kAliases.find(wanted); alias != kAliases.end()) return alias->second;
  int count = 0;
  // Every major format is enumerated by index. Masking with SF_FORMAT_TYPEMASK leaves only the
  // container bits, ready to be ORed with a subtype.
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    info.format = i;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
    if (info.extension && wanted == lowercase(info.extension)) return info.format & SF_FORMAT_TYPEMASK;
  }
  return std::nullopt;
}

const std::map<std::string, int>& subtypeNames() {
  static const std::map<std::string, int> kNames = {
      {"pcm8", SF_FORMAT_PCM_S8},  {"pcmu8", SF_FORMAT_PCM_U8},  {"pcm16", SF_FORMAT_PCM_16},
      {"pcm24", SF_FORMAT_PCM_24}, {"pcm32", SF_FORMAT_PCM_32},  {"float", SF_FORMAT_FLOAT},
      {"double", SF_FORMAT_DOUBLE}, {"ulaw", SF_FORMAT_ULAW},    {"alaw", SF_FORMAT_ALAW},
      {"vorbis", SF_FORMAT_VORBIS}, {"opus", SF_FORMAT_OPUS},    {"mp3", SF_FORMAT_MPEG_LAYER_III}};
  return kNames;
}

bool writable(int format, int channels, int sampleRate) {
  // libsndfile's check passes MPEG Layer III in any container, and its open
  // then fails: it is written in MPEG files only.
  if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III && (format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG)
    return false;
  // sf_format_check judges the whole combination of container, sample type, channel count and
  // rate. A nonzero result means libsndfile accepts it.
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = sampleRate;
  info.format = format;
  return sf_format_check(&info) != 0;
}

// Sample types to try for an input of type `from`, nearest first.
std::vector<int> nearestSubtypes(int from) {
  // The lossless neighbours come first, then the lossy codecs, then µ-law and A-law last. For
  // 16-bit input the order is pcm16, pcm24, pcm32, float, vorbis, opus, mp3, ulaw, alaw, and
  // chooseFormat takes the first one writable accepts.
  const std::vector<int> lossy = {SF_FORMAT_VORBIS, SF_FORMAT_OPUS, SF_FORMAT_MPEG_LAYER_III};
  std::vector<int> order;
  switch (from) {
    case SF_FORMAT_PCM_S8:
    // `from` leads, so unsigned 8-bit input tries its own type before signed 8-bit.
    case SF_FORMAT_PCM_U8: order = {from, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}; break;
    case SF_FORMAT_PCM_16: order = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT}; break;
    case SF_FORMAT_PCM_24: order = {SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_16}; break;
    case SF_FORMAT_PCM_32: order = {SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16}; break;
    case SF_FORMAT_DOUBLE: order = {SF_FORMAT_DOUBLE, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16}; break;
    default: order = {from, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16}; break;
  }
  order.insert(order.end(), lossy.begin(), lossy.end());
  order.insert(order.end(), {SF_FORMAT_ULAW, SF_FORMAT_ALAW});
  return order;
}

std::string formatInfoName(int format, int command) {
  SF_FORMAT_INFO info{};
  info.format = format;
  // "unknown" stands in when libsndfile has no entry or no name, so messages never build from a
  // null pointer.
  if (sf_command(nullptr, command, &info, sizeof info) != 0 || !info.name) return "unknown";
  return info.name;
}

// A device, FIFO or socket: written like standard output.
bool isDevice(const std::string& path) {
  struct stat status;
  // A path that does not exist yet fails stat and so counts as a file, not a device.
  return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

}  // namespace

bool isAudioFileName(const std::string& name) {
  const std::string extension = extensionOf(name);
  // A name without an extension, or whose extension is neither an alias nor a libsndfile
  // extension, is not an audio file name.
  return !extension.empty() && majorFormat(extension).has_value();
}

bool isIntegerFormat(int format) {
  // Only the sample-type bits decide. Everything not listed, µ-law and A-law included, counts as
  // integer, which in AudioWriter enables dither and clipping.
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return false;
    default: return true;
  }
}

std::string describeFormat(int format) {
  return formatInfoName(format & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_INFO) + ", " +
         formatInfoName(format & SF_FORMAT_SUBMASK, SFC_GET_FORMAT_INFO);
}

int chooseFormat(const std::string& outputPath, int inputFormat, const std::string& formatName,
                 const std::string& subtypeName, int channels, int sampleRate, std::string& note) {
  struct stat status;
  // A folder as output is refused first, and the message points to -o for rendering into it.
  if (outputPath != "-" && stat(outputPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    throw FileError(outputPath + " is a folder: name an output file, or render into the folder with -o " + outputPath);
  const std::string extension = outputPath == "-" ? "" : extensionOf(outputPath);
  // An unknown extension gives 0, which the branches below treat as no extension at all.
  const int fromExtension = extension.empty() ? 0 : majorFormat(extension).value_or(0);
  int major;
  // The container comes from --format, which must agree with a known extension; else from the
  // extension; else WAV for standard output or a device; else an error. For example, "out.flac"
  // with --format wav throws, and "-" alone gives WAV.
  if (!formatName.empty()) {
    const std::optional<int> named = majorFormat(formatName);
    if (!named) throw FileError("unknown format " + formatName + " (libsndfile's names: wav, flac, ogg, aiff, caf, w64, rf64, au, ...)");
    if (fromExtension != 0 && fromExtension != *named)
      throw FileError("--format " + formatName + " does not match the output's extension ." + extension);
    major = *named;
  } else if (fromExtension != 0) {
    major = fromExtension;
  } else if (outputPath == "-" || isDevice(outputPath)) {
    major = SF_FORMAT_WAV;
  } else if (outputPath.empty()) {
    throw FileError("the output's name is empty; name a file, or - for standard output");
  } else {
    throw FileError("cannot tell the output format from " + outputPath + "; name it with --format");
  }

  // A named sample type is used as is or rejected. There is no fallback to a nearer type.
  if (!subtypeName.empty()) {
    const auto found = subtypeNames().find(lowercase(subtypeName));
    if (found == subtypeNames().end())
      throw FileError("unknown sample type " + subtypeName +
                      " (pcm8, pcmu8, pcm16, pcm24, pcm32, float, double, ulaw, alaw, vorbis, opus, mp3)");
    if (!writable(major | found->second, channels, sampleRate))
      throw FileError("libsndfile cannot write " + formatInfoName(major, SFC_GET_FORMAT_INFO) + " with " +
                      formatInfoName(found->second, SFC_GET_FORMAT_INFO) + " samples");
    return major | found->second;
  }
  // Without a named type, the input's own sample type is the first choice.
  const int wanted = inputFormat & SF_FORMAT_SUBMASK;
  // An Opus file name asks for Opus.
  if (lowercase(extension) == "opus" && formatName.empty() && writable(major | SF_FORMAT_OPUS, channels, sampleRate))
    return major | SF_FORMAT_OPUS;
  for (int subtype : nearestSubtypes(wanted)) {
    if (!writable(major | subtype, channels, sampleRate)) continue;
    // note is set only when the chosen type differs from the input's. Otherwise it is left as the
    // caller passed it.
    if (subtype != wanted)
      note = formatInfoName(major, SFC_GET_FORMAT_INFO) + " cannot hold " + formatInfoName(wanted, SFC_GET_FORMAT_INFO) +
             " samples; writing " + formatInfoName(subtype, SFC_GET_FORMAT_INFO);
    return major | subtype;
  }
  // Reached when no type in the list passes, as when the container refuses this channel count or
  // rate.
  throw FileError("libsndfile cannot write " + formatInfoName(major, SFC_GET_FORMAT_INFO) + " with " +
                  std::to_string(channels) + " channels at " + std::to_string(sampleRate) + " Hz");
}

std::optional<int> subtypeNamed(const std::string& name) {
  const auto found = subtypeNames().find(lowercase(name));
  if (found == subtypeNames().end()) return std::nullopt;
  return found->second;
}

AudioReader::AudioReader(const std::string& path, const RawFormat& raw) : name(path == "-" ? "standard input" : path) {
  SF_INFO info{};
  // The RAW settings go into SF_INFO before opening so libsndfile reads a headerless stream with
  // them. Little-endian is always assumed.
  if (raw.given()) {
    info.format = SF_FORMAT_RAW | raw.subtype | SF_ENDIAN_LITTLE;
    info.samplerate = raw.sampleRate;
    info.channels = raw.channels;
  }
  if (path == "-") {
    // SF_FALSE leaves standard input open when libsndfile closes its handle.
    file = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
    if (!file)
      throw FileError("cannot read standard input: " + std::string(sf_strerror(nullptr)) +
                      " (libsndfile reads WAV, AIFF, AU, Ogg and RAW from a pipe, not FLAC, CAF or W64)");
  } else {
    // The system's reason first (missing, a folder, no permission), then
    // libsndfile's.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError("cannot read " + path + ": " + reason(errno));
    // The RAW options describe a file without a header: read one that has
    // a header as RAW and its header would play as samples.
    if (raw.given()) {
      // The probe opens the path without the RAW settings. If libsndfile recognises it, the file
      // has a header and the RAW options are refused.
      SF_INFO probe{};
      if (SNDFILE* known = sf_open(path.c_str(), SFM_READ, &probe)) {
        sf_close(known);
        close(fd);
        throw FileError(path + " is a " + formatInfoName(probe.format & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_INFO) +
                        " file with a header; --raw-rate, --raw-channels and --raw-encoding are for headerless files");
      }
    }
    struct stat status;
    // Opening a directory read-only can succeed, so it is caught here with fstat.
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
      close(fd);
      throw FileError("cannot read " + path + ": it is a directory");
    }
    // Regular files are read through BufferedFile's virtual I/O. Pipes and devices go to
    // sf_open_fd without handing it fd, so the destructor closes fd.
    if (S_ISREG(status.st_mode)) {
      buffered = std::make_unique<BufferedFile>(fd);
      SF_VIRTUAL_IO io = BufferedFile::callbacks();
      file = sf_open_virtual(&io, SFM_READ, &info, buffered.get());
    } else {
      file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    }
    // An empty regular file gets a plain message instead of libsndfile's.
    if (!file && S_ISREG(status.st_mode) && status.st_size == 0) {
      close(fd);
      throw FileError("cannot read " + path + ": the file is empty");
    }
    if (!file) {
      close(fd);
      // A .raw name that failed to open gets a hint about the three RAW options.
      const bool raw = lowercase(extensionOf(path)) == "raw";
      throw FileError("cannot read " + path + ": not an audio file libsndfile reads (" + sf_strerror(nullptr) + ")" +
                      (raw ? "; a headerless RAW file needs --raw-rate, --raw-channels and --raw-encoding" : ""));
    }
  }
  // Only mono and stereo are accepted.
  if (info.channels < 1 || info.channels > 2) {
    sf_close(file);
    throw FileError(name + " has " + std::to_string(info.channels) +
                    " channels; sorvex processes mono and stereo files only");
  }
  header.sampleRate = info.samplerate;
  header.channels = info.channels;
  header.format = info.format;
  header.declaredFrames = info.frames;
  // The declared frame count is trusted only for seekable input whose count is below SF_COUNT_MAX.
  // damage compares frames read with it only then.
  header.lengthKnown = info.seekable && info.frames >= 0 && info.frames < SF_COUNT_MAX;
}

AudioReader::~AudioReader() {
  // libsndfile is closed before the BufferedFile it reads through is destroyed, and the descriptor
  // is closed last.
  if (file) sf_close(file);
  buffered.reset();
  if (fd >= 0) close(fd);
}

size_t AudioReader::read(float* left, float* right, size_t frames) {
  // Once a read returns nothing, ended keeps every later call at 0 without touching libsndfile
  // again.
  if (ended || frames == 0) return 0;
  const auto channels = static_cast<size_t>(header.channels);
  // The interleaved buffer grows to the largest request seen and is reused.
  if (interleaved.size() < frames * channels) interleaved.resize(frames * channels);
  const sf_count_t got = sf_readf_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
  if (got <= 0) {
    ended = true;
    return 0;
  }
  const auto count = static_cast<size_t>(got);
  float* in = interleaved.data();
  // An infinite sample, or one that is not a number, in a float file would
  // make the output and every figure meaningless: it reads as silence, and
  // the file counts as damaged.
  for (size_t i = 0; i < count * channels; ++i)
    if (!std::isfinite(in[i])) in[i] = 0.0f, ++nonFinite;
  // Stereo is split as L0 R0 L1 R1 into left and right. Mono is copied to both sides, so callers
  // always get two filled buffers.
  if (channels == 2) {
    for (size_t i = 0; i < count; ++i) {
      left[i] = in[2 * i];
      right[i] = in[2 * i + 1];
    }
  } else {
    std::copy(in, in + count, left);
    std::copy(in, in + count, right);
  }
  // done feeds damage's "decoding stopped after N frames".
  done += got;
  return count;
}

Metadata AudioReader::metadata() const {
  Metadata fields;
  // Each string field libsndfile holds that is set and nonempty is kept under its field id, in the
  // form AudioWriter::setMetadata takes.
  for (int field = SF_STR_FIRST; field <= SF_STR_LAST; ++field)
    if (const char* text = sf_get_string(file, field); text && *text) fields.push_back({field, text});
  return fields;
}

std::optional<std::string> AudioReader::damage() const {
  // Checks run in this order: a libsndfile error, fewer frames than declared, a length warning in
  // the log, then non-finite samples. Only the first one found is reported.
  const std::string at = "decoding stopped after " + std::to_string(done) + " frames";
  if (sf_error(file) != SF_ERR_NO_ERROR) return name + ": " + at + ": " + sf_strerror(file);
  if (header.lengthKnown && done < header.declaredFrames)
    return name + ": " + at + " of " + std::to_string(header.declaredFrames) +
           " declared; the file is cut short or damaged";
  // libsndfile shortens a length that runs past the end of the file, and
  // says so in its log.
  // A sound data chunk longer than the file shows as "data : N (should be M)".
  char log[16384] = {};
  // The zeroed buffer and the size limit keep the log NUL-terminated for the scan. The scan splits
  // it at newlines, and a final line without a newline is still checked.
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  std::string line;
  for (const char* c = log;; ++c) {
    if (*c != '\n' && *c != '\0') {
      line += *c;
      continue;
    }
    // Lines for the RIFF, FORM or RF64 container chunk are skipped, so only a mismatch on other
    // chunks counts as damage.
    const bool container = line.rfind("RIFF", 0) == 0 || line.rfind("FORM", 0) == 0 || line.rfind("RF64", 0) == 0;
    if (!container && line.find("(should be") != std::string::npos)
      return name + ": " + std::to_string(done) + " frames read; the header declares more (the file is cut short)";
    line.clear();
    if (*c == '\0') break;
  }
  if (nonFinite > 0)
    return name + ": " + std::to_string(nonFinite) + (nonFinite == 1 ? " sample is" : " samples are") +
           " infinite or not a number (read as silence)";
  return std::nullopt;
}

AudioWriter::AudioWriter(OutputFile& target, int format, int channelCount, int sampleRate, bool dither)
    : output(target), channels(channelCount), integer(isIntegerFormat(format)) {
  // libsndfile scales floats by the largest positive integer of the type.
  if (dither && integer) {
    // ditherStep is one least step on libsndfile's float scale. PCM_16 gives 1/32767, about
    // 3.05e-5. Zero leaves dither off.
    switch (format & SF_FORMAT_SUBMASK) {
      case SF_FORMAT_PCM_S8:
      case SF_FORMAT_PCM_U8: ditherStep = 1.0f / 0x7F; break;
      case SF_FORMAT_PCM_16: ditherStep = 1.0f / 0x7FFF; break;
      case SF_FORMAT_PCM_24: ditherStep = 1.0f / 0x7FFFFF; break;
      case SF_FORMAT_PCM_32: ditherStep = static_cast<float>(1.0 / 0x7FFFFFFF); break;
      default: break;  // companded and compressed types take no dither
    }
  }
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = sampleRate;
  info.format = format;
  // info is captured by reference, so a reset of info before a later call is what libsndfile sees.
  auto openBuffered = [&](int descriptor) {
    buffered = std::make_unique<BufferedFile>(descriptor);
    SF_VIRTUAL_IO io = BufferedFile::callbacks();
    return sf_open_virtual(&io, SFM_WRITE, &info, buffered.get());
  };
  // Seekable outputs are written through a BufferedFile on the output's own descriptor. Other
  // outputs are written as a stream.
  if (output.seekable()) {
    file = openBuffered(output.descriptor());
  } else {
    // libsndfile gets a descriptor of its own: it closes it when it fails.
    const int own = dup(output.descriptor());
    if (own < 0) throw FileError("cannot write " + output.name() + ": " + reason(errno));
    file = sf_open_fd(own, SFM_WRITE, &info, SF_TRUE);
    // F_GETFD checks whether own is still open, so it is closed only when libsndfile has not
    // closed it already.
    if (!file && fcntl(own, F_GETFD) >= 0) close(own);
    if (!file) {
      // Not a format that streams: through a temporary file.
      try {
        spool = openScratchFile(&spoolFolder);
      } catch (const FileError& error) {
        throw FileError("cannot write " + output.name() + ": " + error.what());
      }
      // info is reset because the failed open may have changed it.
      info = SF_INFO{};
      info.channels = channels;
      info.samplerate = sampleRate;
      info.format = format;
      file = openBuffered(spool);
    }
  }
  if (!file) throw FileError("cannot write " + output.name() + " as " + describeFormat(format) + ": " + sf_strerror(nullptr));
  // For integer output libsndfile is told to clamp out-of-range floats instead of letting them
  // wrap.
  if (integer) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioWriter::~AudioWriter() {
  if (file) sf_close(file);
  buffered.reset();
  if (spool >= 0) close(spool);
}

void AudioWriter::setMetadata(const Metadata& fields) {
  // The fields come from AudioReader::metadata, keyed by libsndfile's string ids.
  for (const auto& [field, text] : fields) sf_set_string(file, field, text.c_str());
}

void AudioWriter::setEncoding(std::optional<double> quality, std::optional<double> compression) {
  // Each setting is sent only when given. Any answer other than SF_TRUE throws with libsndfile's
  // message.
  double value = quality.value_or(0.0);
  if (quality && sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &value, sizeof value) != SF_TRUE)
    throw FileError("cannot set the encoder's quality for " + output.name() + ": " + sf_strerror(file));
  value = compression.value_or(0.0);
  if (compression && sf_command(file, SFC_SET_COMPRESSION_LEVEL, &value, sizeof value) != SF_TRUE)
    throw FileError("cannot set the compression for " + output.name() + ": " + sf_strerror(file));
}

void AudioWriter::clipAsWritten(float* left, float* right, size_t frames) {
  // Clamps in place and counts samples beyond ±1, for integer output only. For example, 1.2
  // becomes 1.0 and adds one to clippedSamples. The negated test lets NaN through unchanged.
  if (!integer) return;
  for (float* side : {left, right}) {
    // For mono only the left buffer is clamped.
    if (side == right && channels == 1) break;
    for (size_t i = 0; i < frames; ++i) {
      if (!(std::fabs(side[i]) > 1.0f)) continue;
      ++clippedSamples;
      side[i] = side[i] > 0.0f ? 1.0f : -1.0f;
    }
  }
}

void AudioWriter::write(const float* left, const float* right, size_t frames) {
  const auto count = static_cast<size_t>(channels);
  if (interleaved.size() < frames * count) interleaved.resize(frames * count);
  float* out = interleaved.data();
  if (count == 2) {
    for (size_t i = 0; i < frames; ++i) {
      out[2 * i] = left[i];
      out[2 * i + 1] = right[i];
    }
  } else {
    std::copy(left, left + frames, out);
  }
  // Noise is added after interleaving, so each sample gets its own. The difference of two uniform
  // draws lies between about -ditherStep and +ditherStep, and values near zero are the most
  // likely.
  if (ditherStep > 0.0f) {
    // Triangular noise: the sum of two uniform values, -1 to +1 step.
    const float scale = ditherStep / static_cast<float>(std::minstd_rand::max());
    for (size_t i = 0; i < frames * count; ++i) {
      const auto a = static_cast<float>(noise()), b = static_cast<float>(noise());
      out[i] += (a - b) * scale;
    }
  }
  // errno is cleared so that failed sees only an error from this write.
  errno = 0;
  if (sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames))
    failed(errno);
}

void AudioWriter::failed(int error) const {
  // The reason comes from BufferedFile's stored failure first, then the given errno, then
  // libsndfile's message. A failure while spooling names the scratch folder.
  if (buffered && buffered->failure()) error = buffered->failure();
  // libsndfile reports a refused write of a descriptor as "No Error.": the
  // system's reason is the one to give.
  const std::string why = error ? reason(error) : file ? sf_strerror(file) : "write error";
  if (spool >= 0) throw FileError("cannot write the temporary file for " + output.name() + " in " + spoolFolder + ": " + why);
  throw FileError("cannot write " + output.name() + ": " + why);
}

void AudioWriter::finish() {
  errno = 0;
  // sf_close writes out what libsndfile still holds. file is cleared so the destructor does not
  // close it again.
  const int status = sf_close(file);
  file = nullptr;
  if (status != 0) {
    if (errno || (buffered && buffered->failure())) failed(errno);
    throw FileError("cannot write " + output.name() + ": " + sf_error_number(status));
  }
  // BufferedFile's own buffer is flushed only after libsndfile has finished with it.
  if (buffered && !buffered->flush()) failed(buffered->failure());
  // The spool is copied from offset 0 in 1 MiB chunks. Interrupted calls and short writes are
  // retried until each chunk is out.
  if (spool >= 0) {
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0;;) {
      const ssize_t got = pread(spool, buffer.data(), buffer.size(), at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw FileError("cannot write " + output.name() + ": " + reason(errno));
      if (got == 0) break;
      at += got;
      for (ssize_t done = 0; done < got;) {
        const ssize_t put = ::write(output.descriptor(), buffer.data() + done, static_cast<size_t>(got - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw FileError("cannot write " + output.name() + ": " + reason(errno));
        done += put;
      }
    }
  }
  // The output is committed only after all its data has been written.
  output.commit();
}

}  // namespace cli
