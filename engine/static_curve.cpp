#include "engine/static_curve.h"

#include <cmath>

#include "engine/classic/level_index.h"
#include "engine/classic/mappings.h"

namespace {

// Stand-in for a zero level in the logarithms (about -700 dB).
constexpr double kSilence = 1e-35;

double decibels(double level) { return 20.0 * std::log10(level == 0.0 ? kSilence : level); }

// The curve only ever lowers the level. Out-of-range Threshold or Ratio values
// could make an entry not a number, infinite or above 1; such an entry is kept
// within 0..1 (not a number reads as 1, no change), so no host value can make
// the output non-finite. Values from 0 to 1 never need it.
float boundedEntry(double entry) {
  if (entry != entry) return 1.0f;
  if (entry > 1.0) return 1.0f;
  return static_cast<float>(entry);
}

}  // namespace

float buildGainTable(float thresholdValue, float ratioValue, float (&table)[kGainTableSize]) {
  const float level = mapping::thresholdLevel(thresholdValue);
  const bool expand = mapping::expands(ratioValue);
  const double ratio = ratioValue;
  const double threshold = decibels(level);
  // Output dB per input dB beyond the threshold.
  const double slope = expand ? 0.5 / (ratio + kSilence) : 1.0 - (ratio - 0.5) * 2.0;
  constexpr double kLevelStep = double{0.005f};

  double x = expand ? 1e-20 : 0.0;
  float smallest = 1.0f;
  for (float& entry : table) {
    const bool unchanged = expand ? x >= level : x <= level;
    if (unchanged) {
      entry = 1.0f;
    } else {
      const double outputDecibels = threshold + slope * (decibels(x) - threshold);
      entry = boundedEntry(std::pow(10.0, outputDecibels * 0.05) / x);
    }
    if (entry < smallest) smallest = entry;
    x += kLevelStep;
  }
  return smallest;
}

StaticCurve::StaticCurve(float thresholdValue, float ratioValue, float outputValue, GainLaw law,
                         const precise::Options& options)
    : gainLaw(law),
      preciseLaw(precise::derive(thresholdValue, ratioValue, 0.5f, 0.5f, 44100.0f, options)),
      thresholdLevel(mapping::thresholdLevel(thresholdValue)),
      outputGain(mapping::outputGain(outputValue)),
      wet(preciseLaw.wet),
      expanding(mapping::expands(ratioValue)) {
  buildGainTable(thresholdValue, ratioValue, table);
}

double StaticCurve::outputDb(double inputDb) const {
  if (gainLaw == GainLaw::kPrecise) {
    // Dry plus wet: the mix applies to the gain.
    const double gain = (1.0 - wet) + wet * std::pow(10.0, precise::gainDb(preciseLaw, inputDb) / 20.0);
    return outputGain > 0.0f && gain > 0.0 ? inputDb + 20.0 * std::log10(gain * outputGain) : -INFINITY;
  }
  const auto level = static_cast<float>(std::pow(10.0, inputDb / 20.0));
  const float entry = table[LevelIndex::reference(LevelIndex::Input::kLevel, level)];
  const double output = static_cast<double>(level * entry * outputGain);
  return output > 0.0 ? 20.0 * std::log10(output) : -INFINITY;
}

double StaticCurve::thresholdDb() const {
  return thresholdLevel > 0.0f ? 20.0 * std::log10(static_cast<double>(thresholdLevel)) : -INFINITY;
}
