/*
 * Renders the command line's level plots and curve pictures with cairo, as SVG or PNG bytes held
 * in a string. Each public function hands a drawing lambda to picture, which sets up the surface,
 * a white background and the 12-point font, runs the lambda and collects the output. Panel maps
 * data values to pixel positions; frame draws a panel's box, grid, ticks and axis labels; line
 * strokes one series into it with a legend. The curve picture is drawn by display::draw, and dB
 * ticks are added around the rectangle that display::layoutOf gives for the curve.
 */
#include "cli/report/plot.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

#include "cli/output/paths.h"

namespace cli {
namespace {

// Cairo's stream callback. The closure is the std::string that picture passes, so each chunk of
// output is appended to it; it never reports a failure.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The bytes of a picture of this size in this format, drawn by `draw`.
std::string picture(PictureFormat format, double width, double height, const std::function<void(cairo_t*)>& draw) {
  std::string bytes;
  // An SVG surface streams into bytes as it is drawn and finished, while an image surface keeps
  // its pixels in memory; for PNG the sizes are truncated to whole pixels.
  cairo_surface_t* surface =
      format == PictureFormat::kSvg
          ? cairo_svg_surface_create_for_stream(append, &bytes, width, height)
          : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  draw(cr);
  // The status is read before cairo_destroy, which frees the context that holds it.
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  // PNG bytes are encoded from the image surface once drawing is done; for SVG,
  // cairo_surface_finish pushes the remaining output through append, so it must run before bytes
  // is returned.
  if (format == PictureFormat::kPng) cairo_surface_write_to_png_stream(surface, append, &bytes);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  // The error is raised only after both the context and the surface have been destroyed.
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("cannot draw the picture: ") + cairo_status_to_string(status));
  return bytes;
}

enum class Align { kLeft, kCentre, kRight };

void text(cairo_t* cr, double x, double y, const std::string& words, Align align = Align::kLeft, double angle = 0) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, words.c_str(), &extents);
  // The shift moves the start of the text left by its whole or half advance, so (x, y) becomes its
  // right end or its centre; e.g. a 40 px tick label with kRight starts at x - 40.
  const double shift = align == Align::kLeft ? 0 : align == Align::kCentre ? extents.x_advance / 2 : extents.x_advance;
  // Translating and then rotating turns the text about its anchor; save and restore keep the
  // transform away from later drawing.
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  cairo_move_to(cr, -shift, 0);
  cairo_show_text(cr, words.c_str());
  cairo_restore(cr);
}

std::string tick(double value) {
  char words[32];
  // Values within 1e-9 of zero print as 0 rather than as a tiny residue of repeated step
  // additions; %g drops trailing zeros, so 0.1 steps print as 0.1, 0.2.
  std::snprintf(words, sizeof words, "%g", std::fabs(value) < 1e-9 ? 0.0 : value);
  return words;
}

// colour is 0xRRGGBB; each byte is scaled to cairo's 0 to 1 range, e.g. 0x999999 gives 153/255 =
// 0.6 on every channel.
void rgb(cairo_t* cr, unsigned colour) {
  cairo_set_source_rgb(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0);
}

// A rectangle of the picture with a value range on each axis.
struct Panel {
  // Pixel rectangle first, then the value ranges; each range's maximum must exceed its minimum, as
  // x and y divide by the range.
  double left, top, width, height;
  double xMin, xMax, yMin, yMax;
  double x(double value) const { return left + (value - xMin) / (xMax - xMin) * width; }
  // y is flipped, so yMax sits at the top; values are clamped first, so those outside the range
  // land on an edge.
  double y(double value) const { return top + (yMax - std::clamp(value, yMin, yMax)) / (yMax - yMin) * height; }
};

void frame(cairo_t* cr, const Panel& p, const std::string& xLabel, const std::string& yLabel, double xStep,
           double yStep) {
  rgb(cr, 0xfafafa);
  cairo_rectangle(cr, p.left, p.top, p.width, p.height);
  cairo_fill_preserve(cr);
  rgb(cr, 0x999999);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // Ticks start at the first multiple of the step at or above the minimum, and the 1e-9 slack
  // keeps a last tick that floating-point sums push just past the maximum; e.g. -72 to 6 in steps
  // of 12 gives -72, -60, ..., 0.
  for (double v = std::ceil(p.yMin / yStep) * yStep; v <= p.yMax + 1e-9; v += yStep) {
    rgb(cr, 0xe3e3e3);
    cairo_move_to(cr, p.left, p.y(v));
    cairo_rel_line_to(cr, p.width, 0);
    cairo_stroke(cr);
    rgb(cr, 0x000000);
    text(cr, p.left - 6, p.y(v) + 4, tick(v), Align::kRight);
  }
  for (double v = std::ceil(p.xMin / xStep) * xStep; v <= p.xMax + 1e-9; v += xStep) {
    rgb(cr, 0xe3e3e3);
    cairo_move_to(cr, p.x(v), p.top);
    cairo_rel_line_to(cr, 0, p.height);
    cairo_stroke(cr);
    rgb(cr, 0x000000);
    text(cr, p.x(v), p.top + p.height + 16, tick(v), Align::kCentre);
  }
  // The axis label sits 34 px below the panel, clear of the tick labels at 16 px; the y label is
  // turned a quarter anticlockwise and centred 44 px left of the panel.
  text(cr, p.left + p.width / 2, p.top + p.height + 34, xLabel, Align::kCentre);
  text(cr, p.left - 44, p.top + p.height / 2, yLabel, Align::kCentre, -M_PI / 2);
}

// A line through the points that are numbers, broken where one is not.
void line(cairo_t* cr, const Panel& p, const std::vector<double>& xs, const std::vector<double>& ys, unsigned colour,
          const std::string& name, double legendY) {
  // drawing tells whether a subpath is open. A NaN closes it, so the next number starts a new
  // subpath with move_to instead of joining across the gap; the whole path is stroked once at the
  // end.
  bool drawing = false;
  for (size_t i = 0; i < xs.size(); ++i) {
    if (std::isnan(ys[i])) {
      drawing = false;
      continue;
    }
    // Beyond the panel (a mute's -inf dB) at its edge.
    const double y = p.y(std::clamp(ys[i], p.yMin, p.yMax));
    if (drawing)
      cairo_line_to(cr, p.x(xs[i]), y);
    else
      cairo_move_to(cr, p.x(xs[i]), y);
    drawing = true;
  }
  rgb(cr, colour);
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
  // The legend name goes right of the panel, in the series colour just set, at the height the
  // caller chooses so that legends do not overlap.
  text(cr, p.left + p.width + 10, legendY, name);
}

void title(cairo_t* cr, double width, const std::string& words) {
  rgb(cr, 0x000000);
  // The title uses 15-point type; the size goes back to 12 so that later text matches what picture
  // set.
  cairo_set_font_size(cr, 15);
  text(cr, width / 2, 24, words, Align::kCentre);
  cairo_set_font_size(cr, 12);
}

// The curve picture at (left, top), size x size, with dB ticks on its axes.
void curveWithAxes(cairo_t* cr, double left, double top, double size, const display::Scene& scene, bool labels) {
  // The display is drawn in its own coordinates with the origin moved to (left, top); the ticks
  // use layoutOf's curve rectangle for the same size, which is the rectangle display::draw lays
  // out, so they line up with its grid.
  cairo_save(cr);
  cairo_translate(cr, left, top);
  display::draw(cr, size, size, scene);
  cairo_restore(cr);
  const display::Rect r = display::layoutOf(size, size).curve;
  rgb(cr, 0x000000);
  // A tick every 12 dB from kLowestDb to kHighestDb, on both axes, as input and output share one
  // dB range.
  for (double db = display::kLowestDb; db <= display::kHighestDb; db += 12) {
    text(cr, left + r.x(db), top + size + 15, tick(db), Align::kCentre);
    text(cr, left - 5, top + r.y(db) + 4, tick(db), Align::kRight);
  }
  // With labels false only the numeric ticks are drawn.
  if (!labels) return;
  text(cr, left + r.width / 2, top + size + 33, "input level (dBFS)", Align::kCentre);
  text(cr, left - 36, top + size / 2, "output level (dBFS)", Align::kCentre, -M_PI / 2);
}

}  // namespace

std::optional<PictureFormat> pictureFormatOf(const std::string& path) {
  // Standard output has no extension to read, so "-" takes SVG; any other extension, or none,
  // gives no format.
  if (path == "-") return PictureFormat::kSvg;
  const std::string extension = lowercase(extensionOf(path));
  if (extension == "svg") return PictureFormat::kSvg;
  if (extension == "png") return PictureFormat::kPng;
  return std::nullopt;
}

std::string levelPlot(const LevelTrack& track, const std::string& heading, const display::Scene* curveFrame,
                      const std::string& frameCaption, PictureFormat format) {
  // With a curve frame the picture is 300 px wider, making room for the 240 px curve at x = 990.
  const double width = curveFrame ? 1260 : 960;
  return picture(format, width, 560, [&](cairo_t* cr) {
    title(cr, width, heading);
    // The time axis spans one window per level reading, e.g. 500 windows of 0.01 s give 5 s; the
    // 1e-3 floor keeps the panel's range non-zero for an empty track.
    const double seconds = std::max(track.windowSeconds * static_cast<double>(track.inputDb.size()), 1e-3);
    std::vector<double> times(track.inputDb.size());
    // Each reading is placed at the middle of its window.
    for (size_t i = 0; i < times.size(); ++i) times[i] = track.windowSeconds * (static_cast<double>(i) + 0.5);
    // Tick steps are 0.1 s up to 2 s and 1 s up to 20 s; beyond that a tenth of the length,
    // rounded up, so 47 s gives 5 s steps.
    const double timeStep = seconds > 20 ? std::ceil(seconds / 10) : (seconds > 2 ? 1.0 : 0.1);

    // Levels run from -72 to +6 dBFS; quieter readings, -inf among them, are clamped to the bottom
    // edge.
    const Panel levels{70, 40, 780, 280, 0, seconds, -72, 6};
    frame(cr, levels, "time (s)", "level (dBFS, 10 ms RMS)", timeStep, 12);
    line(cr, levels, times, track.inputDb, 0x8a8a8a, "input", 60);
    line(cr, levels, times, track.outputDb, 0x1f5fbf, "output", 78);

    // The gain's range (a gate's mute drawn at -120 dB), labelled every 6 dB,
    // or every 12, 24, ... where 6 would crowd the labels (16 px apart at least).
    double lowest = -6, highest = 6;
    for (double gain : track.gainDb)
      if (!std::isnan(gain)) lowest = std::min(lowest, gain), highest = std::max(highest, gain);
    // The range always covers -6 to +6 dB and is capped at ±120 dB.
    lowest = std::max(lowest, -120.0);
    highest = std::min(highest, 120.0);
    // The range is rounded out to multiples of 6. A mute at -120 with a top of 6 gives 126 dB over
    // 130 px, so 6 dB steps would be 6.2 px apart and 12 dB steps 12.4 px, and the loop settles on
    // 24 dB (24.8 px).
    const double bottom = std::floor(lowest / 6) * 6, top = std::ceil(highest / 6) * 6, height = 130;
    double gainStep = 6;
    while (height * gainStep / (top - bottom) < 16) gainStep *= 2;
    const Panel gains{70, 380, 780, height, 0, seconds, bottom, top};
    frame(cr, gains, "time (s)", "gain (dB)", timeStep, gainStep);
    line(cr, gains, times, track.gainDb, 0xc0392b, "gain change", 400);

    if (curveFrame) {
      curveWithAxes(cr, 990, 60, 240, *curveFrame, true);
      rgb(cr, 0x000000);
      // The caption is centred over the 240 px curve (990 + 120), just above it.
      text(cr, 990 + 120, 50, frameCaption, Align::kCentre);
    }
  });
}

std::string curvePicture(const display::Scene& scene, const std::string& heading, PictureFormat format) {
  // A 560 px square, with the curve drawn 440 px wide at (80, 50), leaving margins for ticks and
  // labels.
  return picture(format, 560, 560, [&](cairo_t* cr) {
    title(cr, 560, heading);
    curveWithAxes(cr, 80, 50, 440, scene, true);
  });
}

}  // namespace cli
