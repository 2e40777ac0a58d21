// The settings of an edition as a host stores them: every control of the
// table by its symbol, as text ("sorvex-state 1", then symbol=value lines,
// then "end"). Symbols never change, so a later version reads an earlier
// state; a control the state lacks keeps its default. Anything else (an
// unknown format, a line that is not symbol=number, a value that is not
// finite, a missing end) refuses the whole state.
#pragma once

#include <cstddef>
#include <string>

#include "engine/controls/controls.h"

namespace controls {

struct Values {
  double of[kCount];
  Values();  // the defaults
};

std::string encodeState(const Values& values);
// True and `values` set when `text` is a whole state; false and `values`
// untouched otherwise.
bool decodeState(const char* text, size_t size, Values& values);

// The longest state decodeState takes.
constexpr size_t kLongestState = 4096;

}  // namespace controls
