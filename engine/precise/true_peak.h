// The level between the samples: one channel interpolated four times over,
// as a true-peak meter does, and for each sample the largest magnitude of
// the waveform over the interval that ends at it.
//
// The interpolator is a windowed sinc of 24 taps a phase (its own sample is
// its phase 0, exact). Its passband reaches past the Nyquist frequency, so
// that content up to 20 kHz at 44.1 kHz is read at full height: what leaks
// of the images only reads a little high, never low. Four points an interval
// still miss the crest of the highest frequencies by up to half a dB; each
// point is raised by an eighth of its curvature (2u - left - right, where
// that is positive), the most a parabola through the three can rise above
// its middle, which closes that gap. The tool's true-peak figures and the
// limiter read the same measurement.
#pragma once

#include <cstdint>

namespace precise {

class TruePeak {
 public:
  static constexpr int32_t kTaps = 24;
  // A sample's interval is reported this many samples after the sample.
  static constexpr int32_t kLatency = kTaps / 2 - 1;
  // The most samples one run takes.
  static constexpr int32_t kMostFrames = 256;

  TruePeak();

  // `n` (at most kMostFrames) samples in; peaks[i] is the largest magnitude
  // of the waveform between samples i - kLatency - 1 and i - kLatency, both
  // included. `peaks` may be `x`. Peaks surely below `floor` may be given
  // as any value up to it (a bound, where working them out is not needed).
  void run(const float* x, int32_t n, float* peaks, float floor = 0.0f);
  void reset();
  // The largest magnitude of the samples whose intervals are still to be
  // reported.
  float latestSamplePeak() const;

 private:
  // The newest kTaps samples before a run, then the run's.
  float line[kTaps + kMostFrames];
  // The magnitude of the last sample and of the last interpolated point
  // before a run: the first interval's neighbours.
  float lastPoint = 0.0f;
  // Samples seen, and the largest magnitudes of the newest block of
  // kBlock and of the whole blocks before it that a window reaches.
  static constexpr uint32_t kBlock = 8, kRecentBlocks = 3;
  static_assert(kRecentBlocks * kBlock >= kTaps, "a window lies within the newest block and the recent ones");
  uint32_t seen = 0;
  float blockPeak = 0.0f, recentPeak = 0.0f;
  float recentBlocks[kRecentBlocks] = {};
};

// The true peak of a stretch of audio, for meters and reports: the largest
// magnitude a TruePeak finds over it, fed a channel at a time.
class TruePeakMeter {
 public:
  void add(const float* x, int32_t n);
  // The largest so far. The last few samples' intervals wait for samples
  // after them that a finished stream does not have: they count with their
  // sample peaks (a stream that stops at full scale is not measured as the
  // step it would make into silence).
  float peak() const;

 private:
  TruePeak interpolator;
  float largest = 0.0f;
};

}  // namespace precise
