/*
 * Turns FileReports into one compact JSON line per file, prints a text analysis, and builds the
 * table of controls as text or JSON. JSON uses ordered_json, so keys come out in the order they
 * are set, and figures go through `number`, which rounds them and turns silence into null. Skipped
 * and failed files stop after their status and error; done files add their settings, levels and
 * timing.
 */
#include "cli/report.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/controls.h"

namespace cli {
namespace {

using Json = nlohmann::ordered_json;

// A figure to a thousandth; none (null) for minus infinity (silence) or
// anything else that is not a number.
Json number(double value) {
  // Minus infinity from silence, plus infinity and NaN all become null, since JSON has no such
  // numbers.
  if (!std::isfinite(value)) return nullptr;
  // Rounded to a thousandth: -12.34567 becomes -12.346.
  return std::round(value * 1000.0) / 1000.0;
}
// An absent figure is null, like a non-finite one.
Json number(const std::optional<double>& value) { return value ? number(*value) : Json(nullptr); }

Json figures(const Figures& f) {
  Json json = {{"peak_dbfs", number(f.peakDb)}, {"rms_dbfs", number(f.rmsDb)}};
  // Loudness keys appear only when loudness was measured, so the keys of a line depend on how it
  // was run.
  if (f.loudness) {
    json["integrated_lufs"] = number(f.loudness->integratedLufs);
    json["loudness_range_lu"] = number(f.loudness->rangeLu);
    json["true_peak_dbtp"] = number(f.loudness->truePeakDbtp);
  }
  return json;
}

const char* statusName(FileReport::Status status, bool analysis) {
  switch (status) {
    // A finished file is "analyzed" or "rendered" by mode; the return after the switch covers
    // values outside the enum.
    case FileReport::Status::kDone: return analysis ? "analyzed" : "rendered";
    case FileReport::Status::kSkipped: return "skipped";
    case FileReport::Status::kFailed: return "failed";
  }
  return "failed";
}

std::string decibels(double value, const char* unit) {
  char text[48];
  // One decimal, e.g. -3.04 prints "-3.0 dBFS"; any non-finite value prints "-inf".
  if (std::isfinite(value))
    std::snprintf(text, sizeof text, "%.1f %s", value, unit);
  else
    std::snprintf(text, sizeof text, "-inf %s", unit);
  return text;
}

}  // namespace

std::string jsonLine(const FileReport& report, bool analysis) {
  Json json;
  json["input"] = report.input;
  if (!analysis) json["output"] = report.output;
  json["status"] = statusName(report.status, analysis);
  if (report.status == FileReport::Status::kFailed) json["error"] = report.error;
  // Skipped and failed lines carry only input, output, status and error; the replace handler keeps
  // invalid UTF-8 from throwing.
  if (report.status != FileReport::Status::kDone) return json.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!analysis) {
    Json settings = Json::array();
    for (const ParameterText& p : report.settings)
      settings.push_back({{"name", p.name}, {"display", p.display}, {"label", p.label}, {"value", p.value}});
    json["settings"] = settings;
  }
  json["duration_s"] = number(report.seconds);
  json["sample_rate"] = report.sampleRate;
  json["channels"] = report.channels;
  if (analysis) {
    // An analysis puts its figures at the top level, with no before/after split.
    json.update(figures(report.before));
  } else {
    json["before"] = figures(report.before);
    json["after"] = figures(report.after);
    json["largest_gain_reduction_db"] = number(report.largestReductionDb);
    json["clipped_samples"] = report.clipped;
  }
  json["wall_time_s"] = number(report.wallSeconds);
  // Names are bytes from the file system: invalid UTF-8 is replaced.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void printAnalysis(FILE* out, const FileReport& report) {
  const Figures& f = report.before;
  std::fprintf(out, "%s\n", report.input.c_str());
  std::fprintf(out, "  duration         %.2f s (%d Hz, %d channel%s)\n", report.seconds, report.sampleRate,
               report.channels, report.channels == 1 ? "" : "s");
  std::fprintf(out, "  peak             %s\n", decibels(f.peakDb, "dBFS").c_str());
  std::fprintf(out, "  RMS              %s\n", decibels(f.rmsDb, "dBFS").c_str());
  if (f.loudness) {
    const Loudness& l = *f.loudness;
    // The range reads as absent unless the meter gave one.
    char range[64] = "no range (shorter than 3 s)";
    if (l.rangeLu) std::snprintf(range, sizeof range, "%.1f LU range", *l.rangeLu);
    std::fprintf(out, "  loudness         %s integrated, %s\n",
                 l.integratedLufs ? decibels(*l.integratedLufs, "LUFS").c_str() : "too short or silent to measure,", range);
    // A missing true peak prints as "-inf dBTP".
    std::fprintf(out, "  true peak        %s\n", decibels(l.truePeakDbtp.value_or(-INFINITY), "dBTP").c_str());
  }
}

std::string controlsTable(bool json) {
  Json all = Json::array();
  std::string text;
  char line[256];
  for (uint32_t i = 0; i < controls::kCount; ++i) {
    const controls::Control& c = controls::describe(static_cast<controls::Id>(i));
    Json points = Json::array();
    std::string named;
    for (size_t p = 0; p < c.pointCount; ++p) {
      points.push_back({{"label", c.points[p].label}, {"value", c.points[p].value}});
      named += std::string(p ? ", " : "") + c.points[p].label;
    }
    // Indexed by the integer value of c.scale, so those values must follow this order from 0 to 3.
    const char* scales[] = {"linear", "logarithmic", "enumeration", "toggle"};
    const char* scale = scales[static_cast<int>(c.scale)];
    Json control = {{"symbol", c.symbol}, {"name", c.name},       {"unit", c.unit},  {"minimum", c.minimum},
                    {"maximum", c.maximum}, {"scale", scale},       {"output", c.meter}};
    // Meters are outputs and have no default, so the key is left out and the text shows "(meter)".
    if (!c.meter) control["default"] = c.defaultValue;
    control["points"] = points;
    all.push_back(control);
    char defaultText[32] = "(meter)";
    if (!c.meter) std::snprintf(defaultText, sizeof defaultText, "%g", c.defaultValue);
    std::snprintf(line, sizeof line, "%-15s %-15s %9g %9g %9s %-4s %-12s %s\n", c.symbol, c.name, c.minimum, c.maximum,
                  defaultText, c.unit, scale, named.c_str());
    text += line;
  }
  // JSON is a single compact array; text gets a header line above the rows.
  if (json) return all.dump() + "\n";
  return "symbol          name              minimum   maximum   default unit scale        named values\n" + text;
}

}  // namespace cli
