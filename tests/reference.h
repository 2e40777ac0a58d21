// A plain per-sample model of the signal path, written from the behaviour the
// effect promises: RMS over a window of squares with a running sum (or a peak
// held per window), level x 200 into the gain table, one smoothing step,
// 1e-35 added in double precision, output gain. It reads the table,
// coefficients and output gain from an effect, and keeps its own detector and
// gain state. It runs with denormals flushed, as the effect's audio calls do.
#pragma once

#include <cfloat>
#include <cmath>
#include <vector>

#include "engine/base/denormals.h"
#include "engine/engine.h"

namespace testing_support {

struct ReferenceModel {
  int window = 44;
  std::vector<float> squares = std::vector<float>(44, 0.0f);
  float sum = 0.0f;
  float peak = 0.0f;
  int position = 0;
  float gain = 1.0f;

  void render(const Engine& fx, const float* keyL, const float* keyR, const float* inL, const float* inR,
              float* outL, float* outR, int frames, bool adding = false) {
    DenormalFlush flush;
    flush.engage();
    const bool peakDetector = fx.peakDetector();
    const Engine::Derived d = fx.derived();
    for (int i = 0; i < frames; ++i) {
      float level;
      if (peakDetector) {
        const float m = std::max(std::fabs(keyL[i]), std::fabs(keyR[i]));
        if (position == 0) peak = 0.0f;
        if (peak < m) peak = m;
        level = peak;
      } else {
        const float x = std::fabs(keyL[i]) > std::fabs(keyR[i]) ? keyL[i] : keyR[i];
        sum = sum - squares[position];
        squares[position] = x * x;
        sum = sum + squares[position];
        level = std::sqrt(sum * static_cast<float>(1.0 / window));
      }
      if (++position >= window) position = 0;

      const double scaled = level * 200.0;
      int k = std::isnan(scaled) ? 0 : (scaled >= 200.0 ? 199 : static_cast<int>(scaled));
      const float t = fx.gainTableEntry(k);
      float g = gain;
      if (t < g) g = g + d.fallCoefficient * (t - g);
      else if (t > g) g = g + d.riseCoefficient * (t - g);
      gain = g = static_cast<float>(static_cast<double>(g) + 1e-35);

      const float yL = (g * inL[i]) * d.outputGain;
      const float yR = (inR[i] * g) * d.outputGain;
      outL[i] = adding ? outL[i] + yL : yL;
      outR[i] = adding ? outR[i] + yR : yR;
    }
  }
};

}  // namespace testing_support
