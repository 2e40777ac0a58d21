// Audio files through libsndfile, read and written block by block, so memory
// stays the same whatever their length.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/audio/buffered_file.h"
#include "cli/output/output_file.h"

namespace cli {

// Text fields (title, artist, comment, ...) by libsndfile's SF_STR_ codes.
using Metadata = std::vector<std::pair<int, std::string>>;

struct AudioInfo {
  int sampleRate = 44100;
  int channels = 2;  // 1 or 2
  int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  int64_t declaredFrames = 0;  // what the header says; trusted for nothing but reports
  bool lengthKnown = false;    // a seekable file whose length the header gives
  double seconds() const { return static_cast<double>(declaredFrames) / sampleRate; }
};

// How to read headerless (RAW) samples, which say nothing of themselves: the
// rate, the channels and the sample type (libsndfile's SF_FORMAT_ subtype),
// little-endian. A rate of 0: the input is not RAW.
struct RawFormat {
  int sampleRate = 0;
  int channels = 0;
  int subtype = 0;
  bool given() const { return sampleRate > 0; }
};

// The sample type a name gives (pcm16, float, ... as --subtype takes them).
std::optional<int> subtypeNamed(const std::string& name);

// Reads a mono or stereo file, or standard input ("-").
class AudioReader {
 public:
  // Throws FileError with the reason when the file cannot be opened or is
  // not mono or stereo audio.
  explicit AudioReader(const std::string& path, const RawFormat& raw = {});
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  const AudioInfo& info() const { return header; }
  const std::string& path() const { return name; }
  // Up to `frames` frames into `left` and `right` (a mono file fills both);
  // 0 at the end.
  size_t read(float* left, float* right, size_t frames);
  int64_t framesRead() const { return done; }
  Metadata metadata() const;
  // After the end: why decoding stopped short of the declared length, or
  // failed, when it did.
  std::optional<std::string> damage() const;

 private:
  std::string name;
  int fd = -1;
  std::unique_ptr<BufferedFile> buffered;
  SNDFILE* file = nullptr;
  AudioInfo header;
  std::vector<float> interleaved;
  int64_t done = 0;
  int64_t nonFinite = 0;  // samples read as silence
  bool ended = false;
};

// Writes a mono or stereo file to an output that is already open. Formats
// whose header is completed at the end (WAV, AIFF, CAF, ...) cannot stream
// into a pipe: there they go to an unlinked temporary file first, copied out
// when complete. FLAC, Ogg, AU and RAW stream as they go.
class AudioWriter {
 public:
  // With `dither`, integer samples get TPDF noise of one step each way
  // before rounding (the same noise for the same file, every run).
  AudioWriter(OutputFile& output, int format, int channels, int sampleRate, bool dither = false);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // The fields the format holds, before the first write; others are dropped.
  void setMetadata(const Metadata& fields);
  // The encoder's settings, before the first write, each 0 to 1: a lossy
  // format's quality (1 the best), FLAC's compression (1 the smallest).
  void setEncoding(std::optional<double> quality, std::optional<double> compression);
  // What the file will hold of these samples: integer formats clip them at
  // full scale (counted), in place, so that figures measured afterwards are
  // the file's.
  void clipAsWritten(float* left, float* right, size_t frames);
  // Integer formats clip at full scale (clipAsWritten has counted them).
  void write(const float* left, const float* right, size_t frames);
  // Completes the file and the output.
  void finish();
  int64_t clipped() const { return clippedSamples; }

 private:
  OutputFile& output;
  SNDFILE* file = nullptr;
  int spool = -1;  // the temporary file, for a pipe
  std::string spoolFolder;
  // The message for a write that failed for `error` (errno; 0: libsndfile's own).
  [[noreturn]] void failed(int error) const;
  std::unique_ptr<BufferedFile> buffered;
  int channels;
  bool integer;
  float ditherStep = 0.0f;  // one integer step, 0 without dither
  std::minstd_rand noise;
  std::vector<float> interleaved;
  int64_t clippedSamples = 0;
};

// The output's format: the container from `formatName`, else from the
// output's file extension (else WAV for standard output); a name and an
// extension that disagree are an error. The sample type from `subtypeName`,
// else the input's where the container takes it, else the nearest it does;
// `note` then says what was chosen. Names are case-insensitive. Throws
// FileError for unknown names and impossible combinations.
int chooseFormat(const std::string& outputPath, int inputFormat, const std::string& formatName,
                 const std::string& subtypeName, int channels, int sampleRate, std::string& note);

// "FLAC, 24-bit": a format as people name it.
std::string describeFormat(int format);

// Whether a file name's extension names a format libsndfile knows (wav,
// flac, ogg, aiff, ...), any case.
bool isAudioFileName(const std::string& name);

// Whether samples of this format are integers (and so clip at full scale).
bool isIntegerFormat(int format);

}  // namespace cli
