// The static curve: the gain for each steady level, as a table of 200 factors
// for the detector levels i/200 of full scale, and the output level a steady
// level comes out at. The engine plays through the table; pictures of the
// curve evaluate it the same way.
#pragma once

#include <cstdint>

#include "engine/precise/law.h"

constexpr int32_t kGainTableSize = 200;

// How the gain follows the level: the specified 200-step table over a 1 ms
// window (the VST edition's sound), or the precise formula (precise_law.h).
enum class GainLaw : uint8_t { kClassic, kPrecise };

// Fills `table` for the normalized Threshold and Ratio values and returns its
// smallest entry.
float buildGainTable(float thresholdValue, float ratioValue, float (&table)[kGainTableSize]);

class StaticCurve {
 public:
  // The precise law's curve takes the knee, the range and the mix from
  // `options`; the classic table has none of them.
  StaticCurve(float thresholdValue, float ratioValue, float outputValue, GainLaw law = GainLaw::kClassic,
              const precise::Options& options = {});

  // The output level, in dBFS, of a steady detector level in dBFS; -inf
  // where the curve silences it.
  double outputDb(double inputDb) const;
  // The threshold in dBFS (-inf for a zero threshold).
  double thresholdDb() const;
  bool expands() const { return expanding; }
  // Whether levels below kFirstStepDb meet the table's first entry.
  bool coarse() const { return gainLaw == GainLaw::kClassic; }

  // Every level below one table step (1/200 of full scale, about -46 dBFS)
  // meets the first entry: the curve is coarse there.
  static constexpr double kFirstStepDb = -46.020599913279625;

 private:
  float table[kGainTableSize];
  GainLaw gainLaw;
  precise::Law preciseLaw;
  float thresholdLevel;
  float outputGain;
  double wet;
  bool expanding;
};
