/*
 * Writes a Values set as text: a header, one symbol=value line for each non-meter control, then an
 * end line. It reads such text back and refuses it whole on any malformed line. The decoded values
 * replace the caller's only on success.
 */
#include "engine/controls/state.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace controls {
namespace {

constexpr std::string_view kHeader = "sorvex-state 1";
constexpr std::string_view kEnd = "end";

}  // namespace

Values::Values() {
  for (uint32_t id = 0; id < kCount; ++id) of[id] = describe(static_cast<Id>(id)).defaultValue;
}

std::string encodeState(const Values& values) {
  std::string text(kHeader);
  text += '\n';
  char line[96];
  for (uint32_t id = 0; id < kCount; ++id) {
    const Control& c = describe(static_cast<Id>(id));
    if (c.meter) continue;
    // %.17g keeps enough digits for every double to read back exactly.
    std::snprintf(line, sizeof line, "%s=%.17g\n", c.symbol, values.of[id]);
    text += line;
  }
  text += kEnd;
  text += '\n';
  return text;
}

bool decodeState(const char* text, size_t size, Values& values) {
  if (!text || size > kLongestState) return false;
  std::string_view rest(text, size);
  auto nextLine = [&rest](std::string_view& line) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) return false;
    line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
  };
  std::string_view line;
  if (!nextLine(line) || line != kHeader) return false;
  Values read = values;
  Values defaults;
  // Every entry starts from its default, so a control absent from the text gets its default, not
  // its current value.
  for (uint32_t id = 0; id < kCount; ++id) read.of[id] = defaults.of[id];
  for (;;) {
    // Every line, end included, needs its newline.
    if (!nextLine(line)) return false;  // cut off before its end
    if (line == kEnd) break;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    const Control* control = find(line.substr(0, equals));
    // A meter's symbol is refused like an unknown one; a repeated symbol keeps its last value.
    if (!control || control->meter) return false;
    const std::string number(line.substr(equals + 1));
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // The whole text a number, so a NUL inside it is no end of it.
    if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(value)) return false;
    // Values are clamped, and whole scales rounded, as parse would do.
    read.of[control->id] = bounded(control->id, value);
  }
  // After the end line, only NUL bytes may follow.
  if (!rest.empty() && rest.find_first_not_of('\0') != std::string_view::npos) return false;
  values = read;
  return true;
}

}  // namespace controls
