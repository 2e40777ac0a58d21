// The RMS detector's window, one channel's serial work: a one-pole that
// steps once every four samples on their mean power.
//
// Stepping the detector at a quarter of the rate takes three quarters of its
// chain and of the curve's work off every sample: its window already smooths
// over half a millisecond, so the gain's target, held for four samples,
// moves in steps far below what the gain's own smoothing resolves. Groups of
// four count from the first sample the detector saw, whatever the blocks, so
// any block size gives the same bits.
#pragma once

#include <cstdint>

#include "engine/base/inline.h"
#include "engine/precise/path.h"

namespace precise {

struct WindowSteps : Path::Channel {
  static void rms(float keep, float take, float meanPower, float& window) { window = keep * window + take * meanPower; }
  void rms(float keep, float take, float meanPower) { rms(keep, take, meanPower, power); }
  // Feeds `n` powers. groupLevels[0] gets the level before them and
  // groupLevels[1..] the level after each group they complete (at most
  // n / 4 + 1); `each` runs once a whole group, alongside the detector's
  // step. Returns the groups completed.
  template <typename Each>
  SORVEX_INLINE int32_t feed(float keep, float take, const float* powers, int32_t n, float* groupLevels, Each each) {
    return feedTogether<1>(this, keep, take, &powers, n, &groupLevels, each);
  }
  // The same for `kCount` channels at the same phase, side by side, so that
  // their chains overlap.
  template <int kCount, typename Channels, typename Each>
  SORVEX_INLINE static int32_t feedTogether(Channels* channels, float keep, float take, const float* const* powers,
                                            int32_t n, float* const* groupLevels, Each each) {
    int32_t groups = 0, i = 0;
    for (int c = 0; c < kCount; ++c) groupLevels[c][0] = channels[c].power;
    for (; channels[0].phase != 0 && i < n; ++i) {
      const bool whole = channels[0].phase == 3;
      if (whole) ++groups;
      for (int c = 0; c < kCount; ++c) {
        auto& s = channels[c];
        s.partial += powers[c][i];
        if (++s.phase == 4) {
          s.rms(keep, take, s.partial * 0.25f);
          groupLevels[c][groups] = s.power;
          s.partial = 0.0f;
          s.phase = 0;
        }
      }
    }
    // The windows in locals over whole groups: `each` may touch the
    // channels, which would otherwise keep them in memory, on the chain.
    float window[kCount];
    for (int c = 0; c < kCount; ++c) window[c] = channels[c].power;
    for (; i + 4 <= n; i += 4) {
      ++groups;
      for (int c = 0; c < kCount; ++c) {
        // The same sum, in the same order, as a group fed across blocks.
        const float* p = powers[c] + i;
        rms(keep, take, (((p[0] + p[1]) + p[2]) + p[3]) * 0.25f, window[c]);
        groupLevels[c][groups] = window[c];
      }
      each();
    }
    for (int c = 0; c < kCount; ++c) channels[c].power = window[c];
    for (int c = 0; c < kCount; ++c)
      for (int32_t j = i; j < n; ++j, ++channels[c].phase) channels[c].partial += powers[c][j];
    return groups;
  }

};

}  // namespace precise
