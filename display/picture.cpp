#include "display/picture.h"

#include <algorithm>
#include <memory>

namespace display {
namespace {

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

void use(cairo_t* cr, Colour c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void fill(cairo_t* cr, double left, double top, double width, double height, Colour c) {
  use(cr, c);
  cairo_rectangle(cr, left, top, width, height);
  cairo_fill(cr);
}

// How far down the bar's range a reduction reaches, 0 to 1.
double barFraction(double reductionDb) {
  if (!(reductionDb < 0.0)) return 0.0;
  return std::min(reductionDb / kDeepestReductionDb, 1.0);
}

// A vertical bar filled from the top, or a horizontal one from the left.
void drawBar(cairo_t* cr, const Rect& r, bool vertical, const Scene& scene) {
  fill(cr, r.left, r.top, r.width, r.height, kBarBackground);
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

void drawCurve(cairo_t* cr, const Rect& r, const Scene& scene) {
  cairo_save(cr);
  cairo_rectangle(cr, r.left, r.top, r.width, r.height);
  cairo_clip(cr);
  const double line = std::max(1.0, r.width / 240.0);
  const double step = (kHighestDb - kLowestDb) / r.width;  // dB per pixel

  // Where every level meets the table's first entry.
  if (scene.coarseBelowDb > kLowestDb)
    fill(cr, r.left, r.top, r.x(std::min(scene.coarseBelowDb, kHighestDb)) - r.left, r.height, kCoarse);

  cairo_set_line_width(cr, 1.0);
  use(cr, kGrid);
  for (double db = kLowestDb + 12.0; db < kHighestDb; db += 12.0) {
    cairo_move_to(cr, std::round(r.x(db)) + 0.5, r.top);
    cairo_rel_line_to(cr, 0, r.height);
    cairo_move_to(cr, r.left, std::round(r.y(db)) + 0.5);
    cairo_rel_line_to(cr, r.width, 0);
  }
  cairo_stroke(cr);
  use(cr, kUnity);
  cairo_move_to(cr, r.x(kLowestDb), r.y(kLowestDb));
  cairo_line_to(cr, r.x(kHighestDb), r.y(kHighestDb));
  cairo_stroke(cr);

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
  scene.outputDb = [held = std::make_shared<const StaticCurve>(curve)](double inputDb) { return held->outputDb(inputDb); };
  scene.thresholdDb = curve.thresholdDb();
  // Below the threshold an expander's table reads coarsely too; a
  // compressor's first entry is unity unless the threshold lies that low.
  if (curve.coarse() && (curve.expands() || curve.thresholdDb() < StaticCurve::kFirstStepDb))
    scene.coarseBelowDb = StaticCurve::kFirstStepDb;
  return scene;
}

Layout layoutOf(double width, double height) {
  if (width < kNarrowestCurve || height < kLowestCurve) return {true, {0, 0, 0, 0}, {0, 0, width, height}};
  const double bar = std::max(6.0, std::round(width * 0.05));
  const double gap = std::max(2.0, std::round(width * 0.01));
  return {false, {0, 0, width - bar - gap, height}, {width - bar, 0, bar, height}};
}

int inlineHeight(int width, int maxHeight) {
  if (width >= kNarrowestCurve && std::min(width, maxHeight) >= kLowestCurve) return std::min(width, maxHeight);
  return std::max(0, std::min(std::max(11, width / 10), maxHeight));
}

void draw(cairo_t* cr, double width, double height, const Scene& scene) {
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_clip(cr);
  fill(cr, 0, 0, width, height, kBackground);
  const Layout layout = layoutOf(width, height);
  if (!layout.barOnly) drawCurve(cr, layout.curve, scene);
  drawBar(cr, layout.bar, !layout.barOnly, scene);
  cairo_restore(cr);
}

}  // namespace display
