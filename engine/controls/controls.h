// The one description of Sorvex's controls, as every edition but the VST
// record shows them: for each its stable symbol, name, unit, range, default
// and scale in the units a person reads, the named values of its scale, and
// the conversions between its value, a host's normalized 0..1 value and its
// text. The LV2 ports, the tool's options and the later editions' parameters
// all come from here. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace controls {

// In the order of the LV2 edition's control ports; new controls go last.
enum Id : uint32_t {
  kThreshold,
  kRatio,  // the position from GATE (0) through 1:1 (0.5) to LIMIT (1)
  kOutput,
  kAttack,  // 0: peak detection
  kRelease,
  kTrigger,  // 0 NORMAL, 1..6 SEND A..F, 7..12 RECEIVE A..F
  kKey,      // 1: the sidechain input drives the gain
  kEnabled,  // 0: bypassed
  kGainReduction,  // meters, read only
  kInputLevel,
  kOutputLevel,
  kCurve,  // 0 precise, 1 classic (the VST edition's table)
  // The everyday controls, for the precise curve.
  kKnee,
  kMix,
  kHighPass,  // the key's high-pass; below 20 Hz off
  kLookahead,
  kRange,  // -90: a full mute
  kHold,
  kLink,     // 0 linked, 1 unlinked, 2 mid/side
  kLatency,  // read only: frames of lookahead
  kDetector,  // 0 RMS (peaks at Attack 0), 1 peak, 2 true peak
  kCount,
};

enum class Scale : uint8_t {
  kLinear,
  kLogarithmic,
  kEnumeration,  // whole numbers, each with a name
  kToggle,
};

// A value with a name: an enumeration's item, or a labelled point.
struct Point {
  const char* label;
  double value;
};

struct Control {
  Id id;
  const char* symbol;  // never changes once published
  const char* name;
  const char* unit;  // "dB", "ms" or ""
  double minimum, maximum, defaultValue;
  Scale scale;
  bool meter;  // written by the processor, read by the host
  const Point* points;
  size_t pointCount;
  const char* comment;
};

const Control& describe(Id id);
// The control with this symbol, if any.
const Control* find(std::string_view symbol);

// A value within the control's range; not a number gives the default. An
// enumeration's value is rounded to its nearest item.
double bounded(Id id, double value);

// A host's normalized 0..1 value, and back (bounded both ways; a value from
// a normalized one is taken to six significant digits, which a float-based
// host's rounding does not reach).
double toNormalized(Id id, double value);
double fromNormalized(Id id, double normalized);

// The value as a person reads it ("-20.0 dB", "4.0:1", "Peak", "SEND A"),
// written into `text` (always terminated, cut to fit); returns its length.
// Values beyond the range show as they are; not a number shows the default.
size_t format(Id id, double value, char* text, size_t size);
// A value from what a person types: "-20", "-20 dB", "4:1", "1:2", "limit",
// "peak", an item's name, or a number; case, surrounding spaces and a
// hyphen or underscore for a space do not matter. Nothing when the text
// means no value of the control (out-of-range numbers are bounded).
std::optional<double> parse(Id id, std::string_view text);

// A whole text as a number (strtod's forms, "-inf" among them), with `unit`
// after it or not: "-20", "-20dB", " -20 dB ". Nothing for other texts.
std::optional<double> numberIn(std::string_view text, std::string_view unit);

// The Ratio position of N:1 compression or 1:N expansion (N >= 1), and back.
double ratioPosition(double n, bool expansion);

// The same letters, whatever their case; a hyphen or an underscore reads as
// a space ("true-peak" is "true peak").
bool sameLetters(std::string_view a, std::string_view b);

}  // namespace controls
