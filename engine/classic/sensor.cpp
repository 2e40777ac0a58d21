/*
 * Clamps the RMS window to 1 to 44100 samples and restarts its ring, running sum and position.
 */
#include "engine/classic/sensor.h"

void Sensor::setWindowLength(int32_t length) {
  windowLength = length < 1 ? 1 : (length > kCapacity ? kCapacity : length);
  position = 0;
  sumOfSquares = 0.0f;
  for (int32_t i = 0; i < windowLength; ++i) squares[i] = 0.0f;
  // A cleared window holds only zero squares, which count as coarse.
  coarseSquares = kCapacity;
  inverseLength = static_cast<float>(1.0 / windowLength);
}
