// The colours and the font Sorvex's pictures share: the inline display, the
// tool's plots and the editor.
#pragma once

#include <cairo.h>

namespace display {

struct Colour {
  double r, g, b;
};
constexpr Colour kBackground{0.11, 0.11, 0.12};
constexpr Colour kCoarse{0.19, 0.15, 0.20};
constexpr Colour kGrid{0.22, 0.22, 0.24};
constexpr Colour kUnity{0.38, 0.38, 0.40};
constexpr Colour kThreshold{0.80, 0.62, 0.24};
constexpr Colour kCurve{0.42, 0.71, 1.00};
constexpr Colour kPoint{1.00, 0.80, 0.20};
constexpr Colour kBarBackground{0.06, 0.06, 0.07};
constexpr Colour kReduction{0.88, 0.31, 0.24};
constexpr Colour kHold{0.95, 0.95, 0.95};
constexpr Colour kInput{0.30, 0.62, 0.45};
constexpr Colour kText{0.86, 0.86, 0.88};
constexpr const char* kFont = "sans-serif";

inline void use(cairo_t* cr, Colour c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

}  // namespace display
