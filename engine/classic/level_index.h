// Gain-table position of a detector level: level x 200, truncated in double
// precision; full scale and above (and infinity) use the last entry, a level
// that is negative or not a number the first. For the RMS detector the input
// is the mean square and the level its float square root.
//
// The audio loop finds the position without square root or conversions, which
// compete with the gain's own arithmetic: for non-negative floats the order of
// the bit patterns is the order of the values, and position n begins at a
// fixed pattern. The upper bits of a value pick a cell of the value range that
// holds at most two positions, and one comparison with the second one's first
// pattern decides. The result equals the direct computation for every float.
#pragma once

#include <cstdint>
#include <cstring>

class LevelIndex {
 public:
  enum class Input { kLevel, kMeanSquare };
  static constexpr int32_t kPositions = 200;

  explicit LevelIndex(Input input);

  int32_t operator()(float value) const {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Negative values (sign bit set) and not-a-number lie above infinity.
    if (bits > kInfinityBits) bits = 0;
    uint32_t cell = bits >> kCellShift;
    cell = cell < kLastCell ? cell : kLastCell;
    const int32_t lower = lowest[cell];
    return lower + (bits >= starts[lower + 1] ? 1 : 0);
  }

  // The direct computation.
  static int32_t reference(Input input, float value);

  // The first bit pattern of position n (1 to 199); for tests.
  uint32_t start(int32_t n) const { return starts[n]; }

 private:
  static constexpr uint32_t kInfinityBits = 0x7F800000u;
  // Cells of 2^16 bit patterns: 128 per power of two, from zero up to 2;
  // from 2 up every value is at the last position for either input, and the
  // last cell takes them in.
  static constexpr int kCellShift = 16;
  static constexpr uint32_t kLastCell = (127 + 1) << (23 - kCellShift);

  // starts[n]: the smallest bit pattern at position n or beyond; starts[0] is
  // 0 and starts[200] lies above every pattern that reaches the comparison.
  uint32_t starts[kPositions + 1];
  // lowest[c]: the position of the smallest value in cell c.
  uint8_t lowest[kLastCell + 1];
};
