/*
 * Turns a FileReport into one JSON line for scripts or into text for people, and lists the
 * plug-in's controls as a text table or a JSON array. The JSON uses ordered_json, so keys keep the
 * order they are inserted in. File names and error texts are escaped by jsonName rather than by
 * the library's dump: dumpWithNames writes marker strings in their place, dumps the object, then
 * swaps each marker for jsonName's text, which keeps bytes that are not UTF-8. Figures pass
 * through number, which rounds them to thousandths and writes non-finite values as null.
 */
#include "cli/report/report.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/controls/controls.h"

namespace cli {
namespace {

using Json = nlohmann::ordered_json;

// A figure to a thousandth; none (null) for minus infinity (silence) or
// anything else that is not a number.
Json number(double value) {
  if (!std::isfinite(value)) return nullptr;
  // E.g. -3.14159 becomes -3.142; std::round sends halves away from zero.
  return std::round(value * 1000.0) / 1000.0;
}
// An empty optional also gives null, the same as a non-finite value.
Json number(const std::optional<double>& value) { return value ? number(*value) : Json(nullptr); }

Json figures(const Figures& f) {
  Json json = {{"peak_dbfs", number(f.peakDb)}, {"rms_dbfs", number(f.rmsDb)}};
  // The loudness keys appear only when loudness was measured, and each of them can still be null.
  if (f.loudness) {
    json["integrated_lufs"] = number(f.loudness->integratedLufs);
    json["loudness_range_lu"] = number(f.loudness->rangeLu);
    json["true_peak_dbtp"] = number(f.loudness->truePeakDbtp);
  }
  return json;
}

// analysis picks the word for a finished file: "analyzed" for the analyze command, "rendered" for
// a render. The return after the switch covers a value outside the enumeration.
const char* statusName(FileReport::Status status, bool analysis) {
  switch (status) {
    case FileReport::Status::kDone: return analysis ? "analyzed" : "rendered";
    case FileReport::Status::kSkipped: return "skipped";
    case FileReport::Status::kFailed: return "failed";
  }
  return "failed";
}

std::string decibels(double value, const char* unit) {
  char text[48];
  // Any non-finite value, +inf and NaN included, prints as -inf.
  if (std::isfinite(value))
    std::snprintf(text, sizeof text, "%.1f %s", value, unit);
  else
    std::snprintf(text, sizeof text, "-inf %s", unit);
  return text;
}

// The length of the UTF-8 sequence at `at`, or 0 where the byte there
// starts none (a stray, overlong, surrogate or cut sequence).
size_t utf8Length(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // ASCII takes one byte. Leads 0x80 to 0xC1 are continuation bytes or overlong two-byte starts,
  // and leads from 0xF5 up would go past U+10FFFF, so all of these give 0.
  if (lead < 0x80) return 1;
  const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  const unsigned char second = byte(at + 1);
  // The second byte rules out what the lead alone cannot: after E0 it must be A0 or more (else
  // overlong), after ED below A0 (else a surrogate), after F0 90 or more (overlong), after F4
  // below 90 (past U+10FFFF).
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second >= 0x90))
    return 0;
  return length;
}

// A file name as a JSON string. Names are bytes: each byte that is not part
// of UTF-8 is written as \udcXX, the escape Python's os.fsdecode gives and
// os.fsencode undoes, so that a script gets the name back whole.
std::string jsonName(const std::string& name) {
  // run gathers valid UTF-8 so the library escapes it in the usual way; flush strips the quotes
  // from that dump and appends what lies between them to out.
  std::string out = "\"", run;
  const auto flush = [&] {
    const std::string quoted = Json(run).dump();
    out += quoted.substr(1, quoted.size() - 2);
    run.clear();
  };
  for (size_t at = 0; at < name.size();) {
    if (const size_t length = utf8Length(name, at)) {
      run.append(name, at, length);
      at += length;
      continue;
    }
    flush();
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\udc%02x", static_cast<unsigned char>(name[at]));
    out += escape;
    ++at;
  }
  flush();
  return out + "\"";
}

// The object as one line, the names in it escaped as jsonName does. Each
// name goes in as a stand-in that no name can be (it starts with a NUL
// byte) and is put in place in the text.
std::string dumpWithNames(Json& json, const std::vector<std::pair<const char*, std::string>>& names) {
  for (size_t i = 0; i < names.size(); ++i) json[names[i].first] = std::string(1, '\0') + std::to_string(i);
  // error_handler_t::replace turns invalid UTF-8 in other strings, such as the settings texts,
  // into U+FFFD instead of throwing.
  std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
  for (size_t i = 0; i < names.size(); ++i) {
    // The closing quote is part of the search, so marker 1 cannot match the start of marker 10.
    const std::string standIn = "\"\\u0000" + std::to_string(i) + "\"";
    const size_t at = text.find(standIn);
    if (at != std::string::npos) text.replace(at, standIn.size(), jsonName(names[i].second));
  }
  return text;
}

}  // namespace

std::string jsonLine(const FileReport& report, bool analysis) {
  Json json;
  std::vector<std::pair<const char*, std::string>> names = {{"input", report.input}};
  if (!analysis) names.push_back({"output", report.output});
  // Setting input and output to null first puts them at the front of the ordered object;
  // dumpWithNames later replaces their values without moving them.
  for (const auto& [key, name] : names) json[key] = nullptr;  // in this order, first
  json["status"] = statusName(report.status, analysis);
  // Skipped and failed files stop here with only their names and status; a failed one also carries
  // its error text, escaped like a name.
  if (report.status == FileReport::Status::kFailed) names.push_back({"error", report.error});
  if (report.status != FileReport::Status::kDone) return dumpWithNames(json, names);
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
    // An analysis merges the figures into the top level, while a render nests them under before
    // and after.
    json.update(figures(report.before));
  } else {
    json["before"] = figures(report.before);
    json["after"] = figures(report.after);
    json["largest_gain_reduction_db"] = number(report.largestReductionDb);
    json["clipped_samples"] = report.clipped;
    // These gains appear only when set; number writes a -inf gain as null.
    if (report.outputGainDb) json["output_gain_db"] = number(report.outputGainDb);
    if (report.loudnessGainDb) json["loudness_gain_db"] = number(report.loudnessGainDb);
  }
  json["wall_time_s"] = number(report.wallSeconds);
  return dumpWithNames(json, names);
}

void printAnalysis(FILE* out, const FileReport& report) {
  const Figures& f = report.before;
  std::fprintf(out, "%s\n", report.input.c_str());
  // "channel" takes an s unless there is exactly one channel.
  std::fprintf(out, "  duration         %.2f s (%d Hz, %d channel%s)\n", report.seconds, report.sampleRate,
               report.channels, report.channels == 1 ? "" : "s");
  std::fprintf(out, "  peak             %s\n", decibels(f.peakDb, "dBFS").c_str());
  std::fprintf(out, "  RMS              %s\n", decibels(f.rmsDb, "dBFS").c_str());
  if (f.loudness) {
    const Loudness& l = *f.loudness;
    char range[64] = "no range (shorter than 3 s)";
    // range keeps its default text unless rangeLu has a value.
    if (l.rangeLu) std::snprintf(range, sizeof range, "%.1f LU range", *l.rangeLu);
    std::fprintf(out, "  loudness         %s integrated, %s\n",
                 l.integratedLufs ? decibels(*l.integratedLufs, "LUFS").c_str() : "too short or silent to measure,", range);
    // A missing true peak prints as -inf dBTP.
    std::fprintf(out, "  true peak        %s\n", decibels(l.truePeakDbtp.value_or(-INFINITY), "dBTP").c_str());
  }
}

std::string controlsTable(bool json) {
  Json all = Json::array();
  std::string text;
  char line[256];
  // Walks every control id from 0 to kCount - 1, building the JSON array and the text rows
  // together; the json flag only picks which one is returned.
  for (uint32_t i = 0; i < controls::kCount; ++i) {
    const controls::Control& c = controls::describe(static_cast<controls::Id>(i));
    Json points = Json::array();
    std::string named;
    for (size_t p = 0; p < c.pointCount; ++p) {
      points.push_back({{"label", c.points[p].label}, {"value", c.points[p].value}});
      named += std::string(p ? ", " : "") + c.points[p].label;
    }
    const char* scales[] = {"linear", "logarithmic", "enumeration", "toggle"};
    // The names are indexed by the scale's enumerator value, so their order must match the
    // enumeration's.
    const char* scale = scales[static_cast<int>(c.scale)];
    Json control = {{"symbol", c.symbol}, {"name", c.name},       {"unit", c.unit},  {"minimum", c.minimum},
                    {"maximum", c.maximum}, {"scale", scale},       {"output", c.meter}};
    // Meters (outputs) get no default: the key is left out of the JSON, and the text column reads
    // "(meter)".
    if (!c.meter) control["default"] = c.defaultValue;
    control["points"] = points;
    all.push_back(control);
    char defaultText[32] = "(meter)";
    if (!c.meter) std::snprintf(defaultText, sizeof defaultText, "%g", c.defaultValue);
    // The fixed widths keep the columns under the heading below; snprintf cuts any row longer than
    // 255 characters.
    std::snprintf(line, sizeof line, "%-15s %-15s %9g %9g %9s %-4s %-12s %s\n", c.symbol, c.name, c.minimum, c.maximum,
                  defaultText, c.unit, scale, named.c_str());
    text += line;
  }
  if (json) return all.dump() + "\n";
  return "symbol          name              minimum   maximum   default unit scale        named values\n" + text;
}

}  // namespace cli
