/*
 * Writes SVG plots as text through an ostringstream: levels and gain over time, and a measured
 * transfer curve against the 1:1 line. open emits the root element, a white background and the
 * escaped title; frame draws a panel's box, grid, ticks and labels; line emits the polylines of
 * one series and its legend. Each public function closes the root element itself. Panel turns
 * values into pixel coordinates, with y flipped and clamped to the panel.
 */
#include "cli/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace cli {
namespace {

// A rectangle of the picture with a value range on each axis.
struct Panel {
  double left, top, width, height;
  double xMin, xMax, yMin, yMax;
  double x(double value) const { return left + (value - xMin) / (xMax - xMin) * width; }
  double y(double value) const {
    // Clamping puts values outside the range, such as -inf dB, on the panel's edge.
    const double clamped = std::clamp(value, yMin, yMax);
    return top + (yMax - clamped) / (yMax - yMin) * height;
  }
};

std::string number(double value) {
  char text[32];
  // One decimal is enough for pixel coordinates and keeps the points attribute short.
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string tick(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::fabs(value) < 1e-9 ? 0.0 : value);
  return text;
}

// Replaces the XML special characters; only the title is passed through it.
std::string escape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '&': escaped += "&amp;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

void frame(std::ostringstream& svg, const Panel& p, const std::string& xLabel, const std::string& yLabel,
           double xStep, double yStep) {
  svg << "<rect x='" << p.left << "' y='" << p.top << "' width='" << p.width << "' height='" << p.height
      << "' fill='#fafafa' stroke='#999'/>\n";
  // Ticks run from the first multiple of the step at or above the minimum, with 1e-9 of slack at
  // the top.
  for (double v = std::ceil(p.yMin / yStep) * yStep; v <= p.yMax + 1e-9; v += yStep) {
    svg << "<line x1='" << p.left << "' x2='" << p.left + p.width << "' y1='" << p.y(v) << "' y2='" << p.y(v)
        << "' stroke='#e3e3e3'/>\n";
    svg << "<text x='" << p.left - 6 << "' y='" << p.y(v) + 4 << "' text-anchor='end'>" << tick(v) << "</text>\n";
  }
  for (double v = std::ceil(p.xMin / xStep) * xStep; v <= p.xMax + 1e-9; v += xStep) {
    svg << "<line y1='" << p.top << "' y2='" << p.top + p.height << "' x1='" << p.x(v) << "' x2='" << p.x(v)
        << "' stroke='#e3e3e3'/>\n";
    svg << "<text x='" << p.x(v) << "' y='" << p.top + p.height + 16 << "' text-anchor='middle'>" << tick(v)
        << "</text>\n";
  }
  svg << "<text x='" << p.left + p.width / 2 << "' y='" << p.top + p.height + 34 << "' text-anchor='middle'>"
      << xLabel << "</text>\n";
  // The y label is turned a quarter anticlockwise about a point 48 px left of the panel's middle.
  svg << "<text transform='translate(" << p.left - 48 << "," << p.top + p.height / 2
      << ") rotate(-90)' text-anchor='middle'>" << yLabel << "</text>\n";
}

// A polyline through the finite points; gaps where a value is not a number.
void line(std::ostringstream& svg, const Panel& p, const std::vector<double>& xs, const std::vector<double>& ys,
          const char* colour, const char* name, double legendY) {
  std::string points;
  // flush writes the points gathered since the last gap as one polyline; an empty run writes
  // nothing, so leading or repeated NaNs leave no empty element.
  auto flush = [&] {
    if (!points.empty())
      svg << "<polyline fill='none' stroke='" << colour << "' stroke-width='1.5' points='" << points << "'/>\n";
    points.clear();
  };
  for (size_t i = 0; i < xs.size(); ++i) {
    if (std::isnan(ys[i])) {
      flush();
      continue;
    }
    // Each point is "x,y " to one decimal; e.g. time 0 at -72 dB in the level panel is "70.0,320.0
    // ".
    points += number(p.x(xs[i])) + "," + number(p.y(ys[i])) + " ";
  }
  flush();
  svg << "<text x='" << p.left + p.width + 10 << "' y='" << legendY << "' fill='" << colour << "'>" << name
      << "</text>\n";
}

std::string open(double width, double height, const std::string& title) {
  std::ostringstream svg;
  svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height
      << "' font-family='sans-serif' font-size='12'>\n"
      << "<rect width='100%' height='100%' fill='white'/>\n"
      << "<text x='" << width / 2 << "' y='22' text-anchor='middle' font-size='15'>" << escape(title) << "</text>\n";
  return svg.str();
}

}  // namespace

std::string levelPlot(const LevelTrack& track, const std::string& title) {
  std::ostringstream svg;
  svg << open(960, 560, title);
  // One window per reading; the 1e-3 floor keeps the time range non-zero when the track is empty.
  const double seconds = std::max(track.windowSeconds * static_cast<double>(track.inputDb.size()), 1e-3);
  std::vector<double> times(track.inputDb.size());
  for (size_t i = 0; i < times.size(); ++i) times[i] = track.windowSeconds * (static_cast<double>(i) + 0.5);
  const double timeStep = seconds > 20 ? std::ceil(seconds / 10) : (seconds > 2 ? 1.0 : 0.1);

  const Panel levels{70, 40, 780, 280, 0, seconds, -72, 6};
  frame(svg, levels, "time (s)", "level (dBFS, 10 ms RMS)", timeStep, 12);
  line(svg, levels, times, track.inputDb, "#8a8a8a", "input", 60);
  line(svg, levels, times, track.outputDb, "#1f5fbf", "output", 78);

  // The gain panel spans at least -6 to +6 dB, widened to the gains that are numbers and rounded
  // out to multiples of 6; e.g. a gain of -14.5 dB gives a bottom of -18.
  double lowest = -6, highest = 6;
  for (double gain : track.gainDb)
    if (!std::isnan(gain)) lowest = std::min(lowest, gain), highest = std::max(highest, gain);
  const Panel gains{70, 380, 780, 130, 0, seconds, std::floor(lowest / 6) * 6, std::ceil(highest / 6) * 6};
  frame(svg, gains, "time (s)", "gain (dB)", timeStep, 6);
  line(svg, gains, times, track.gainDb, "#c0392b", "gain change", 400);
  svg << "</svg>\n";
  return svg.str();
}

std::string curvePlot(const std::vector<CurvePoint>& points, const std::string& title) {
  std::ostringstream svg;
  svg << open(640, 620, title);
  // Input runs from -60 to 0 dB and output from -72 to 18 dB, so points above unity still fit.
  const Panel p{80, 40, 480, 500, -60, 0, -72, 18};
  frame(svg, p, "input level (dBFS)", "output level (dBFS)", 6, 6);
  // The 1:1 reference line through (-60, -60) and (0, 0).
  line(svg, p, {-60, 0}, {-60, 0}, "#bbbbbb", "1:1", 60);
  std::vector<double> xs, ys;
  for (const CurvePoint& point : points) {
    xs.push_back(point.inputDb);
    // A silent output (-inf or NaN) is drawn at -72, the panel's floor, so the line does not break
    // there.
    ys.push_back(std::isfinite(point.outputDb) ? point.outputDb : -72.0);
  }
  line(svg, p, xs, ys, "#1f5fbf", "measured", 78);
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace cli
