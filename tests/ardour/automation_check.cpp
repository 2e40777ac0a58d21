// Checks an export of the LV2 automation scenario against its input export:
// Threshold steps from 0 to -30 dB at 1.0 s (a limiter), back at 1.5 s, and
// Output ramps from 0 to -12 dB between 2.0 and 2.5 s.
//   automation_check INPUT PROCESSED RATE
// - Before the step the output is the input, bit for bit (gain 1 at 0 dB).
// - The first changed sample is the step's, where the host splits its cycle.
// - Within 50 ms of the step the limiter holds the gain below -6 dB.
// - The ramp has no step between samples bigger than twice the ramp's
//   steepest slope (the host sends it as a staircase, one value a cycle).
// - After the ramp the gain is -12 dB.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::vector<float> read(const char* path, int& channels) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (!file) {
    std::fprintf(stderr, "cannot read %s: %s\n", path, sf_strerror(nullptr));
    std::exit(1);
  }
  std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  channels = info.channels;
  return samples;
}

int failed(const char* what, double value) {
  std::printf("FAILED: %s (%g)\n", what, value);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: automation_check INPUT PROCESSED RATE\n");
    return 2;
  }
  int channels = 0, processedChannels = 0;
  const std::vector<float> in = read(argv[1], channels), out = read(argv[2], processedChannels);
  const double rate = std::atof(argv[3]);
  if (channels != processedChannels || in.size() != out.size()) return failed("the exports differ in shape", 0);
  const size_t frames = in.size() / static_cast<size_t>(channels);
  auto at = [rate](double seconds) { return static_cast<size_t>(std::lround(seconds * rate)); };
  if (frames < at(2.9)) return failed("the export is too short", static_cast<double>(frames));
  // Gain of the left channel at frame i, where the input is loud enough.
  auto gain = [&](size_t i, double& g) {
    const float x = in[i * static_cast<size_t>(channels)];
    if (std::fabs(x) < 1e-3f) return false;
    g = out[i * static_cast<size_t>(channels)] / static_cast<double>(x);
    return true;
  };

  size_t first = frames;
  for (size_t i = 0; i < in.size() && first == frames; ++i)
    if (in[i] != out[i]) first = i / static_cast<size_t>(channels);
  if (first != at(1.0)) return failed("the first changed frame is not the step's", static_cast<double>(first));
  std::printf("threshold step: the output equals the input up to frame %zu, where the step is\n", first);

  double lowest = 1, g = 0;
  for (size_t i = at(1.05); i < at(1.45); ++i)
    if (gain(i, g)) lowest = std::min(lowest, std::fabs(g));
  if (!(20 * std::log10(lowest) < -6)) return failed("the limiter did not take the gain below -6 dB", lowest);

  const double steepest = 12.0 * std::log(10.0) / 20.0 / (0.5 * rate);  // dB-linear, at 0 dB
  double largest = 0, previous = 0;
  bool havePrevious = false;
  for (size_t i = at(2.0); i < at(2.5) + 2048; ++i) {
    const bool known = gain(i, g);
    if (known && havePrevious) largest = std::max(largest, std::fabs(g - previous));
    havePrevious = known;
    previous = g;
  }
  if (largest > 2 * steepest) return failed("the Output ramp steps", largest);
  std::printf("output ramp: largest step %.3g per sample, the ramp's steepest slope %.3g\n", largest, steepest);

  double sum = 0;
  int count = 0;
  for (size_t i = at(2.6); i < at(2.9); ++i)
    if (gain(i, g)) sum += 20 * std::log10(std::fabs(g)), ++count;
  const double after = count ? sum / count : 0;
  if (std::fabs(after + 12) > 0.1) return failed("the gain after the ramp is not -12 dB", after);
  std::printf("after the ramp: %.2f dB\n", after);
  return 0;
}
