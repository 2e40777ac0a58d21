// The picture of what the dynamics do: the static curve (output level against
// input level) with the threshold marked and the coarse region shaded, the
// operating point, and a gain-reduction bar with a peak hold; in a narrow
// strip, labelled meters of the gain reduction and the input level instead.
// One drawing, any cairo surface: the LV2 inline display's pixels, the
// tool's SVG and PNG files.
#pragma once

#include <cairo.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/static_curve.h"

namespace display {

// Both axes of the curve, in dBFS.
constexpr double kLowestDb = -60.0, kHighestDb = 6.0;
// The bar shows gain reduction down to this, in dB.
constexpr double kDeepestReductionDb = -30.0;
// Narrower or lower pictures show the meters alone.
constexpr int kNarrowestCurve = 200, kLowestCurve = 40;
// The meters alone take this height when the host allows it: a row for the
// gain reduction and one for the input level.
constexpr int kMetersHeight = 30, kTwoRows = 26;

struct Scene {
  // The static curve: output dBFS of a steady input level in dBFS.
  std::function<double(double)> outputDb;
  double thresholdDb = NAN;     // marked when finite
  double coarseBelowDb = NAN;   // shaded below this level when finite
  double pointInputDb = NAN;    // the operating point, drawn when both are finite
  double pointOutputDb = NAN;
  double reductionDb = 0.0;      // gain reduction now, 0 or below
  double reductionHoldDb = 0.0;  // its recent deepest value
  bool meterTexts = false;       // the live figures written beside the meters
};

// The scene of a static curve, without an operating point; it keeps a copy
// of the curve.
Scene sceneOf(const StaticCurve& curve);

struct Rect {
  double left, top, width, height;
  double x(double db) const { return left + (db - kLowestDb) / (kHighestDb - kLowestDb) * width; }
  double y(double db) const { return top + (kHighestDb - db) / (kHighestDb - kLowestDb) * height; }
};

// A text's place: it is drawn only when it fits there.
struct TextBox {
  Rect box;
  bool right;  // aligned to the box's right edge, else its left
};

struct Layout {
  bool metersOnly;
  Rect curve;  // empty when metersOnly
  Rect bar;    // the gain reduction: beside the curve, or the first row
  Rect inputBar;  // the input level's row; empty unless metersOnly with room
  double fontSize;     // 0 when no text fits
  bool figureUnits;    // the figures carry their unit
  // Where the meters' names and figures go; a box of width 0 is left out.
  TextBox reductionName, reductionFigure, inputName, inputFigure;
};
Layout layoutOf(double width, double height);

// The texts the picture shows, each with its box.
struct Label {
  std::string text;
  TextBox place;
};
std::vector<Label> labelsOf(const Layout& layout, const Scene& scene);

// The height an inline display of this width takes, within maxHeight: a
// square for the curve, a strip of kMetersHeight for the meters alone.
int inlineHeight(int width, int maxHeight);

// Draws the scene into the rectangle 0,0 .. width,height of `cr`.
void draw(cairo_t* cr, double width, double height, const Scene& scene);

}  // namespace display
