// One channel's serial work in the precise path: the RMS window
// (window_steps.h), the glide toward a group's target (glide_steps.h), and
// here the peaks' steps. Peaks change the target every sample: there the
// gain steps as y = k y + x, x known beforehand, whose chain is one multiply
// and one add; the coefficient's choice is a branch, off the chain.
#pragma once

#include <cstdint>

#include "engine/precise/glide_steps.h"
#include "engine/precise/law.h"

namespace precise {

struct Steps : GlideSteps {
  // A peak's step.
  void smooth(const Law& law, float target, float& out) {
    float keep = 1.0f - law.rise, take = law.rise;
    if (target < gain) {
      kernels::asBranch(keep);
      keep = 1.0f - law.fall;
      take = law.fall;
    }
    gain = keep * gain + take * target;
    out = gain;
  }
  // Peaks' steps over samples `from` to `to`. A group the detector goes on
  // with in RMS sets out from where they end.
  void smooth(const Law& law, const float* targets, float* gains, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) smooth(law, targets[i], gains[i]);
    setOut();
  }

  // Peaks' steps, holding while the release waits: `kCount` channels side
  // by side, so that their chains overlap.
  template <int kCount>
  static void followPeaks(Steps* channels, const Law& law, const float* const* targets, float* const* gains,
                          int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      for (int c = 0; c < kCount; ++c) {
        Steps& s = channels[c];
        const float target = targets[c][i];
        const bool releasing = releases(law, target, s.gain);
        if (!releasing) {
          s.holding = law.hold;
        } else if (s.holding > 0) {
          --s.holding;
          gains[c][i] = s.gain;
          continue;
        }
        s.smooth(law, target, gains[c][i]);
      }
    }
    for (int c = 0; c < kCount; ++c) channels[c].setOut();
  }
};

}  // namespace precise
