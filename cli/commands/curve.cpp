// sorvex curve: the static curve as a picture, Sorvex's or another plug-in's measured.
#include "cli/commands/commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "cli/output/output_file.h"
#include "cli/report/plot.h"

#include "cli/commands/common.h"

namespace cli::commands {

// Another plug-in's curve, measured: steady levels from -60 to 0 dBFS, each
// until the output settles (at most a minute of audio).
std::vector<std::pair<double, double>> measuredCurve(PluginLibrary* library, const Options& options) {
  // Every level is measured at 44.1 kHz in blocks of 512 samples, whatever --block says, because
  // curveOptions carries this block to prepare.
  constexpr float kRate = 44100.0f;
  constexpr int32_t kBlock = 512;
  Options curveOptions = options;
  curveOptions.block = kBlock;
  std::vector<std::pair<double, double>> points;
  std::vector<float> in(kBlock), out(kBlock), discard(kBlock);
  for (int dB = -60; dB <= 0; ++dB) {
    // Each level gets a processor prepared anew, so no level starts from the gain the one before
    // left.
    auto processor = prepare(library, curveOptions, options.settings, kRate, true);
    // Amplitude from dBFS: -20 dB gives 0.1, 0 dB gives 1.0.
    const auto level = static_cast<float>(std::pow(10.0, dB / 20.0));
    std::fill(in.begin(), in.end(), level);
    float previous = -1.0f;
    // At most 60 * 44100 / 512 = 5167 blocks in integer division, just under a minute of audio.
    for (int block = 0; block < 60 * 44100 / kBlock; ++block) {
      processor->process(in.data(), in.data(), out.data(), discard.data(), kBlock);
      // Settled once the last sample moves by at most 1e-7 of the level from one block to the
      // next, and never before the tenth block; at -60 dB (level 0.001) that allows 1e-10.
      if (std::fabs(out.back() - previous) <= 1e-7f * level && block > 8) break;
      previous = out.back();
    }
    points.push_back({static_cast<double>(dB), toDecibels(std::fabs(out.back()))});
  }
  return points;
}

int curve(const Options& options) {
  expectPositional(options, 0, 0, "curve");
  if (options.outputPath.empty()) throw UsageError("curve needs -o FILE.svg or -o FILE.png");
  const PictureFormat format = pictureFormat("curve", options.outputPath);
  if (!options.overwrite) refuseExisting(options.outputPath);
  if (format == PictureFormat::kPng) refuseTerminal(options.outputPath, "a PNG picture");
  const std::unique_ptr<PluginLibrary> library = hostedPlugin(options);
  OutputFile output(options.outputPath);
  std::vector<std::pair<double, double>> measured;
  std::optional<display::Scene> curve = prepare(library.get(), options, options.settings, 44100.0f, true)->curve();
  display::Scene scene;
  if (curve) {
    scene = *curve;
  } else {
    measured = measuredCurve(library.get(), options);
    // Captures measured by reference; it lives until curve returns, past the last call in the
    // table below.
    scene.outputDb = [&measured](double inputDb) {
      // Outside -60 to 0 dB, and for a NaN input, which fails both comparisons, the curve has no
      // value.
      if (!(inputDb >= measured.front().first && inputDb <= measured.back().first)) return double{NAN};
      // Points lie 1 dB apart from -60, so the index is the whole dB above -60, capped so i + 1
      // stays valid: -12.5 gives i = 47 (the -13 dB point) and t = 0.5; 0 gives i = 59 and t = 1,
      // the last point.
      const size_t i = std::min(static_cast<size_t>(inputDb - measured.front().first), measured.size() - 2);
      const double t = inputDb - measured[i].first;
      return measured[i].second + t * (measured[i + 1].second - measured[i].second);
    };
  }
  output.writeAll(curvePicture(scene, "Static curve", format));
  if (!options.quiet) {
    // Standard error when the picture goes to standard output.
    FILE* info = options.outputPath == "-" ? stderr : stdout;
    std::fprintf(info, "input dBFS  output dBFS\n");
    for (int dB = -60; dB <= 0; dB += 6) std::fprintf(info, "%10d  %11.1f\n", dB, scene.outputDb(dB));
    std::fprintf(info, "wrote %s\n", options.outputPath == "-" ? "standard output" : options.outputPath.c_str());
  }
  return kSuccess;
}

}  // namespace cli::commands
