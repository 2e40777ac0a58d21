// The gain's smoothing toward a target held for a group of four, in closed
// form, and the hold before a release.
//
// Toward a target held for a group, the gain glides in closed form: m
// samples after it set out from `anchor`, it is t + k^m (anchor - t). The
// four samples of a group hang off the anchor side by side, so the chain
// from group to group is one subtract, one multiply and one add, not four
// multiply-adds; the gain never crosses the target, so the coefficient
// stays the one chosen at the anchor.
#pragma once

#include <cstdint>

#include "engine/base/inline.h"
#include "engine/base/kernels.h"
#include "engine/precise/law.h"
#include "engine/precise/window_steps.h"

namespace precise {

struct GlideSteps : WindowSteps {
  // The glide: k^m for the fall and the rise, m from 0 to 4.
  struct Decays {
    float fall[5], rise[5];
    explicit Decays(const Law& law) {
      powers(1.0f - law.fall, fall);
      powers(1.0f - law.rise, rise);
    }
    static void powers(float k, float* p) {
      p[0] = 1.0f, p[1] = k, p[2] = k * k, p[3] = p[2] * k, p[4] = p[2] * p[2];
    }
  };
  // A group's first sample sets out from where the gain is.
  void setOut() {
    anchor = gain;
    since = 0;
  }
  // One sample of the glide toward `target`, `away` from it at the anchor,
  // with the powers `k` of its direction.
  void glide(const float* k, float target, float away, float& out) {
    since = since < 4 ? since + 1 : 4;  // a group is four samples
    gain = target + k[since] * away;
    out = gain;
  }
  void glide(const Decays& decays, float target, float& out) {
    glide(target < anchor ? decays.fall : decays.rise, target, anchor - target, out);
  }
  // A whole group: the same operations as four glides.
  SORVEX_INLINE void glideGroup(const Decays& decays, float target, float* out) {
    setOut();
    const float* k = target < anchor ? decays.fall : decays.rise;
    const float away = anchor - target;
#if defined(SORVEX_SSE)
    // k^1 to k^4 lie side by side: one load, not four lanes put together.
    _mm_storeu_ps(out, _mm_add_ps(_mm_set1_ps(target), _mm_mul_ps(_mm_loadu_ps(k + 1), _mm_set1_ps(away))));
    gain = target + k[4] * away;  // the last lane's, without waiting for it
#else
    for (int j = 0; j < 4; ++j) out[j] = target + k[j + 1] * away;
    gain = out[3];
#endif
    since = 4;
  }
  // Whether a gain at `from` moving toward `target` releases: rises when
  // compressing, falls when expanding.
  static bool releases(const Law& law, float target, float from) {
    return law.releasesUp ? target > from : target < from;
  }
  // The glide over `count` samples of a group, holding first while the
  // release waits. Whether the gain releases is the group's: the glide never
  // crosses its target, and the anchor stays the same however the group is
  // split between blocks.
  void glideHolding(const Law& law, const Decays& decays, float target, float* gains, int32_t count) {
    const bool releasing = releases(law, target, anchor);
    int32_t j = 0;
    if (!releasing) {
      holding = law.hold;
    } else {
      for (; j < count && holding > 0; ++j, --holding) {
        gains[j] = gain;
        setOut();  // the glide sets out again from here
      }
    }
    const float* k = target < anchor ? decays.fall : decays.rise;
    const float away = anchor - target;
    for (; j < count; ++j) glide(k, target, away, gains[j]);
  }
  // Samples `from` to `to` of a chunk whose first sample was `phase` samples
  // into its group.
  void glide(const Decays& decays, const float* targets, int32_t phase, int32_t from, int32_t to, float* gains) {
    int32_t i = from;
    for (; i < to && ((phase + i) & 3) != 0; ++i) glide(decays, targets[i], gains[i]);
    for (; i + 4 <= to; i += 4) glideGroup(decays, targets[i], gains + i);
    if (i < to) setOut();
    for (; i < to; ++i) glide(decays, targets[i], gains[i]);
  }

  // A group from its first sample (`count` of its samples), holding while
  // the release waits: whole and not held, as one piece. (The same test
  // inside glideHolding measured a fifth slower with every control on.)
  SORVEX_INLINE void glideGroupHolding(const Law& law, const Decays& decays, float target, float* gains,
                                       int32_t count) {
    setOut();
    const bool releasing = releases(law, target, anchor);
    if (count < 4 || (releasing && holding > 0)) return glideHolding(law, decays, target, gains, count);
    if (!releasing) holding = law.hold;
    glideGroup(decays, target, gains);
  }
};

}  // namespace precise
