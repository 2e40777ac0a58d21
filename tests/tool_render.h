// The tool's render of a stereo fixture, for tests that compare an edition's
// samples with it: the fixture written as a float WAV, `sorvex render` run on
// it with the options given, and its output read back interleaved.
#pragma once

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_support {

// Interleaved samples, or nothing when the tool failed or its output is not
// as long as the fixture.
inline std::vector<float> toolRender(const std::string& folder, const std::string& name, const float* left,
                                     const float* right, size_t frames, int rate, const std::string& options) {
  const std::string in = folder + "/" + name + "-in.wav", out = folder + "/" + name + "-tool.wav";
  SF_INFO format{};
  format.samplerate = rate;
  format.channels = 2;
  format.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(in.c_str(), SFM_WRITE, &format);
  if (!file) return {};
  std::vector<float> interleaved(2 * frames);
  for (size_t i = 0; i < frames; ++i) interleaved[2 * i] = left[i], interleaved[2 * i + 1] = right[i];
  sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
  sf_close(file);
  std::remove(out.c_str());
  const std::string command = std::string(SORVEX_CLI_PATH) + " render " + in + " " + out + " --quiet " + options;
  if (std::system(command.c_str()) != 0) return {};
  SF_INFO read{};
  file = sf_open(out.c_str(), SFM_READ, &read);
  if (!file) return {};
  std::vector<float> rendered(2 * frames);
  const sf_count_t got = sf_readf_float(file, rendered.data(), static_cast<sf_count_t>(frames));
  sf_close(file);
  if (got != static_cast<sf_count_t>(frames)) return {};
  return rendered;
}

// The first index where two renders differ (their size when none does).
inline size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  size_t first = 0;
  while (first < a.size() && first < b.size() && a[first] == b[first]) ++first;
  return first;
}

}  // namespace testing_support
