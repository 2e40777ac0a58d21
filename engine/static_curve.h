// The static curve: the gain for each steady level, as a table of 200 factors
// for the detector levels i/200 of full scale, and the output level a steady
// level comes out at. The engine plays through the table; pictures of the
// curve evaluate it the same way.
#pragma once

#include <cstdint>

constexpr int32_t kGainTableSize = 200;

// Fills `table` for the normalized Threshold and Ratio values and returns its
// smallest entry.
float buildGainTable(float thresholdValue, float ratioValue, float (&table)[kGainTableSize]);

class StaticCurve {
 public:
  StaticCurve(float thresholdValue, float ratioValue, float outputValue);

  // The output level, in dBFS, of a steady detector level in dBFS; -inf
  // where the curve silences it.
  double outputDb(double inputDb) const;
  // The threshold in dBFS (-inf for a zero threshold).
  double thresholdDb() const;
  bool expands() const { return expanding; }

  // Every level below one table step (1/200 of full scale, about -46 dBFS)
  // meets the first entry: the curve is coarse there.
  static constexpr double kFirstStepDb = -46.020599913279625;

 private:
  float table[kGainTableSize];
  float thresholdLevel;
  float outputGain;
  bool expanding;
};
