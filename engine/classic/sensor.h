// Level detector state of one effect instance: an RMS detector over a ring of
// squared key samples with a running sum, and a peak held for each window.
// Both detectors advance one shared window position.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/base/inline.h"


class Sensor {
 public:
  static constexpr int32_t kCapacity = 44100;

  // The ring is left as it is: setWindowLength clears the part in use, and
  // only that part is ever read. So a new sensor touches one page of its
  // ring, not all of it.
  Sensor() {
    for (int32_t i = 0; i < windowLength; ++i) squares[i] = 0.0f;
  }
  virtual ~Sensor() = default;

  // Sets the window (1 to 44100 samples) and clears the RMS state; the held
  // peak is kept.
  void setWindowLength(int32_t length);

  // Feeds one key sample to the RMS detector and returns the RMS level.
  float stepRms(float x) {
    const float squared = x * x;
    noteSquares(1, squared == 0.0f || !(squared < kCoarseSquare));
    return std::sqrt(runRms(&squared, 1, LastLevel{}).level);
  }

  // Feeds one key magnitude to the peak detector and returns the held peak.
  float stepPeak(float m) { return runPeak(&m, 1, LastLevel{}).level; }

  // Both detectors over a run of samples, for the audio loop: each
  // feeds `count` values (squared key samples for RMS, key magnitudes for
  // the peak) and calls next(i, level) in order with every level (for RMS
  // the mean square, whose square root is the level), so the caller's own
  // per-sample work runs in the same loop; `next` is taken and returned by
  // value so that its state stays in registers.
  template <typename Next>
  Next runRms(const float* squared, int32_t count, Next next);
  template <typename Next>
  Next runPeak(const float* magnitudes, int32_t count, Next next);

  // Whether the RMS running sum stays a normal float (or zero) while only
  // coarse squares enter: squares that are zero or at least kCoarseSquare.
  // Every float from 2^-103 up is a whole multiple of 2^-126; so are the
  // float sums and differences of such multiples, and a nonzero multiple is
  // normal. That holds once every square in the window and the sum itself
  // are such multiples.
  static constexpr float kCoarseSquare = 0x1p-103f;
  bool sumStaysNormal() const {
    // Compared as bit patterns without the sign: zero wraps around to the
    // top, and not-a-number and infinity (which stay so, or are rebuilt from
    // the squares) lie above the bound.
    uint32_t bits;
    std::memcpy(&bits, &sumOfSquares, sizeof bits);
    const uint32_t magnitudeBits = bits & 0x7FFFFFFFu;
    return coarseSquares >= static_cast<uint32_t>(windowLength) && magnitudeBits - 1 >= kCoarseSquareBits - 1;
  }
  // Records that `count` squares entered the window, either all coarse or
  // not known to be.
  void noteSquares(int32_t count, bool allCoarse) {
    coarseSquares = allCoarse ? coarseSquares + static_cast<uint32_t>(count) : 0;
  }

  int32_t getWindowLength() const { return windowLength; }
  float getInverseLength() const { return inverseLength; }
  float getSumOfSquares() const { return sumOfSquares; }
  float getPeak() const { return peak; }
  int32_t getPosition() const { return position; }

 private:
  // Keeps the last level of a run.
  struct LastLevel {
    float level = 0.0f;
    void operator()(int32_t, float runLevel) { level = runLevel; }
  };
  // A non-finite key sample leaves the running sum non-finite for good; it is
  // recomputed from the stored squares at each window start until the bad
  // squares have left the window. Defined here, so that no call sits inside
  // the audio loop: a call would make the compiler keep the loop's values in
  // memory.
  void rebuildSum() {
    float sum = 0.0f;
    for (int32_t i = 0; i < windowLength; ++i) sum += squares[i];
    sumOfSquares = sum;
  }

  // Samples from the current position to the end of the window, at most `count`.
  int32_t segmentLength(int32_t count) const {
    const int32_t toWindowEnd = windowLength - position;
    return count < toWindowEnd ? count : toWindowEnd;
  }
  void advanceBy(int32_t samples) {
    position += samples;
    if (position >= windowLength) position = 0;
  }

  int32_t windowLength = 10;
  float inverseLength = 0.1f;
  float sumOfSquares = 0.0f;
  float squares[kCapacity];
  float peak = 0.0f;
  int32_t position = 0;
  static constexpr uint32_t kCoarseSquareBits = (127 - 103) << 23;
  // The newest squares in the ring known to be coarse (all of it when
  // cleared). Counted modulo 2^32: a count that wraps around only reads as
  // fewer.
  uint32_t coarseSquares = kCapacity;
};

// Within one window segment the position needs no wrap test, the running sum
// and the peak live in registers, and the window-start work (restarting the
// peak, rebuilding a non-finite sum) happens once per segment.
template <typename Next>
SORVEX_INLINE Next Sensor::runRms(const float* squared, int32_t count, Next next) {
  for (int32_t done = 0; done < count;) {
    if (position == 0 && !std::isfinite(sumOfSquares)) rebuildSum();
    const int32_t length = segmentLength(count - done);
    float* ring = squares + position;
    float sum = sumOfSquares;
    const float inverse = inverseLength;
    for (int32_t j = 0; j < length; ++j) {
      sum -= ring[j];
      ring[j] = squared[done + j];
      sum += squared[done + j];
      next(done + j, sum * inverse);
    }
    sumOfSquares = sum;
    advanceBy(length);
    done += length;
  }
  return next;
}

template <typename Next>
SORVEX_INLINE Next Sensor::runPeak(const float* magnitudes, int32_t count, Next next) {
  for (int32_t done = 0; done < count;) {
    if (position == 0) peak = 0.0f;
    const int32_t length = segmentLength(count - done);
    float held = peak;
    for (int32_t j = 0; j < length; ++j) {
      if (held < magnitudes[done + j]) held = magnitudes[done + j];
      next(done + j, held);
    }
    peak = held;
    advanceBy(length);
    done += length;
  }
  return next;
}
