/*
 * Reads a whole mono or stereo file into two float channels in one call. It maps format and
 * sample-type names onto libsndfile codes. It writes a StereoAudio through an AtomicFile whose
 * descriptor libsndfile takes over. The target is committed only after both the write and the
 * close succeed; otherwise FileError is thrown first.
 */
#include "cli/audio_file.h"

#include <unistd.h>

#include <cmath>
#include <map>

#include "cli/atomic_file.h"

namespace cli {

namespace {

bool isIntegerFormat(int format) {
  // Float, double, Vorbis and Opus count as non-integer; every other subtype counts as integer and
  // so gets clipping.
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS: return false;
    default: return true;
  }
}

}  // namespace

StereoAudio readAudio(const std::string& path) {
  // A zeroed SF_INFO lets libsndfile take the format from the header.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) throw FileError("cannot read " + path + ": " + sf_strerror(nullptr));
  if (info.channels < 1 || info.channels > 2) {
    sf_close(file);
    throw FileError(path + " has " + std::to_string(info.channels) +
                    " channels; sorvex processes mono and stereo files only");
  }
  StereoAudio audio;
  audio.sampleRate = info.samplerate;
  audio.channels = info.channels;
  audio.format = info.format;
  // One buffer holds the declared frame count, and only the frames actually read are copied out.
  std::vector<float> interleaved(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  if (read < 0) throw FileError("cannot read " + path);
  const auto frames = static_cast<size_t>(read);
  audio.left.resize(frames);
  audio.right.resize(frames);
  for (size_t i = 0; i < frames; ++i) {
    audio.left[i] = interleaved[i * static_cast<size_t>(info.channels)];
    // Takes each frame's last channel: index 1 for stereo, and index 0 again for mono, so a mono
    // file gets equal channels.
    audio.right[i] = interleaved[i * static_cast<size_t>(info.channels) + static_cast<size_t>(info.channels) - 1];
  }
  return audio;
}

int chooseFormat(int base, const std::string& formatName, const std::string& subtypeName, int channels,
                 int sampleRate) {
  static const std::map<std::string, int> kFormats = {
      {"wav", SF_FORMAT_WAV}, {"flac", SF_FORMAT_FLAC}, {"aiff", SF_FORMAT_AIFF},
      {"ogg", SF_FORMAT_OGG}, {"caf", SF_FORMAT_CAF},   {"w64", SF_FORMAT_W64},
  };
  static const std::map<std::string, int> kSubtypes = {
      {"pcm16", SF_FORMAT_PCM_16}, {"pcm24", SF_FORMAT_PCM_24}, {"pcm32", SF_FORMAT_PCM_32},
      {"float", SF_FORMAT_FLOAT},  {"double", SF_FORMAT_DOUBLE}, {"vorbis", SF_FORMAT_VORBIS},
  };
  int major = base & SF_FORMAT_TYPEMASK;
  int subtype = base & SF_FORMAT_SUBMASK;
  // Names match only exactly, against the lowercase keys.
  if (!formatName.empty()) {
    const auto found = kFormats.find(formatName);
    if (found == kFormats.end()) throw FileError("unknown format " + formatName + " (wav, flac, aiff, ogg, caf, w64)");
    major = found->second;
    // A container change keeps the sample type where the new container takes it.
    if (subtypeName.empty()) {
      // Without a sample type, WAV float changed to "flac" becomes FLAC 24-bit and any change to
      // "ogg" becomes Vorbis. Vorbis moved to another container becomes float, and other sample
      // types carry over.
      if (major == SF_FORMAT_FLAC && (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE || subtype == SF_FORMAT_PCM_32))
        subtype = SF_FORMAT_PCM_24;
      else if (major == SF_FORMAT_OGG)
        subtype = SF_FORMAT_VORBIS;
      else if (subtype == SF_FORMAT_VORBIS)
        subtype = SF_FORMAT_FLOAT;
    }
  }
  if (!subtypeName.empty()) {
    const auto found = kSubtypes.find(subtypeName);
    if (found == kSubtypes.end())
      throw FileError("unknown sample type " + subtypeName + " (pcm16, pcm24, pcm32, float, double, vorbis)");
    subtype = found->second;
  }
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = sampleRate;
  info.format = major | subtype;
  if (!sf_format_check(&info)) throw FileError("libsndfile cannot write that format and sample type together");
  return info.format;
}

size_t writeAudio(const std::string& path, const StereoAudio& audio) {
  AtomicFile target(path);
  SF_INFO info{};
  info.channels = audio.channels;
  info.samplerate = audio.sampleRate;
  info.format = audio.format;
  const int descriptor = target.releaseDescriptor();
  // With SF_TRUE, sf_close closes the descriptor; only when opening fails is it closed here.
  SNDFILE* file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
  if (!file) {
    close(descriptor);
    throw FileError("cannot write " + path + ": " + sf_strerror(nullptr));
  }

  const bool integer = isIntegerFormat(audio.format);
  // Clipping mode makes out-of-range floats saturate at full scale instead of wrapping.
  if (integer) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const size_t channels = static_cast<size_t>(audio.channels);
  std::vector<float> interleaved(audio.frames() * channels);
  for (size_t i = 0; i < audio.frames(); ++i) {
    interleaved[i * channels] = audio.left[i];
    if (channels == 2) interleaved[i * channels + 1] = audio.right[i];
  }
  size_t clipped = 0;
  // The count is per interleaved sample, so a mono file's copied right channel is not counted.
  if (integer)
    for (float sample : interleaved)
      if (std::fabs(sample) > 1.0f) ++clipped;

  const auto frames = static_cast<sf_count_t>(audio.frames());
  const bool written = sf_writef_float(file, interleaved.data(), frames) == frames;
  // Both results are checked, since closing can also fail to write.
  const bool closed = sf_close(file) == 0;
  if (!written || !closed) throw FileError("cannot write " + path + ": the disk may be full");
  target.commit();
  return clipped;
}

}  // namespace cli
