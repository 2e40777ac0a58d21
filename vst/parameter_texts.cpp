// Names, unit labels and value texts of the six parameters. Every text is
// written with a bound of 9 characters and the terminator, whatever the
// values, so an out-of-range value can never overrun a host's buffer.
#include <cmath>
#include <cstdio>

#include "vst/sorvex.h"

namespace {

constexpr size_t kTextSize = kMaxParameterText + 1;

void writeText(char* text, const char* fixed) { std::snprintf(text, kTextSize, "%s", fixed); }

template <typename... Args>
void writeText(char* text, const char* format, Args... args) {
  std::snprintf(text, kTextSize, format, args...);
}

bool isParameter(int32_t index) { return static_cast<uint32_t>(index) < static_cast<uint32_t>(kNumParameters); }

// Infinite levels read -INF / +INF whatever the C library would print.
void writeDecibels(char* text, double level) {
  const double dB = 20.0 * std::log10(level);
  if (std::isinf(dB))
    writeText(text, "%s dB", dB < 0 ? "-INF" : "+INF");
  else if (std::isnan(dB))
    writeText(text, "NaN dB");
  else
    writeText(text, "%.1f dB", dB);
}

// Times below 20 ms with a decimal, below 1000 ms whole, then in seconds.
// Times that a sample rate changed after the lengths were set could make
// longer than the text allows read in whole seconds, then "LONG".
void writeTime(char* text, float milliseconds) {
  if (!(milliseconds >= 0.0f) || std::isinf(milliseconds)) return writeText(text, "---");
  if (milliseconds < 20.0f) return writeText(text, "%.1f mS", static_cast<double>(milliseconds));
  if (milliseconds < 1000.0f) return writeText(text, "%.0f mS", static_cast<double>(milliseconds));
  const double seconds = milliseconds * double{0.001f};
  if (seconds < 99.995) return writeText(text, "%.2f sec", seconds);
  if (seconds < 99999.5) return writeText(text, "%.0f sec", seconds);
  writeText(text, "LONG");
}

}  // namespace

void Sorvex::getParameterName(int32_t index, char* text) {
  if (!text || !isParameter(index)) return;
  static const char* const kNames[kNumParameters] = {"Threshold", nullptr, "Output", "Attack", "Release", "Trigger"};
  writeText(text, index == kRatio ? (dynamics.derived().expandMode ? "Expand" : "Compress") : kNames[index]);
}

void Sorvex::getParameterLabel(int32_t index, char* label) {
  if (!label || !isParameter(index)) return;
  static const char* const kLabels[kNumParameters] = {"level", "ratio", "level", "time", "time", "type"};
  writeText(label, kLabels[index]);
}

void Sorvex::getParameterDisplay(int32_t index, char* text) {
  if (!text || !isParameter(index)) return;
  const Engine::Derived state = dynamics.derived();
  const bool expand = state.expandMode;
  // The smoothing lengths are shown as the times they really give, in whole samples.
  auto lengthMilliseconds = [this](int32_t samples) {
    return static_cast<float>(samples * 1000.0 / getSampleRate());
  };
  switch (index) {
    case kThreshold:
      writeDecibels(text, state.thresholdLevel);
      break;
    case kRatio: {
      // Past 15 the curve reads as a limiter or a gate; so does a ratio that
      // only an out-of-range value can give (negative or not a number).
      const double ratio = dynamics.parameter(kRatio);
      if (expand) {
        const double q = 0.5 / ratio;
        if (q >= 0.0 && q <= 15.0)
          writeText(text, "%.1f-1", q);
        else
          writeText(text, "GATE");
      } else {
        const double q = 1.0 / (1.0 - 2.0 * (ratio - 0.5));
        if (q >= 0.0 && q <= 15.0)
          writeText(text, "%.1f:1", q);
        else
          writeText(text, "LIMIT");
      }
      break;
    }
    case kOutput:
      if (dynamics.parameter(kOutput) == 0.0f)
        writeText(text, "MUTE");
      else
        writeDecibels(text, state.outputGain);
      break;
    case kAttack:
      if (dynamics.peakDetector())
        writeText(text, "0 mS");
      else
        writeTime(text, lengthMilliseconds(expand ? state.riseSamples : state.fallSamples));
      break;
    case kRelease:
      writeTime(text, lengthMilliseconds(expand ? state.fallSamples : state.riseSamples));
      break;
    case kTrigger: {
      const char letter = static_cast<char>('A' + state.triggerChannel);
      switch (state.triggerMode) {
        case kTriggerNormal: writeText(text, "NORMAL"); break;
        case kTriggerSend: writeText(text, "SEND - %c", letter); break;
        default: writeText(text, "RECV - %c", letter); break;
      }
      break;
    }
  }
}
