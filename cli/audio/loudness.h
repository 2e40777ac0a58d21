// Loudness as EBU R 128 measures it (through libebur128): integrated loudness
// and loudness range of a stream, fed block by block; and its true peak as
// the limiter's true-peak detector measures it, so that a limited file
// reads at or below the ceiling it was limited to.
#pragma once

#include <ebur128.h>

#include "engine/precise/true_peak.h"

#include <cstddef>
#include <memory>
#include <optional>

namespace cli {

struct Loudness {
  std::optional<double> integratedLufs;  // none for silence or a stream too short to gate
  std::optional<double> rangeLu;         // none for a stream shorter than its 3 s windows, or silence
  std::optional<double> truePeakDbtp;    // none for silence
};

class LoudnessMeter {
 public:
  // Throws std::runtime_error when libebur128 cannot measure the stream.
  LoudnessMeter(int channels, int sampleRate);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // `frames` frames of one channel (mono) or two.
  void add(const float* left, const float* right, size_t frames);
  Loudness result() const;

 private:
  ebur128_state* state = nullptr;
  int channels;
  int rate;
  size_t frames = 0;
  std::unique_ptr<float[]> interleaved;
  size_t capacity = 0;
  precise::TruePeakMeter truePeaks[2];
};

}  // namespace cli
