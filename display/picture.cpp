/*
 * Draws the plug-in's display with cairo: a static gain curve with a reduction bar beside it, or,
 * where the area is too small for a curve, one or two meter rows with names and figures. layoutOf
 * places everything from the width and height alone; labelsOf turns a Scene's readings into texts
 * placed in that layout; draw paints the background, curve, bars and labels in that order, clipped
 * to the area. sceneOf fills a Scene from a StaticCurve, and the outputDb function it stores
 * shares one copy of the curve.
 */
#include "display/picture.h"

#include "display/palette.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace display {
namespace {


void fill(cairo_t* cr, double left, double top, double width, double height, Colour c) {
  use(cr, c);
  cairo_rectangle(cr, left, top, width, height);
  cairo_fill(cr);
}

// How far down the bar's range a reduction reaches, 0 to 1.
double barFraction(double reductionDb) {
  // Anything not below zero, NaN included, shows no reduction; otherwise the depth as a fraction
  // of kDeepestReductionDb, capped at the full bar.
  if (!(reductionDb < 0.0)) return 0.0;
  return std::min(reductionDb / kDeepestReductionDb, 1.0);
}

double inputFraction(double inputDb) {
  // Levels at or below kLowestDb, and NaN, give an empty bar; kHighestDb and above fill it.
  if (!(inputDb > kLowestDb)) return 0.0;
  return std::min((inputDb - kLowestDb) / (kHighestDb - kLowestDb), 1.0);
}

struct TextSize {
  double width, ascent, descent;
};
TextSize measure(cairo_t* cr, const std::string& text, double fontSize) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, fontSize);
  cairo_text_extents_t ink;
  cairo_font_extents_t font;
  cairo_text_extents(cr, text.c_str(), &ink);
  cairo_font_extents(cr, &font);
  // The width is the larger of the advance and the ink's right edge, so a glyph that overhangs its
  // advance still fits its box; the height comes from the font, not the ink, so every text at one
  // size measures the same height.
  return {std::max(ink.x_advance, ink.x_bearing + ink.width), font.ascent, font.descent};
}

// Measures texts for a layout, on a surface of its own.
class Ruler {
 public:
  // A 1x1 image surface gives layoutOf a context to measure text with, away from the target it
  // draws on; the destructor frees both objects, and copying is deleted so they are freed once.
  Ruler() : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)), cr(cairo_create(surface)) {}
  ~Ruler() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  Ruler(const Ruler&) = delete;
  Ruler& operator=(const Ruler&) = delete;
  double width(const std::string& text, double fontSize) const { return measure(cr, text, fontSize).width; }

 private:
  cairo_surface_t* surface;
  cairo_t* cr;
};

// The widest figures each meter shows, so the bars keep their length as the
// figures change.
constexpr const char* kWidestReduction = "90.0 dB";
constexpr const char* kWidestReductionBare = "90.0";
constexpr const char* kWidestInput = "-88 dB";
constexpr const char* kWidestInputBare = "-88";

std::string reductionFigure(double reductionDb, bool unit) {
  char text[32];
  // A reduction is shown as a positive depth capped at 90.0, which keeps it within
  // kWidestReduction; zero, gains and NaN show 0.0.
  std::snprintf(text, sizeof text, unit ? "%.1f dB" : "%.1f", reductionDb < 0.0 ? std::min(-reductionDb, 90.0) : 0.0);
  return text;
}

std::string inputFigure(double inputDb, bool unit) {
  // Anything at or below -99.5 dB, where %.0f would print three digits, and NaN read -inf; levels
  // above 99 are capped.
  if (!(inputDb > -99.5)) return unit ? "-inf dB" : "-inf";
  char text[32];
  std::snprintf(text, sizeof text, unit ? "%.0f dB" : "%.0f", std::min(inputDb, 99.0));
  return text;
}

// Writes a label where it fits whole, or not at all.
void write(cairo_t* cr, const Label& label, double fontSize, bool backed) {
  const Rect& box = label.place.box;
  if (label.text.empty() || box.width <= 0.0) return;
  const TextSize size = measure(cr, label.text, fontSize);
  // A text too wide for its box, or taller than the box plus a pixel, is left out rather than
  // clipped.
  if (size.width > box.width || size.ascent + size.descent > box.height + 1.0) return;
  const double x = label.place.right ? box.left + box.width - size.width : box.left;
  // Centres ascent plus descent in the box: a 20 px box with ascent 10 and descent 3 puts the
  // baseline 13.5 px below its top.
  const double baseline = box.top + (box.height + size.ascent - size.descent) / 2.0;
  if (backed) {  // over the curve's grid
    // A translucent patch of the background colour, 2 px wider on each side, keeps the text
    // readable over the grid lines.
    cairo_set_source_rgba(cr, kBackground.r, kBackground.g, kBackground.b, 0.85);
    cairo_rectangle(cr, x - 2.0, box.top, size.width + 4.0, box.height);
    cairo_fill(cr);
  }
  use(cr, kText);
  cairo_move_to(cr, x, baseline);
  cairo_show_text(cr, label.text.c_str());
}

// A vertical bar filled from the top, or a horizontal one from the left.
void drawBar(cairo_t* cr, const Rect& r, bool vertical, const Scene& scene) {
  fill(cr, r.left, r.top, r.width, r.height, kBarBackground);
  // The hold marker is a line ending at the held depth, an eighth of the bar's narrow side thick
  // and at least 1 px.
  const double now = barFraction(scene.reductionDb), hold = barFraction(scene.reductionHoldDb);
  if (vertical)
    fill(cr, r.left, r.top, r.width, now * r.height, kReduction);
  else
    fill(cr, r.left, r.top, now * r.width, r.height, kReduction);
  if (hold > 0.0) {
    const double thickness = std::max(1.0, std::min(r.width, r.height) / 8.0);
    if (vertical)
      fill(cr, r.left, r.top + std::max(0.0, hold * r.height - thickness), r.width, thickness, kHold);
    else
      fill(cr, r.left + std::max(0.0, hold * r.width - thickness), r.top, thickness, r.height, kHold);
  }
}

void drawInputBar(cairo_t* cr, const Rect& r, const Scene& scene) {
  fill(cr, r.left, r.top, r.width, r.height, kBarBackground);
  fill(cr, r.left, r.top, inputFraction(scene.pointInputDb) * r.width, r.height, kInput);
}

void drawCurve(cairo_t* cr, const Rect& r, const Scene& scene) {
  cairo_save(cr);
  cairo_rectangle(cr, r.left, r.top, r.width, r.height);
  cairo_clip(cr);
  // The line width grows with the curve, 1 px up to 240 px wide; step is the dB one pixel column
  // covers, used to trace the curve column by column.
  const double line = std::max(1.0, r.width / 240.0);
  const double step = (kHighestDb - kLowestDb) / r.width;  // dB per pixel

  // Where every level meets the table's first entry.
  if (scene.coarseBelowDb > kLowestDb)
    fill(cr, r.left, r.top, r.x(std::min(scene.coarseBelowDb, kHighestDb)) - r.left, r.height, kCoarse);

  cairo_set_line_width(cr, 1.0);
  use(cr, kGrid);
  // Grid lines every 12 dB, leaving out the edges; rounding to whole pixels and adding 0.5 centres
  // each 1 px line on a pixel so it stays sharp.
  for (double db = kLowestDb + 12.0; db < kHighestDb; db += 12.0) {
    cairo_move_to(cr, std::round(r.x(db)) + 0.5, r.top);
    cairo_rel_line_to(cr, 0, r.height);
    cairo_move_to(cr, r.left, std::round(r.y(db)) + 0.5);
    cairo_rel_line_to(cr, r.width, 0);
  }
  cairo_stroke(cr);
  use(cr, kUnity);
  // The unity line from corner to corner, where output equals input.
  cairo_move_to(cr, r.x(kLowestDb), r.y(kLowestDb));
  cairo_line_to(cr, r.x(kHighestDb), r.y(kHighestDb));
  cairo_stroke(cr);

  // A threshold of -inf, or one below the plotted range, draws no line; the dash is cleared
  // afterwards so the curve is drawn solid.
  if (std::isfinite(scene.thresholdDb) && scene.thresholdDb >= kLowestDb) {
    const double dash = std::max(2.0, r.width / 60.0);
    cairo_set_dash(cr, &dash, 1, 0);
    use(cr, kThreshold);
    cairo_move_to(cr, std::round(r.x(scene.thresholdDb)) + 0.5, r.top);
    cairo_rel_line_to(cr, 0, r.height);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
  }

  // One point per pixel column, so the table's steps show as they are; a
  // silenced level sits below the bottom edge.
  if (scene.outputDb) {
    // below lies a few line widths under the bottom edge, so a NaN output (silence) is traced off
    // the panel where the clip hides it; outputs are clamped by the same margin above the top,
    // which keeps the path finite.
    const double below = kLowestDb - 4.0 * step * line;
    for (double column = 0.0; column <= r.width; column += 1.0) {
      const double in = kLowestDb + column * step;
      double out = scene.outputDb(in);
      out = std::isnan(out) ? below : std::clamp(out, below, kHighestDb + 4.0 * step * line);
      if (column == 0.0)
        cairo_move_to(cr, r.x(in), r.y(out));
      else
        cairo_line_to(cr, r.x(in), r.y(out));
    }
    use(cr, kCurve);
    cairo_set_line_width(cr, line * 1.5);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
    cairo_stroke(cr);
  }

  // The operating point is drawn only for finite readings at or above kLowestDb; its output is
  // clamped into the panel so it stays visible.
  if (std::isfinite(scene.pointInputDb) && std::isfinite(scene.pointOutputDb) && scene.pointInputDb >= kLowestDb) {
    use(cr, kPoint);
    cairo_arc(cr, r.x(scene.pointInputDb), r.y(std::clamp(scene.pointOutputDb, kLowestDb, kHighestDb)),
              std::max(2.0, r.width / 50.0), 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

}  // namespace

Scene sceneOf(const StaticCurve& curve) {
  Scene scene;
  // The curve is copied once into a shared pointer, so the stored function keeps it alive and
  // copies of the Scene share that one curve.
  scene.outputDb = [held = std::make_shared<const StaticCurve>(curve)](double inputDb) { return held->outputDb(inputDb); };
  scene.thresholdDb = curve.thresholdDb();
  // Below the threshold an expander's table reads coarsely too; a
  // compressor's first entry is unity unless the threshold lies that low.
  if (curve.coarse() && (curve.expands() || curve.thresholdDb() < StaticCurve::kFirstStepDb))
    scene.coarseBelowDb = StaticCurve::kFirstStepDb;
  return scene;
}

namespace {

// The meters alone: a row for the gain reduction and, when there is room, one
// for the input level; each a name, a bar and a figure, the texts left out
// (the name first) where they would squeeze the bar.
Layout metersAlone(double width, double height) {
  // Starts as the one-row case: no curve, the bar over the whole area, no input bar and no font.
  Layout layout{true, {0, 0, 0, 0}, {0, 0, width, height}, {0, 0, 0, 0}, 0.0, false, {}, {}, {}, {}};
  const bool twoRows = height >= kTwoRows;
  const double gap = twoRows ? 2.0 : 0.0;
  // With two rows, the reduction row gets the rounded-down half; e.g. a height of 25 gives an 11
  // px row, a 2 px gap and a 12 px input row.
  const double row = twoRows ? std::floor((height - gap) / 2.0) : height;
  if (twoRows) {
    layout.bar = {0, 0, width, row};
    layout.inputBar = {0, row + gap, width, height - row - gap};
  }
  // The largest font that leaves the bar its length with every text, then
  // figures without their unit, then without the names.
  const double largest = std::min(12.0, std::floor(row * 0.72));
  // Below 6 px of type no text is placed, and the bars keep the full width.
  if (largest < 6.0) return layout;
  const Ruler ruler;
  // The bar keeps at least 30% of the width, and never less than 12 px.
  const double shortestBar = std::max(12.0, std::round(width * 0.3));
  struct Widths {
    double name, figure, bare;
  };
  const auto widthsAt = [&ruler](double font) {
    // Each text column is as wide as the wider of its two rows' widest texts, rounded up, plus a
    // gap of 40% of the font size.
    const double pad = std::ceil(font * 0.4);
    const auto widest = [&](const char* a, const char* b) {
      return std::ceil(std::max(ruler.width(a, font), ruler.width(b, font))) + pad;
    };
    return Widths{widest("GR", "IN"), widest(kWidestReduction, kWidestInput),
                  widest(kWidestReductionBare, kWidestInputBare)};
  };
  double nameWidth = 0.0, figureWidth = 0.0;
  // Tries sizes from largest down to 7 (or only largest when that is smaller) and keeps the first
  // that fits names and full figures; setting figureUnits ends the loop.
  for (double font = largest; font >= std::min(largest, 7.0) && !layout.figureUnits; --font) {
    const Widths w = widthsAt(font);
    if (width - w.name - w.figure < shortestBar) continue;
    nameWidth = w.name, figureWidth = w.figure;
    layout.figureUnits = true;
    layout.fontSize = font;
  }
  // Otherwise the largest size is kept with bare figures, dropping the names next and then all
  // text (font 0) as the width demands.
  if (!layout.figureUnits) {
    const Widths w = widthsAt(largest);
    layout.fontSize = largest;
    if (width - w.name - w.bare >= shortestBar)
      nameWidth = w.name, figureWidth = w.bare;
    else if (width - w.bare >= shortestBar)
      figureWidth = w.bare;
    else
      layout.fontSize = 0.0;
  }
  const auto place = [&](Rect& bar, TextBox& nameBox, TextBox& figureBox) {
    // A row of zero height, the input row in the one-row layout, gets no text boxes.
    if (bar.height <= 0.0) return;
    // A pixel's margin at either edge: an antialiased glyph never touches it.
    nameBox = {{bar.left + 1.0, bar.top, std::max(0.0, nameWidth - 1.0), bar.height}, false};
    figureBox = {{width - figureWidth, bar.top, std::max(0.0, figureWidth - 2.0), bar.height}, true};
    // The bar is moved and shortened to the space between the name column and the figure column; a
    // column of width 0 leaves an empty box that labelsOf skips.
    bar = {nameWidth, bar.top, width - nameWidth - figureWidth, bar.height};
  };
  place(layout.bar, layout.reductionName, layout.reductionFigure);
  place(layout.inputBar, layout.inputName, layout.inputFigure);
  return layout;
}

}  // namespace

Layout layoutOf(double width, double height) {
  // Below the curve's least width or height the display shows only meters.
  if (width < kNarrowestCurve || height < kLowestCurve) return metersAlone(width, height);
  // The bar takes 5% of the width (at least 6 px) at the right, after a 1% gap (at least 2 px); a
  // 300 px width gives a 15 px bar, a 3 px gap and a 282 px curve.
  const double bar = std::max(6.0, std::round(width * 0.05));
  const double gap = std::max(2.0, std::round(width * 0.01));
  Layout layout{false, {0, 0, width - bar - gap, height}, {width - bar, 0, bar, height}, {0, 0, 0, 0},
                0.0, false, {}, {}, {}, {}};
  // The figures in the curve's upper left, which the curve never reaches.
  const double font = std::clamp(std::floor(height / 16.0), 8.0, 13.0);
  const double line = std::ceil(font * 1.4), pad = std::ceil(font * 0.5);
  layout.fontSize = font;
  layout.figureUnits = true;
  layout.reductionFigure = {{pad, pad, layout.curve.width * 0.5, line}, false};
  layout.inputFigure = {{pad, pad + line, layout.curve.width * 0.5, line}, false};
  return layout;
}

std::vector<Label> labelsOf(const Layout& layout, const Scene& scene) {
  std::vector<Label> labels;
  // No texts when the scene asks for none or the layout left no room for them.
  if (!scene.meterTexts || layout.fontSize <= 0.0) return labels;
  const std::string reduction = reductionFigure(scene.reductionDb, layout.figureUnits);
  const std::string input = inputFigure(scene.pointInputDb, layout.figureUnits);
  if (layout.metersOnly) {
    const auto add = [&labels](const std::string& text, const TextBox& place) {
      if (place.box.width > 0.0) labels.push_back({text, place});
    };
    add("GR", layout.reductionName);
    add(reduction, layout.reductionFigure);
    add("IN", layout.inputName);
    add(input, layout.inputFigure);
  } else {
    // In the curve layout the name and the figure share one line, e.g. "GR 3.5 dB".
    labels.push_back({"GR " + reduction, layout.reductionFigure});
    labels.push_back({"IN " + input, layout.inputFigure});
  }
  return labels;
}

int inlineHeight(int width, int maxHeight) {
  // A curve is offered at a square size, the smaller of the width and the maximum height, when
  // both allow one; otherwise the meters' height, capped by the maximum and never negative.
  if (width >= kNarrowestCurve && std::min(width, maxHeight) >= kLowestCurve) return std::min(width, maxHeight);
  return std::max(0, std::min(kMetersHeight, maxHeight));
}

void draw(cairo_t* cr, double width, double height, const Scene& scene) {
  // The clip and the save/restore leave the caller's context as it was; the labels come last so
  // they sit over the curve and the bars.
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_clip(cr);
  fill(cr, 0, 0, width, height, kBackground);
  const Layout layout = layoutOf(width, height);
  if (!layout.metersOnly) drawCurve(cr, layout.curve, scene);
  // The bar stands upright beside the curve and lies flat in the meters layout.
  drawBar(cr, layout.bar, !layout.metersOnly, scene);
  if (layout.inputBar.height > 0.0) drawInputBar(cr, layout.inputBar, scene);
  for (const Label& label : labelsOf(layout, scene)) write(cr, label, layout.fontSize, !layout.metersOnly);
  cairo_restore(cr);
}

}  // namespace display
