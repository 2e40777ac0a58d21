// Compares the samples of two audio files bit for bit, writes a delayed copy,
// or checks that a host's export is whole.
//   audio_compare EXPECTED ACTUAL      exits 0 for the same channels, length and sample bits
//   audio_compare --delay N IN OUT     writes IN delayed by N frames (silence first, same length)
//   audio_compare --complete N FILE    exits 0 when FILE reads in full as N frames, every sample finite
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool read(const char* path, SF_INFO& info, std::vector<float>& samples) {
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (!file) {
    std::fprintf(stderr, "cannot read %s: %s\n", path, sf_strerror(nullptr));
    return false;
  }
  samples.resize(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  return true;
}

}  // namespace

int delay(long frames, const char* in, const char* out) {
  SF_INFO info{};
  std::vector<float> samples;
  if (!read(in, info, samples)) return 1;
  // The delay is counted in frames but applied to interleaved samples, so 10 frames of stereo
  // shift by 20 samples.
  const size_t shift = static_cast<size_t>(frames) * static_cast<size_t>(info.channels);
  // The output keeps the input's length. The first shift samples stay zero as silence, and the
  // input's last frames drop off the end.
  std::vector<float> delayed(samples.size(), 0.0f);
  for (size_t i = shift; i < samples.size(); ++i) delayed[i] = samples[i - shift];
  SF_INFO outInfo{};
  outInfo.channels = info.channels;
  outInfo.samplerate = info.samplerate;
  // The output is always 32-bit float WAV, whatever the input's format, so the read floats are
  // written as they are.
  outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(out, SFM_WRITE, &outInfo);
  if (!file) return 1;
  sf_writef_float(file, delayed.data(), info.frames);
  sf_close(file);
  return 0;
}

int complete(long long frames, const char* path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (!file) {
    std::printf("cannot read %s: %s\n", path, sf_strerror(nullptr));
    return 1;
  }
  std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
  // The frames actually read can fall short of the header's count, for example on a cut file,
  // which the check below reports.
  const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  // Both the header's frame count and the count actually read must equal the requested N.
  if (info.frames != frames || read != frames) {
    std::printf("%lld frames of %lld (%lld read)\n", static_cast<long long>(info.frames), frames,
                static_cast<long long>(read));
    return 1;
  }
  for (size_t i = 0; i < samples.size(); ++i)
    if (!std::isfinite(samples[i])) {
      // Dividing an interleaved index by the channel count gives its frame: index 7 of a stereo
      // file is frame 3.
      std::printf("a sample that is not finite at frame %zu\n", i / static_cast<size_t>(info.channels));
      return 1;
    }
  return 0;
}

int main(int argc, char** argv) {
  // The option forms are matched by exact argument count, so any other call with two file
  // arguments is a comparison.
  if (argc == 5 && std::strcmp(argv[1], "--delay") == 0) return delay(std::atol(argv[2]), argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "--complete") == 0) return complete(std::atoll(argv[2]), argv[3]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: audio_compare EXPECTED ACTUAL\n");
    return 2;
  }
  SF_INFO expectedInfo{}, actualInfo{};
  std::vector<float> expected, actual;
  if (!read(argv[1], expectedInfo, expected) || !read(argv[2], actualInfo, actual)) return 1;
  // Shapes are checked first, so the loop below can index both vectors alike.
  if (expectedInfo.channels != actualInfo.channels || expectedInfo.frames != actualInfo.frames) {
    std::printf("shapes differ: %d channels x %lld frames against %d x %lld\n", expectedInfo.channels,
                static_cast<long long>(expectedInfo.frames), actualInfo.channels,
                static_cast<long long>(actualInfo.frames));
    return 1;
  }
  size_t differences = 0, first = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    if (std::memcmp(&expected[i], &actual[i], sizeof(float)) != 0 && differences++ == 0) first = i;
  if (differences) {
    std::printf("%zu of %zu samples differ; the first at frame %zu: %.9g against %.9g\n", differences,
                expected.size(), first / static_cast<size_t>(expectedInfo.channels), expected[first], actual[first]);
    return 1;
  }
  std::printf("identical: %d channels x %lld frames\n", expectedInfo.channels, static_cast<long long>(expectedInfo.frames));
  return 0;
}
