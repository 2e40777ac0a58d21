/*
 * Holds the table of every control's range, default, scale and named points, and converts values
 * between a person's units, a host's 0..1 and text. describe indexes the table by Id, so the
 * entries must stay in Id order. Typed text goes through parse to a named point or a number and
 * then through bounded. Host values come back through fromNormalized, which rounds to decimal
 * digits before bounded. format turns a value into text and prefers a named point; parsing copies
 * text into a stack buffer rather than allocating.
 */
#include "engine/controls/controls.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace controls {
namespace {

// Ratio's named points: marks on generic sliders (not a list, which hosts
// sort by their text), the editor's menu; any value between plays as well.
constexpr Point kRatioPoints[] = {
    {"GATE", 0.0},          {"1:20", 0.025},  {"1:10", 0.05},         {"1:8", 0.0625},        {"1:6", 0.083333333},
    {"1:5", 0.1},           {"1:4", 0.125},   {"1:3", 0.166666667},   {"1:2.5", 0.2},         {"1:2", 0.25},
    {"1:1.5", 0.333333333}, {"1:1.2", 0.416666667}, {"1:1", 0.5},     {"1.2:1", 0.583333333}, {"1.5:1", 0.666666667},
    {"2:1", 0.75},          {"2.5:1", 0.8},   {"3:1", 0.833333333},   {"4:1", 0.875},         {"5:1", 0.9},
    {"6:1", 0.916666667},   {"8:1", 0.9375},  {"10:1", 0.95},         {"20:1", 0.975},        {"LIMIT", 1.0}};
// Lets parse take "peak" as Attack 0 and lets format show 0 as "Peak".
constexpr Point kAttackPoints[] = {{"Peak", 0.0}};
// Same order and numbers as the trigger settings in units, so each label's value is its setting
// index.
constexpr Point kTriggerPoints[] = {{"NORMAL", 0},     {"SEND A", 1},     {"SEND B", 2},     {"SEND C", 3},
                                    {"SEND D", 4},     {"SEND E", 5},     {"SEND F", 6},     {"RECEIVE A", 7},
                                    {"RECEIVE B", 8},  {"RECEIVE C", 9},  {"RECEIVE D", 10}, {"RECEIVE E", 11},
                                    {"RECEIVE F", 12}};
constexpr Point kKeyPoints[] = {{"Input", 0}, {"Sidechain", 1}};
constexpr Point kTogglePoints[] = {{"off", 0}, {"on", 1}};
constexpr Point kCurvePoints[] = {{"precise", 0}, {"classic", 1}};
// Only 0 carries the label, but format also shows any value below 20 Hz as "off".
constexpr Point kHighPassPoints[] = {{"off", 0}};
// parse takes "mute" as -90; format shows anything at or below -90 as "mute".
constexpr Point kRangePoints[] = {{"mute", -90}};
constexpr Point kLinkPoints[] = {{"linked", 0}, {"unlinked", 1}, {"mid/side", 2}};
constexpr Point kDetectorPoints[] = {{"RMS", 0}, {"peak", 1}, {"true peak", 2}};

// Takes the element count from the array's type, so pointCount always equals the array's length.
template <size_t N>
constexpr size_t count(const Point (&)[N]) {
  return N;
}

// The defaults are the engine's default settings in these units.
constexpr Control kControls[kCount] = {
    {kThreshold, "threshold", "Threshold", "dB", -90.0, 0.0, -18.4164, Scale::kLinear, false, nullptr, 0, nullptr},
    {kRatio, "ratio", "Ratio", "", 0.0, 1.0, 0.75, Scale::kLinear, false, kRatioPoints, count(kRatioPoints),
     "GATE at 0, expansion 1:N below 0.5, 1:1 at 0.5, compression N:1 above, LIMIT at 1."},
    {kOutput, "output", "Output", "dB", -60.0, 18.0, 0.0, Scale::kLinear, false, nullptr, 0, nullptr},
    {kAttack, "attack", "Attack", "ms", 0.0, 50.0, 1.098, Scale::kLinear, false, kAttackPoints, count(kAttackPoints),
     "The time the gain takes to cover 63 % of a change in dB, the detector's delay included; 0 detects peaks "
     "and lets the gain fall at once; from 0.1 ms the detector measures RMS."},
    {kRelease, "release", "Release", "ms", 10.0, 3000.0, 54.85, Scale::kLogarithmic, false, nullptr, 0,
     "The time the gain takes to cover 63 % of its way back in dB, the detector's delay included."},
    {kTrigger, "trigger", "Trigger", "", 0.0, 12.0, 0.0, Scale::kEnumeration, false, kTriggerPoints,
     count(kTriggerPoints), nullptr},
    {kKey, "key", "Key", "", 0.0, 1.0, 0.0, Scale::kEnumeration, false, kKeyPoints, count(kKeyPoints),
     "What drives the gain: the input, or the sidechain input."},
    {kEnabled, "enabled", "Enabled", "", 0.0, 1.0, 1.0, Scale::kToggle, false, kTogglePoints, count(kTogglePoints),
     nullptr},
    {kGainReduction, "gain_reduction", "Gain reduction", "dB", 0.0, 90.0, 0.0, Scale::kLinear, true, nullptr, 0,
     "How far the gain is turned down, as a positive amount."},
    {kInputLevel, "level_in", "Input level", "dB", -90.0, 6.0, -90.0, Scale::kLinear, true, nullptr, 0,
     "The level the detector measures (of the key when the sidechain drives the gain)."},
    {kOutputLevel, "level_out", "Output level", "dB", -90.0, 24.0, -90.0, Scale::kLinear, true, nullptr, 0,
     "Peak of the output block."},
    {kCurve, "curve", "Curve", "", 0.0, 1.0, 0.0, Scale::kEnumeration, false, kCurvePoints, count(kCurvePoints),
     "precise follows its formula at every level; classic is the VST edition's 200-step table and 1 ms window."},
    {kKnee, "knee", "Knee", "dB", 0.0, 24.0, 0.0, Scale::kLinear, false, nullptr, 0,
     "A soft knee this wide, centred on the threshold (precise curve); on GATE the gain falls through it to "
     "the range."},
    {kMix, "mix", "Mix", "%", 0.0, 100.0, 100.0, Scale::kLinear, false, nullptr, 0,
     "Wet share: below 100 % the dry signal, aligned with the wet one, is added (parallel compression)."},
    {kHighPass, "sc_hpf", "Sidechain high-pass", "Hz", 0.0, 500.0, 0.0, Scale::kLinear, false, kHighPassPoints,
     count(kHighPassPoints), "A 12 dB/octave high-pass on the key, from 20 Hz; below, off. The audio is untouched."},
    {kLookahead, "lookahead", "Lookahead", "ms", 0.0, 10.0, 0.0, Scale::kLinear, false, nullptr, 0,
     "The audio is delayed by this, so the gain acts before the sound arrives; a limiter then holds its ceiling."},
    {kRange, "range", "Range", "dB", -90.0, 0.0, -90.0, Scale::kLinear, false, kRangePoints, count(kRangePoints),
     "The most an expander or gate takes away; -90 mutes."},
    {kHold, "hold", "Hold", "ms", 0.0, 500.0, 0.0, Scale::kLinear, false, nullptr, 0,
     "The gain waits this long before it releases: a gate stays open between syllables."},
    {kLink, "link", "Stereo link", "", 0.0, 2.0, 0.0, Scale::kEnumeration, false, kLinkPoints, count(kLinkPoints),
     "Linked: one gain for both channels, from the louder; unlinked: each channel its own; mid/side: the mid (L+R)/2 "
     "and the side (L-R)/2 each their own."},
    {kLatency, "latency", "Latency", "frames", 0.0, 7680.0, 0.0, Scale::kLinear, true, nullptr, 0,
     "The lookahead's delay, reported to the host."},
    {kDetector, "detector", "Detector", "", 0.0, 2.0, 0.0, Scale::kEnumeration, false, kDetectorPoints,
     count(kDetectorPoints),
     "What the gain follows: RMS (at Attack 0 the peaks, as before), each sample's peak, or the true peak between the "
     "samples (four times oversampled). At LIMIT the ceiling is held on peaks whatever this says; with true peak and a "
     "lookahead of 1 ms or more, between the samples too."},
};

// These scales hold item indices or 0/1: bounded rounds them and parse refuses fractions.
bool isWhole(Scale scale) { return scale == Scale::kEnumeration || scale == Scale::kToggle; }

// The cast to unsigned char keeps isspace defined for negative char values.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// A whole text as a number (strtod's forms, "inf" and "-inf" among them).
std::optional<double> number(std::string_view text) {
  // A string_view is not NUL-terminated, so the text is copied into a stack buffer for strtod;
  // texts of 64 characters or more are refused.
  char buffer[64];
  if (text.empty() || text.size() >= sizeof buffer) return std::nullopt;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  char* end = nullptr;
  const double value = std::strtod(buffer, &end);
  // Every character must be consumed, so "-20x" fails. strtod accepts "nan", which is refused
  // here, while "inf" passes.
  if (end != buffer + text.size() || std::isnan(value)) return std::nullopt;
  return value;
}

// "N:1" or "1:N" as a Ratio position.
std::optional<double> ratioText(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    const std::optional<double> n = number(text);  // N alone: N:1
    // A bare number means N:1 and must be at least 1: "4" gives 0.875, while "0.5" gives nothing.
    return n && *n >= 1.0 ? std::optional<double>(ratioPosition(*n, false)) : std::nullopt;
  }
  const std::optional<double> left = number(trimmed(text.substr(0, colon)));
  const std::optional<double> right = number(trimmed(text.substr(colon + 1)));
  if (!left || !right) return std::nullopt;
  // Either side may be 1. "4:1" gives 0.875 and "1:2" gives 0.25; "1:1" takes the first test and
  // gives 0.5. "inf:1" gives LIMIT, "1:inf" gives GATE, and "2:3" gives nothing.
  if (*right == 1.0 && *left >= 1.0) return ratioPosition(*left, false);
  if (*left == 1.0 && *right >= 1.0) return ratioPosition(*right, true);
  return std::nullopt;
}

}  // namespace

std::optional<double> numberIn(std::string_view text, std::string_view unit) {
  text = trimmed(text);
  // The suffix is stripped only when the text is longer than the unit and ends in it by
  // sameLetters. So "-20DB" works, but "dB" alone reaches number and fails.
  if (!unit.empty() && text.size() > unit.size() && sameLetters(text.substr(text.size() - unit.size()), unit))
    text = trimmed(text.substr(0, text.size() - unit.size()));
  return number(text);
}

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto folded = [](char c) {
    // Hyphen and underscore fold to a space and letters to lower case, so "drum-bus" equals "Drum
    // bus".
    return c == '-' || c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  for (size_t i = 0; i < a.size(); ++i)
    if (folded(a[i]) != folded(b[i])) return false;
  return true;
}

// Ids at or beyond kCount fall back to the first entry, Threshold.
const Control& describe(Id id) { return kControls[id < kCount ? static_cast<uint32_t>(id) : 0u]; }

const Control* find(std::string_view symbol) {
  // An exact, case-sensitive symbol match; nullptr when no entry has it.
  for (const Control& control : kControls)
    if (symbol == control.symbol) return &control;
  return nullptr;
}

double bounded(Id id, double value) {
  const Control& c = describe(id);
  if (std::isnan(value)) return c.defaultValue;
  // std::round takes halves away from zero, so Link 1.5 becomes 2; infinities clamp to the ends of
  // the range.
  if (isWhole(c.scale)) value = std::round(value);
  return value < c.minimum ? c.minimum : (value > c.maximum ? c.maximum : value);
}

double toNormalized(Id id, double value) {
  const Control& c = describe(id);
  value = bounded(id, value);
  // Release is the only logarithmic control, with a positive minimum: its default of 54.85 ms
  // gives ln(5.485)/ln(300) ≈ 0.298. On a linear scale, Threshold -18 dB gives 72/90 = 0.8.
  if (c.scale == Scale::kLogarithmic) return std::log(value / c.minimum) / std::log(c.maximum / c.minimum);
  return (value - c.minimum) / (c.maximum - c.minimum);
}

// A host's normalized value often carries no more than a float's precision
// (hosts keep them as floats): the value is taken to the decimal digits that
// precision serves, so that 3 dB set in a host comes back as exactly 3, as
// the tool takes it. On a linear scale that is a millionth of the range (so
// 0 dB is exactly 0, not 1e-15); on a logarithmic one, six significant digits.
static double toDigits(double value, double unit) {
  // Zero returns before log10 is taken of a unit that may be derived from it; infinities pass
  // unchanged.
  if (value == 0.0 || !std::isfinite(value)) return value;
  // A whole number of units over a power of ten: the decimal as the tool reads it.
  const double scale = std::pow(10.0, -std::floor(std::log10(unit)));
  return std::round(value * scale) / scale;
}

double fromNormalized(Id id, double normalized) {
  const Control& c = describe(id);
  if (std::isnan(normalized)) return c.defaultValue;
  normalized = normalized < 0.0 ? 0.0 : (normalized > 1.0 ? 1.0 : normalized);
  if (c.scale == Scale::kLogarithmic) {
    const double value = c.minimum * std::pow(c.maximum / c.minimum, normalized);
    // The unit is 1e-5 of the value itself. Normalized 0.5 gives 10·√300 ≈ 173.20508, with a unit
    // of 1.7e-3, so three decimals and 173.205.
    return bounded(id, toDigits(value, std::fabs(value) * 1e-5));
  }
  const double span = c.maximum - c.minimum;
  // Bounding after rounding also takes whole scales to an item: Link at 0.6 gives 1.2 and then 1.
  return bounded(id, toDigits(c.minimum + normalized * span, span * 1e-6));
}

// 4 compressing gives 0.875; 2 expanding gives 0.25.
double ratioPosition(double n, bool expansion) { return expansion ? 0.5 / n : 1.0 - 0.5 / n; }

size_t format(Id id, double value, char* text, size_t size) {
  // Without a buffer, nothing is written and 0 is returned.
  if (!text || size == 0) return 0;
  const Control& c = describe(id);
  // Shown as it is, even beyond the range (a muted Output reads -inf dB).
  if (std::isnan(value)) value = c.defaultValue;
  // Whole scales are rounded and clamped first, so 2.7 on Link shows as "mid/side".
  if (isWhole(c.scale)) value = bounded(id, value);
  int written = 0;
  // Ratio's other labelled points read as the figures they are.
  auto named = [&]() -> const char* {
    if (id == kRatio && value != 0.0 && value != 0.5 && value != 1.0) return nullptr;
    // A label matches only on exact equality with the point's value.
    for (size_t i = 0; i < c.pointCount; ++i)
      if (c.points[i].value == value) return c.points[i].label;
    return nullptr;
  };
  if (const char* label = named()) {
    written = std::snprintf(text, size, "%s", label);
  } else if (id == kRatio) {
    // 0.25 prints "1:2.0" and 0.875 prints "4.0:1".
    written = value < 0.5 ? std::snprintf(text, size, "1:%.1f", 0.5 / value)
                          : std::snprintf(text, size, "%.1f:1", 0.5 / (1.0 - value));
  } else if (id == kHighPass && value < 20.0) {
    written = std::snprintf(text, size, "off");
  } else if (id == kRange && value <= -90.0) {
    written = std::snprintf(text, size, "mute");
  } else if (id == kLatency || id == kHighPass || id == kHold) {
    written = std::snprintf(text, size, "%.0f %s", value, c.unit);
  } else if (id == kMix) {
    written = std::snprintf(text, size, "%.0f %%", value);
  } else if (id == kRelease || (id == kAttack && value >= 10.0)) {
    written = std::snprintf(text, size, "%.0f ms", value);
  } else if (id == kAttack) {
    written = std::snprintf(text, size, "%.2f ms", value);
  } else {
    // The space is added only when there is a unit: Threshold -18.4164 shows "-18.4 dB" and -inf
    // shows "-inf dB".
    written = std::snprintf(text, size, "%.1f%s%s", value, *c.unit ? " " : "", c.unit);
  }
  if (written < 0) written = 0;
  // snprintf reports the untruncated length, while a cut text holds size - 1 characters, and that
  // count is returned. "-20.0 dB" into 4 bytes gives "-20" and 3.
  return static_cast<size_t>(written) < size ? static_cast<size_t>(written) : size - 1;
}

std::optional<double> parse(Id id, std::string_view text) {
  const Control& c = describe(id);
  text = trimmed(text);
  // Named points are tried first, so "limit", "1:4" or "true-peak" resolve before any number
  // parsing; their values are returned unbounded.
  for (size_t i = 0; i < c.pointCount; ++i)
    if (sameLetters(text, c.points[i].label)) return c.points[i].value;
  if (c.scale == Scale::kToggle) {
    // Toggles also take true/yes and false/no besides their on/off labels.
    if (sameLetters(text, "true") || sameLetters(text, "yes")) return 1.0;
    if (sameLetters(text, "false") || sameLetters(text, "no")) return 0.0;
  }
  if (id == kRatio) {
    // Ratio takes only ratio forms, never a unit suffix.
    const std::optional<double> position = ratioText(text);
    return position ? std::optional<double>(bounded(id, *position)) : std::nullopt;
  }
  const std::optional<double> value = numberIn(text, c.unit);
  if (!value) return std::nullopt;
  // Whole scales refuse fractions instead of rounding them: "1.5" for Link gives nothing. "-120
  // dB" on Threshold bounds to -90.
  if (isWhole(c.scale) && *value != std::round(*value)) return std::nullopt;
  return bounded(id, *value);
}

}  // namespace controls
