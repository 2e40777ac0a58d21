// The sorvex Python module: Sorvex's engine on NumPy arrays. process() renders
// a whole array as `sorvex render` renders a file (the lookahead taken out,
// the same bits); Processor keeps its state from chunk to chunk for streams.
// Controls take the table's names and units; the GIL is released while the
// engine runs.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/loudness.h"
#include "engine/controls.h"
#include "engine/dynamics.h"

namespace py = pybind11;

namespace {

using controls::Id;

// The controls a caller sets, by their symbols.
constexpr Id kSettable[] = {controls::kThreshold, controls::kRatio,     controls::kOutput, controls::kAttack,
                            controls::kRelease,   controls::kKnee,      controls::kMix,    controls::kHighPass,
                            controls::kLookahead, controls::kRange,     controls::kHold,   controls::kLink,
                            controls::kDetector};

std::string rangeOf(const controls::Control& c) {
  char text[96];
  std::snprintf(text, sizeof text, "%g to %g%s%s", c.minimum, c.maximum, *c.unit ? " " : "", c.unit);
  return text;
}

// A value as a person gives it: a number in the control's unit, or one of
// its named values; Ratio takes N (for N:1), "N:1", "1:N", "limit", "gate".
double controlValue(Id id, const py::handle& given) {
  const controls::Control& c = controls::describe(id);
  if (py::isinstance<py::str>(given)) {
    const std::string text = given.cast<std::string>();
    if (const std::optional<double> value = controls::parse(id, text)) return *value;
    throw py::value_error(std::string(c.symbol) + " cannot be '" + text + "'");
  }
  if (!py::isinstance<py::float_>(given) && !py::isinstance<py::int_>(given))
    throw py::type_error(std::string(c.symbol) + " needs a number or a text");
  const double number = given.cast<double>();
  if (id == controls::kRatio) {
    if (!(number >= 1.0)) throw py::value_error("ratio is out of range: N:1 needs N of 1 or more (or '1:N', 'limit', 'gate')");
    return controls::ratioPosition(number, false);
  }
  if (!(number >= c.minimum && number <= c.maximum))
    throw py::value_error(std::string(c.symbol) + " is out of range: " + rangeOf(c));
  if ((c.scale == controls::Scale::kEnumeration) && number != std::round(number))
    throw py::value_error(std::string(c.symbol) + " needs a whole number");
  return number;
}

GainLaw lawOf(const py::kwargs& given) {
  if (!given.contains("curve")) return GainLaw::kPrecise;
  const std::string curve = py::str(given["curve"]);
  if (curve == "precise") return GainLaw::kPrecise;
  if (curve == "classic") return GainLaw::kClassic;
  throw py::value_error("curve must be 'precise' or 'classic', not '" + curve + "'");
}

// An array's samples as two float channels, and the way back.
struct Layout {
  size_t frames = 0;
  size_t channels = 1;
  bool channelsFirst = true;
};

Layout layoutOf(const py::array& audio, std::optional<bool> channelsFirst, const char* what) {
  Layout layout;
  if (audio.ndim() == 1) {
    layout.frames = static_cast<size_t>(audio.shape(0));
    return layout;
  }
  if (audio.ndim() != 2) throw py::value_error(std::string(what) + " must have one or two dimensions");
  const auto rows = static_cast<size_t>(audio.shape(0)), columns = static_cast<size_t>(audio.shape(1));
  if (channelsFirst) {
    layout.channelsFirst = *channelsFirst;
  } else if (rows > 2 && columns > 2) {
    layout.channels = std::min(rows, columns);  // refused below
  } else if (rows <= 2 && columns <= 2) {
    throw py::value_error(std::string(what) + " has shape (" + std::to_string(rows) + ", " + std::to_string(columns) +
                          "): say channels_first=True for (channels, frames) or False for (frames, channels)");
  } else {
    layout.channelsFirst = rows <= 2;
  }
  if (rows > 2 && columns > 2 && !channelsFirst)
    throw py::value_error(std::string(what) + " must be mono or stereo, not " + std::to_string(layout.channels) +
                          " channels");
  layout.channels = layout.channelsFirst ? rows : columns;
  layout.frames = layout.channelsFirst ? columns : rows;
  if (layout.channels < 1 || layout.channels > 2)
    throw py::value_error(std::string(what) + " must be mono or stereo, not " + std::to_string(layout.channels) + " channels");
  return layout;
}

void checkType(const py::array& audio, const char* what) {
  if (!py::isinstance<py::array_t<float>>(audio) && !py::isinstance<py::array_t<double>>(audio))
    throw py::type_error(std::string(what) + " must be float32 or float64, not " + std::string(py::str(audio.dtype())));
}

// Reads an array (any strides) into two float channels (mono: both alike).
void readInto(const py::array& audio, const Layout& layout, std::vector<float>& left, std::vector<float>& right) {
  left.resize(layout.frames);
  right.resize(layout.frames);
  const bool isDouble = py::isinstance<py::array_t<double>>(audio);
  const auto* base = static_cast<const char*>(audio.data());
  const py::ssize_t* strides = audio.strides();
  for (size_t c = 0; c < 2; ++c) {
    std::vector<float>& to = c == 0 ? left : right;
    const size_t source = layout.channels == 2 ? c : 0;
    for (size_t i = 0; i < layout.frames; ++i) {
      py::ssize_t offset;
      if (audio.ndim() == 1)
        offset = static_cast<py::ssize_t>(i) * strides[0];
      else if (layout.channelsFirst)
        offset = static_cast<py::ssize_t>(source) * strides[0] + static_cast<py::ssize_t>(i) * strides[1];
      else
        offset = static_cast<py::ssize_t>(i) * strides[0] + static_cast<py::ssize_t>(source) * strides[1];
      to[i] = isDouble ? static_cast<float>(*reinterpret_cast<const double*>(base + offset))
                       : *reinterpret_cast<const float*>(base + offset);
    }
  }
}

// A new array of the input's shape and type from two float channels.
py::array arrayLike(const py::array& audio, const Layout& layout, const float* left, const float* right) {
  std::vector<py::ssize_t> shape(audio.shape(), audio.shape() + audio.ndim());
  auto fill = [&](auto* out) {
    for (size_t i = 0; i < layout.frames; ++i) {
      if (audio.ndim() == 1) {
        out[i] = left[i];
      } else if (layout.channelsFirst) {
        out[i] = left[i];
        if (layout.channels == 2) out[layout.frames + i] = right[i];
      } else {
        out[i * layout.channels] = left[i];
        if (layout.channels == 2) out[i * 2 + 1] = right[i];
      }
    }
  };
  if (py::isinstance<py::array_t<double>>(audio)) {
    py::array_t<double> result(shape);
    fill(result.mutable_data());
    return std::move(result);
  }
  py::array_t<float> result(shape);
  fill(result.mutable_data());
  return std::move(result);
}

// A key array, when given: as many frames as the audio, read like it.
bool readKey(const py::object& key, const Layout& audio, std::optional<bool> channelsFirst, std::vector<float>& left,
             std::vector<float>& right) {
  if (key.is_none()) return false;
  const auto keyArray = py::array::ensure(key);
  if (!keyArray) throw py::type_error("key must be an array");
  checkType(keyArray, "key");
  const Layout keyLayout = layoutOf(keyArray, channelsFirst, "key");
  if (keyLayout.frames != audio.frames) throw py::value_error("key must have as many frames as the audio");
  readInto(keyArray, keyLayout, left, right);
  return true;
}

class Processor {
 public:
  Processor(double sampleRate, const py::kwargs& given) : rate(sampleRate) {
    if (!(sampleRate >= 1.0 && sampleRate <= 1e7)) throw py::value_error("sample_rate must be 1 to 10000000 Hz");
    law = lawOf(given);
    dynamics = Dynamics::forRender(bus, sampleRate, law);
    for (auto item : given) {
      const std::string name = py::str(item.first);
      if (name == "curve") continue;
      set(name, item.second);
    }
  }

  void set(const std::string& name, const py::handle& value) {
    for (Id id : kSettable)
      if (name == controls::describe(id).symbol) {
        if (law == GainLaw::kClassic && id >= controls::kKnee)
          throw py::value_error(name + " works with the precise curve; the classic one has the VST edition's six parameters");
        dynamics->set(id, controlValue(id, value));
        return;
      }
    throw py::type_error("no control named '" + name + "' (controls: threshold, ratio, output, attack, release, knee, "
                         "mix, sc_hpf, lookahead, range, hold, link, detector, curve)");
  }
  double get(Id id) const { return dynamics->get(id); }

  // One chunk: the output as long as the input, `latency` frames late.
  py::array operator()(const py::array& audio, const py::object& key, std::optional<bool> channelsFirst) {
    checkType(audio, "audio");
    const Layout layout = layoutOf(audio, channelsFirst, "audio");
    std::vector<float> left, right, keyLeft, keyRight;
    readInto(audio, layout, left, right);
    const bool keyed = readKey(key, layout, channelsFirst, keyLeft, keyRight);
    run(left, right, keyed ? &keyLeft : nullptr, keyed ? &keyRight : nullptr, layout.frames);
    return arrayLike(audio, layout, left.data(), right.data());
  }

  // The engine over `frames`, in place; the GIL released meanwhile.
  void run(std::vector<float>& left, std::vector<float>& right, const std::vector<float>* keyLeft,
           const std::vector<float>* keyRight, size_t frames) {
    reductions.clear();
    dynamics->set(controls::kKey, keyLeft ? 1.0 : 0.0);
    py::gil_scoped_release released;
    constexpr size_t kPiece = 8192;
    for (size_t start = 0; start < frames; start += kPiece) {
      const auto n = static_cast<uint32_t>(std::min(kPiece, frames - start));
      const float* in[2] = {left.data() + start, right.data() + start};
      float* out[2] = {left.data() + start, right.data() + start};
      const float* keys[2] = {keyLeft ? keyLeft->data() + start : nullptr, keyRight ? keyRight->data() + start : nullptr};
      if (dynamics->process(in, out, n, keyLeft ? keys : nullptr)) reductions.push_back(-dynamics->meters().gainReductionDb);
    }
  }

  // Two channels in place (the same one twice for mono).
  void runInPlace(float* left, float* right, size_t frames) {
    reductions.clear();
    dynamics->set(controls::kKey, 0.0);
    py::gil_scoped_release released;
    constexpr size_t kPiece = 8192;
    for (size_t start = 0; start < frames; start += kPiece) {
      const auto n = static_cast<uint32_t>(std::min(kPiece, frames - start));
      const float* in[2] = {left + start, right + start};
      float* out[2] = {left + start, right + start};
      if (dynamics->process(in, out, n)) reductions.push_back(-dynamics->meters().gainReductionDb);
    }
  }

  void reset() { dynamics->reset(); }
  int latency() const { return static_cast<int>(dynamics->get(controls::kLatency)); }
  py::array_t<float> gainReduction() const { return py::array_t<float>(reductions.size(), reductions.data()); }
  double sampleRate() const { return rate; }
  std::string curve() const { return law == GainLaw::kClassic ? "classic" : "precise"; }

 private:
  double rate;
  GainLaw law = GainLaw::kPrecise;
  triggerbus::Bus bus;
  std::unique_ptr<Dynamics> dynamics;
  std::vector<float> reductions;  // dB of reduction, every 256 frames of the last chunk
};

// A whole array, as `sorvex render` renders a file: the lookahead taken out,
// so the output lines up with the input.
py::array process(const py::array& audio, double sampleRate, const py::object& key, std::optional<bool> channelsFirst,
                  const py::kwargs& given) {
  Processor processor(sampleRate, given);
  checkType(audio, "audio");
  const Layout layout = layoutOf(audio, channelsFirst, "audio");
  // The common case costs one copy: float32 in one block, channels first,
  // no key, no lookahead: the engine runs in place on the new array.
  const bool contiguous = (audio.flags() & py::array::c_style) != 0;
  if (key.is_none() && processor.latency() == 0 && py::isinstance<py::array_t<float>>(audio) && contiguous &&
      (audio.ndim() == 1 || layout.channelsFirst)) {
    std::vector<py::ssize_t> shape(audio.shape(), audio.shape() + audio.ndim());
    py::array_t<float> result(shape);
    float* left = result.mutable_data();
    const void* source = audio.data();
    {
      py::gil_scoped_release released;
      std::memcpy(left, source, sizeof(float) * layout.frames * layout.channels);
    }
    processor.runInPlace(left, layout.channels == 2 ? left + layout.frames : left, layout.frames);
    return std::move(result);
  }
  std::vector<float> left, right, keyLeft, keyRight;
  readInto(audio, layout, left, right);
  const bool keyed = readKey(key, layout, channelsFirst, keyLeft, keyRight);
  const auto latency = static_cast<size_t>(processor.latency());
  for (std::vector<float>* channel : {&left, &right, &keyLeft, &keyRight})
    if (keyed || channel == &left || channel == &right) channel->resize(layout.frames + latency, 0.0f);
  processor.run(left, right, keyed ? &keyLeft : nullptr, keyed ? &keyRight : nullptr, layout.frames + latency);
  return arrayLike(audio, layout, left.data() + latency, right.data() + latency);
}

py::dict analyze(const py::array& audio, double sampleRate, std::optional<bool> channelsFirst) {
  checkType(audio, "audio");
  if (!(sampleRate >= 1.0 && sampleRate <= 1e7)) throw py::value_error("sample_rate must be 1 to 10000000 Hz");
  const Layout layout = layoutOf(audio, channelsFirst, "audio");
  std::vector<float> left, right;
  readInto(audio, layout, left, right);
  cli::Loudness loudness;
  double peak = 0.0, sums[2] = {0.0, 0.0};
  size_t nonFinite = 0;
  {
    py::gil_scoped_release released;
    cli::LoudnessMeter meter(static_cast<int>(layout.channels), static_cast<int>(sampleRate));
    meter.add(left.data(), right.data(), layout.frames);
    loudness = meter.result();
    for (size_t i = 0; i < layout.frames; ++i) {
      if (!std::isfinite(left[i]) || !std::isfinite(right[i])) {
        ++nonFinite;
        continue;
      }
      peak = std::max({peak, std::fabs(static_cast<double>(left[i])), std::fabs(static_cast<double>(right[i]))});
      sums[0] += static_cast<double>(left[i]) * left[i];
      sums[1] += static_cast<double>(right[i]) * right[i];
    }
  }
  py::dict figures;
  auto dB = [](double amplitude) -> py::object {
    if (!(amplitude > 0.0)) return py::none();
    return py::float_(20.0 * std::log10(amplitude));
  };
  figures["integrated_lufs"] = loudness.integratedLufs ? py::object(py::float_(*loudness.integratedLufs)) : py::none();
  figures["loudness_range_lu"] = loudness.rangeLu ? py::object(py::float_(*loudness.rangeLu)) : py::none();
  figures["true_peak_dbtp"] = loudness.truePeakDbtp ? py::object(py::float_(*loudness.truePeakDbtp)) : py::none();
  figures["sample_peak_dbfs"] = dB(peak);
  // The louder channel's, as the tool gives it.
  const double louder = std::max(sums[0], sums[1]);
  figures["rms_dbfs"] = layout.frames > nonFinite ? dB(std::sqrt(louder / static_cast<double>(layout.frames - nonFinite)))
                                                  : py::none();
  figures["non_finite_frames"] = nonFinite;
  return figures;
}

}  // namespace

PYBIND11_MODULE(sorvex, m) {
  m.doc() =
      "Sorvex, a stereo compressor and expander with limiter and gate settings, on NumPy arrays.\n\n"
      "Audio is float32 or float64, mono (frames,) or stereo: (2, frames) or (frames, 2); where the shape\n"
      "does not tell, channels_first says which. Controls take the units the sorvex tool takes:\n"
      "threshold (dB), ratio (N for N:1, or '4:1', '1:2', 'limit', 'gate'), output (dB), attack and\n"
      "release (ms; each the time the gain takes to cover 63 % of a change in dB), knee (dB), mix (%),\n"
      "sc_hpf (Hz), lookahead (ms), range (dB), hold (ms),\n"
      "link ('linked', 'unlinked' or 'mid/side'), detector ('rms', 'peak' or 'true-peak'),\n"
      "curve ('precise' or 'classic'). At ratio 'limit' no output sample passes the threshold; with\n"
      "detector='true-peak' and a lookahead of 1 ms or more, neither does the waveform between them.";
  m.attr("__version__") = SORVEX_VERSION;
  m.def("process", &process, py::arg("audio"), py::arg("sample_rate"), py::kw_only(), py::arg("key") = py::none(),
        py::arg("channels_first") = py::none(),
        "A new array of the same shape and type: the audio through Sorvex, lined up with the input (the\n"
        "lookahead taken out), as `sorvex render` renders it. key: a sidechain array of as many frames.");
  m.def("analyze", &analyze, py::arg("audio"), py::arg("sample_rate"), py::kw_only(),
        py::arg("channels_first") = py::none(),
        "Integrated loudness (LUFS), loudness range (LU), true peak (dBTP), sample peak and RMS (dBFS), as\n"
        "`sorvex analyze` measures them; None where a figure does not exist.");
  py::class_<Processor>(m, "Processor",
                        "Sorvex for a stream: each call processes a chunk and keeps the detector and gain state for\n"
                        "the next, so chunks give the same samples as one call. Output is `latency` frames late.\n"
                        "One thread at a time per processor; processors on several threads run in parallel.")
      .def(py::init<double, const py::kwargs&>(), py::arg("sample_rate"))
      .def("__call__", &Processor::operator(), py::arg("audio"), py::kw_only(), py::arg("key") = py::none(),
           py::arg("channels_first") = py::none())
      .def("reset", &Processor::reset, "Back to silence; the settings stay.")
      .def_property_readonly("latency", &Processor::latency, "Frames the output lags the input by.")
      .def_property_readonly("gain_reduction", &Processor::gainReduction,
                             "dB of gain reduction every 256 frames of the last chunk, for plots.")
      .def_property_readonly("sample_rate", &Processor::sampleRate)
      .def_property_readonly("curve", &Processor::curve);
  // A property for every control, read and set between chunks.
  for (Id id : kSettable) {
    const char* symbol = controls::describe(id).symbol;
    m.attr("Processor").attr(symbol) = py::module_::import("builtins").attr("property")(
        py::cpp_function([id](const Processor& p) { return p.get(id); }),
        py::cpp_function([symbol](Processor& p, const py::object& value) { p.set(symbol, value); }));
  }
}
