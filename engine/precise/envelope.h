// The RMS detector's input: the power of the analytic signal, (a² + b²)/2,
// where a and b come from two chains of allpass sections whose phases stay
// 90 degrees apart from 20 Hz to within 20 Hz of half the sample rate. A
// steady sine reads its mean square at every sample, so bass leaves no
// ripple at twice its frequency for the gain to follow, and no window long
// enough to smooth that ripple has to slow the detector. The price is the
// chains' group delay: about a quarter period of the lowest partials (5.8 ms
// at 50 Hz, 0.35 ms at 1 kHz) before a new level reads in full.
#pragma once

#include <cstdint>

namespace precise {

// Sections in the two chains together: even ones in the first, odd ones in
// the second, which also takes the input a sample late. Ten keep the phase
// difference within 0.7 degrees of 90 at every rate up to 192 kHz.
constexpr int kEnvelopeSections = 10;

// The sections' coefficients for `sampleRate`, each for y = c (x + y2) - x2
// with x2 and y2 two samples back.
void designEnvelope(double sampleRate, float* coefficients);

class Envelope {
 public:
  // The powers of `n` samples of each channel; the outputs may not be the
  // inputs.
  void run(const float* coefficients, const float* inL, const float* inR, int32_t n, float* powerL, float* powerR);
  void reset();

 private:
  int32_t runPairs(const float* coefficients, const float* inL, const float* inR, int32_t n, float* powerL,
                   float* powerR);
  void runOnes(const float* coefficients, const float* inL, const float* inR, int32_t n, float* powerL,
               float* powerR);

  // Per section and lane (the first chain's left and right, the second's):
  // inputs and outputs one and two samples back.
  float x1[kEnvelopeSections / 2][4] = {}, x2[kEnvelopeSections / 2][4] = {};
  float y1[kEnvelopeSections / 2][4] = {}, y2[kEnvelopeSections / 2][4] = {};
  float previous[2] = {};  // the input a sample back, for the second chain
};

}  // namespace precise
