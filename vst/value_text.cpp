// The base's fixed-width value-to-text tools. Every text has at most eight
// characters; a value whose text would be longer reads " Huge!  ".
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vst/audio_effect.h"

namespace {

constexpr int kWidth = 8;
constexpr char kHuge[] = " Huge!  ";
constexpr char kNotANumber[] = "  NaN   ";
// Three spaces, a minus sign, the degree sign of Windows-1252, three spaces.
constexpr char kNoLevel[] = "   -\xB0   ";

void put(char* text, const char* fixed) { std::memcpy(text, fixed, kWidth + 1); }

}  // namespace

void AudioEffect::dB2string(float value, char* text) {
  if (!text) return;
  if (value > 0.0f)
    float2string(static_cast<float>(20.0 * std::log10(static_cast<double>(value))), text);
  else
    put(text, kNoLevel);
}

void AudioEffect::Hz2string(float samples, char* text) {
  if (!text) return;
  if (samples == 0.0f)
    float2string(0.0f, text);
  else
    float2string(static_cast<float>(static_cast<double>(getSampleRate()) / samples), text);
}

void AudioEffect::ms2string(float samples, char* text) {
  if (!text) return;
  float2string(static_cast<float>(static_cast<double>(samples) * 1000.0 / getSampleRate()), text);
}

// Digits are produced by repeated scaling by 0.1 and cut, never rounded, so the
// text shows the float's own digits (99.99 reads 99.98999).
void AudioEffect::float2string(float value, char* text) {
  if (!text) return;
  if (std::isnan(value)) return put(text, kNotANumber);

  const bool negative = std::signbit(value) && value != 0.0f;
  const double v = std::fabs(static_cast<double>(value));
  if ((negative && v > 9999999.0) || (!negative && v > 99999999.0)) return put(text, kHuge);

  // Integer digits, lowest first.
  char digits[12];
  int count = 0;
  const double whole = std::floor(v);
  digits[count++] = static_cast<char>('0' + static_cast<int>(std::fmod(whole, 10.0)));
  for (double x = whole * 0.1; x >= 1.0; x *= 0.1)
    digits[count++] = static_cast<char>('0' + static_cast<int>(std::fmod(x, 10.0)));

  // Sign, digits and point must leave the text within its width.
  const int length = (negative ? 1 : 0) + count + 1;
  if (length > kWidth) return put(text, kHuge);

  char* out = text;
  if (negative) *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  *out++ = '.';

  static constexpr double kPowersOfTen[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7};
  const int fractionDigits = kWidth - length;
  double m = std::fmod(v, 1.0) * kPowersOfTen[fractionDigits];
  for (int position = fractionDigits - 1; position >= 0; --position) {
    if (m > 0.0) {
      out[position] = static_cast<char>('0' + static_cast<int>(std::fmod(m, 10.0)));
      m *= 0.1;
    } else {
      out[position] = '0';
    }
  }
  out[fractionDigits] = '\0';
}

// Values below -9,999,999 would need more than eight characters, so they read
// " Huge!  " like values of 100,000,000 and more.
void AudioEffect::long2string(int32_t value, char* text) {
  if (!text) return;
  if (value >= 100000000 || value < -9999999) return put(text, kHuge);
  std::snprintf(text, kWidth + 1, "%7d", static_cast<int>(value));
}
