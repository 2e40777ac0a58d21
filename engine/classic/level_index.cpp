#include "engine/classic/level_index.h"

#include <cmath>

namespace {

float fromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

int32_t LevelIndex::reference(Input input, float value) {
  const float level = input == Input::kMeanSquare ? std::sqrt(value) : value;
  constexpr double kLast = kPositions - 1;
  const double scaled = static_cast<double>(level) * 200.0;
  return scaled >= 0.0 ? static_cast<int32_t>(scaled < kLast ? scaled : kLast) : 0;
}

LevelIndex::LevelIndex(Input input) {
  // The position never falls as the bit pattern of a non-negative float
  // grows, so each start is found by bisection over the patterns.
  starts[0] = 0;
  for (int32_t n = 1; n < kPositions; ++n) {
    uint32_t below = starts[n - 1], atOrAbove = kInfinityBits;
    while (atOrAbove - below > 1) {
      const uint32_t middle = below + (atOrAbove - below) / 2;
      (reference(input, fromBits(middle)) >= n ? atOrAbove : below) = middle;
    }
    starts[n] = reference(input, fromBits(below)) >= n ? below : atOrAbove;
  }
  starts[kPositions] = ~0u;
  for (uint32_t cell = 0; cell <= kLastCell; ++cell)
    lowest[cell] = static_cast<uint8_t>(reference(input, fromBits(cell << kCellShift)));
}
