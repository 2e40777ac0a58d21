// Level detector state of one effect instance: an RMS detector over a ring of
// squared key samples with a running sum, and a peak held for each window.
// Both detectors advance one shared window position.
#pragma once

#include <cmath>
#include <cstdint>

class Sensor {
 public:
  static constexpr int32_t kCapacity = 44100;

  Sensor() = default;
  virtual ~Sensor() = default;

  // Sets the window (1 to 44100 samples) and clears the RMS state; the held
  // peak is kept.
  void setWindowLength(int32_t length);

  // Feeds one key sample to the RMS detector and returns the RMS level.
  float stepRms(float x) {
    if (position == 0 && !std::isfinite(sumOfSquares)) rebuildSum();
    sumOfSquares -= squares[position];
    squares[position] = x * x;
    sumOfSquares += squares[position];
    advance();
    return std::sqrt(sumOfSquares * inverseLength);
  }

  // Feeds one key magnitude to the peak detector and returns the held peak.
  float stepPeak(float m) {
    if (position == 0) peak = 0.0f;
    if (peak < m) peak = m;
    advance();
    return peak;
  }

  int32_t getWindowLength() const { return windowLength; }
  float getInverseLength() const { return inverseLength; }
  float getSumOfSquares() const { return sumOfSquares; }
  float getPeak() const { return peak; }
  int32_t getPosition() const { return position; }

 private:
  void advance() {
    if (++position >= windowLength) position = 0;
  }
  // A non-finite key sample leaves the running sum non-finite for good; it is
  // recomputed from the stored squares at each window start until the bad
  // squares have left the window.
  void rebuildSum();

  int32_t windowLength = 10;
  float inverseLength = 0.1f;
  float sumOfSquares = 0.0f;
  float squares[kCapacity] = {};
  float peak = 0.0f;
  int32_t position = 0;
};
