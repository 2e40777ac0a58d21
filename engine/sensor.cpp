/*
 * Restarts the sensor's window: clamps its length to 1..kCapacity and clears the running sum and
 * every stored square.
 */
#include "engine/sensor.h"

void Sensor::setWindowLength(int32_t length) {
  // A zero or negative length becomes 1.
  windowLength = length < 1 ? 1 : (length > kCapacity ? kCapacity : length);
  position = 0;
  sumOfSquares = 0.0f;
  for (float& square : squares) square = 0.0f;
  coarseSquares = kCapacity;
  inverseLength = static_cast<float>(1.0 / windowLength);
}
