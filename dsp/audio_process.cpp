// The signal path: key level, gain-table lookup, smoothing, output gain.
#include <cfloat>
#include <cmath>

#include "dsp/denormals.h"
#include "dsp/trigger_bus.h"
#include "effect/sorvex.h"

namespace {

// Level to table entry: level x 200, truncated; full scale and above (and an
// infinite level) use the last entry, a level that is not a number the first.
inline int32_t tableIndex(float level) {
  const double scaled = static_cast<double>(level) * 200.0;
  if (scaled >= Sorvex::kGainTableSize - 1) return Sorvex::kGainTableSize - 1;
  if (scaled >= 0.0) return static_cast<int32_t>(scaled);
  return 0;
}

// 1e-35 is below half a unit in the last place of every float above this.
constexpr float kAdditionVisibleBelow = 1e-27f;

// A finite input can exceed the float range once the output gain is applied;
// such a sample is held at the largest float instead of becoming infinite.
inline float withinRange(float sample) {
  if (sample > FLT_MAX) return FLT_MAX;
  if (sample < -FLT_MAX) return -FLT_MAX;
  return sample;
}

}  // namespace

template <bool kAdding>
void Sorvex::processBlock(float** inputs, float** outputs, int32_t sampleFrames) {
  const DenormalsAreZero denormalsAreZero;

  const triggerbus::Buffers* bus = triggerbus::ensureBus(sampleFrames);
  if (sampleFrames <= 0 || !inputs || !outputs) return;
  const float* inL = inputs[0];
  const float* inR = inputs[1];
  float* outL = outputs[0];
  float* outR = outputs[1];
  if (!inL || !inR || !outL || !outR) return;

  // Role, channel and detector hold for the whole block.
  const float* keyL = inL;
  const float* keyR = inR;
  const uint8_t mode = triggerMode;
  const int32_t channel = triggerChannel;
  if (mode == kTriggerSend && bus) {
    triggerbus::sendToBus(*bus, channel, inL, inR, sampleFrames);
  } else if (mode == kTriggerReceive && bus && bus->capacity >= sampleFrames) {
    keyL = bus->left(channel);
    keyR = bus->right(channel);
  }
  const bool peakDetector = attackValue == 0.0f;

  Sensor& detector = *sensor;
  float g = gain;
  float outputPeak = 0.0f;
  for (int32_t i = 0; i < sampleFrames; ++i) {
    const float kL = keyL[i];
    const float kR = keyR[i];
    const float magnitudeL = std::fabs(kL);
    const float magnitudeR = std::fabs(kR);
    // RMS takes the sample with the larger square (the right one on a tie);
    // peak takes the larger magnitude.
    const float level = peakDetector ? detector.stepPeak(magnitudeL < magnitudeR ? magnitudeR : magnitudeL)
                                     : detector.stepRms(magnitudeL > magnitudeR ? kL : kR);
    const float target = gainTable[static_cast<size_t>(tableIndex(level))];
    // One step toward the target: the fall coefficient below the gain, the
    // rise coefficient above it. On a tie the step is zero either way.
    const float coefficient = target < g ? fallCoefficient : riseCoefficient;
    g = g + coefficient * (target - g);
    // Keeps the gain a normal float when it settles toward zero. Above
    // 1e-27 the addition cannot change the float, so it is skipped there.
    if (!(g > kAdditionVisibleBelow)) g = static_cast<float>(static_cast<double>(g) + 1e-35);

    const float makeup = outputGain;
    const float yL = (g * inL[i]) * makeup;
    const float yR = (inR[i] * g) * makeup;
    if (kAdding) {
      outL[i] = withinRange(outL[i] + withinRange(yL));
      outR[i] = withinRange(outR[i] + withinRange(yR));
    } else {
      outL[i] = withinRange(yL);
      outR[i] = withinRange(yR);
    }
    const float magnitudeYL = std::fabs(yL), magnitudeYR = std::fabs(yR);
    if (magnitudeYL > outputPeak) outputPeak = magnitudeYL;
    if (magnitudeYR > outputPeak) outputPeak = magnitudeYR;
  }
  gain = g;
  if (outputPeak > vuValue) vuValue = withinRange(outputPeak);
}

void Sorvex::processReplacing(float** inputs, float** outputs, int32_t sampleFrames) {
  processBlock<false>(inputs, outputs, sampleFrames);
}

void Sorvex::process(float** inputs, float** outputs, int32_t sampleFrames) {
  processBlock<true>(inputs, outputs, sampleFrames);
}
