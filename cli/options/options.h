// What a command line asks for.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "cli/render/render.h"
#include "engine/controls/controls.h"
#include "engine/static_curve.h"

namespace cli {

// The command line asks for something invalid (exit code 2).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Dither before integer output: TPDF noise of one step's size each way.
enum class Dither {
  kAuto,  // for outputs of 16 bits or fewer, as sox does
  kTpdf,  // for every integer output
  kNone,  // the samples exactly as processed, rounded
};

struct Options {
  std::vector<std::string> positional;
  std::vector<std::string> given;  // the options as written, in order
  Settings settings;
  bool inUnits = false;  // settings in dB, ms, ratios: for Sorvex only
  bool triggerSet = false;
  std::string receiving;  // the --trigger RECEIVE channel's name, when given
  GainLaw curve = GainLaw::kPrecise;  // Sorvex's engine only
  bool curveSet = false;
  std::optional<size_t> preset;  // a factory preset, by its index
  std::optional<double> quality, compression;  // the encoder's, 0 to 1
  std::string envelopePath;  // the levels and the gain as CSV
  std::vector<std::pair<controls::Id, double>> everyday;  // knee, mix, ...: the precise curve's
  std::string pluginPath;
  int32_t block = 512;
  std::string format, subtype, keyPath, plotPath;
  std::string outputPath;  // -o: the curve's file, or a batch's folder
  bool quiet = false;
  bool allowDamaged = false;
  bool json = false;
  Dither dither = Dither::kAuto;
  // Batches.
  int jobs = 0;  // 0: one per processor
  bool recursive = false;
  std::string namePattern;  // {name} and {ext} of the input
  bool skipExisting = false, overwrite = false;
  // Loudness normalisation after the dynamics: integrated LUFS, true-peak ceiling.
  std::optional<double> loudness;
  double truePeak = -1.0;
  // Headerless (RAW) inputs: all three, or none.
  int rawRate = 0, rawChannels = 0;
  std::string rawEncoding;
};

}  // namespace cli
