// Audio files through libsndfile: whole files read into two float channels,
// and written through a temporary file beside the target that replaces it
// only once complete.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct StereoAudio {
  int sampleRate = 44100;
  int channels = 2;  // as in the file: 1 or 2
  int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  std::vector<float> left, right;  // a mono file has equal channels
  size_t frames() const { return left.size(); }
  double seconds() const { return static_cast<double>(frames()) / sampleRate; }
};

// Reads a mono or stereo file; throws FileError otherwise.
StereoAudio readAudio(const std::string& path);

// The libsndfile format for a format name and subtype name ("wav", "pcm24");
// an empty name keeps that part of `base`. Throws FileError for unknown names
// and combinations the library cannot write.
int chooseFormat(int base, const std::string& formatName, const std::string& subtypeName, int channels,
                 int sampleRate);

// Writes `audio` (its channel count, rate and format) to `path`. Integer
// formats clip at full scale; returns how many samples were clipped.
size_t writeAudio(const std::string& path, const StereoAudio& audio);

}  // namespace cli
