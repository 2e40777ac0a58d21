// The sorvex Python module: Sorvex's engine on NumPy arrays. process() renders
// a whole array as `sorvex render` renders a file (the lookahead taken out,
// the same bits); Processor keeps its state from chunk to chunk for streams.
// Controls take the table's names and units; the GIL is released while the
// engine runs.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/audio/loudness.h"
#include "engine/controls/controls.h"
#include "engine/dynamics.h"
#include "engine/controls/presets.h"
#include "engine/classic/units.h"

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

// What a text may say: an enumeration's words as the module reads them
// back ("rms, peak, true-peak"), or the range.
std::string choicesOf(const controls::Control& c) {
  if (c.scale != controls::Scale::kEnumeration) return rangeOf(c);
  std::string words;
  for (size_t i = 0; i < c.pointCount; ++i) {
    std::string word = c.points[i].label;
    for (char& ch : word) ch = ch == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    words += (i ? ", " : "") + word;
  }
  return words;
}

// A value's type as messages name it ("str", "list").
std::string typeName(const py::handle& given) { return py::str(py::type::of(given).attr("__name__")); }

// A number as anything float() takes (NumPy scalars too); nothing otherwise.
std::optional<double> floatIn(const py::handle& given) {
  try {
    return py::float_(py::reinterpret_borrow<py::object>(given)).cast<double>();
  } catch (const py::error_already_set&) {
    return std::nullopt;
  }
}

// The sample rate as given: a number of Hz, anything float() takes but a text.
double sampleRateOf(const py::object& given) {
  if (given.is_none()) throw py::type_error("sample_rate is missing: the audio's rate in Hz, as in process(audio, 44100)");
  const bool text = py::isinstance<py::str>(given) || py::isinstance<py::bytes>(given);
  const std::optional<double> rate = text ? std::nullopt : floatIn(given);
  if (!rate) throw py::type_error("sample_rate must be a number of Hz, not " + typeName(given));
  if (!(*rate >= 1.0 && *rate <= 1e7)) throw py::value_error("sample_rate must be 1 to 10000000 Hz");
  return *rate;
}

// A control's number given as anything float() takes.
double floatOf(Id id, const py::handle& given) {
  if (const std::optional<double> number = floatIn(given)) return *number;
  throw py::type_error(std::string(controls::describe(id).symbol) + " needs a number or a text, not " + typeName(given));
}

// A value as a person gives it: a number in the control's unit (anything
// float() takes: NumPy scalars too), or one of its named values, as the
// tool's options read them; Ratio takes N (for N:1), "N:1", "1:N", "limit",
// "gate".
double controlValue(Id id, const py::handle& given) {
  const controls::Control& c = controls::describe(id);
  if (py::isinstance<py::str>(given)) {
    const std::string text = given.cast<std::string>();
    if (const std::optional<double> value = controls::parse(id, text)) return *value;
    throw py::value_error(std::string(c.symbol) + " cannot be '" + text.substr(0, 40) + "' (" + choicesOf(c) + ")");
  }
  const double number = floatOf(id, given);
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

// Threshold, Output, Attack and Release as numbers go through the VST
// record's conversions, as the tool's options do: the same values are taken
// (a threshold of -100 dB, an output of -inf) and refused (an attack of
// 0.05 ms), with the same ranges.
units::Conversion recordConversion(Id id, double number) {
  switch (id) {
    case controls::kThreshold: return units::thresholdFromDecibels(number);
    case controls::kOutput: return units::outputFromDecibels(number);
    case controls::kAttack: return units::attackFromMilliseconds(number);
    case controls::kRelease: return units::releaseFromMilliseconds(number);
    default: return {};
  }
}
bool takesRecordNumbers(Id id) {
  return id == controls::kThreshold || id == controls::kOutput || id == controls::kAttack || id == controls::kRelease;
}

// A number as given: anything float() takes, or a text of digits with the
// control's unit or not ("-20", "-20 dB"); nothing for other texts.
std::optional<double> numberOf(Id id, const py::handle& given) {
  if (!py::isinstance<py::str>(given)) return floatOf(id, given);
  const std::string text = given.cast<std::string>();
  if (text.find_first_of("xX") != std::string::npos) return std::nullopt;
  return controls::numberIn(text, controls::describe(id).unit);
}

// A control's value in the form it is given: a number in its unit, a ratio
// as N (for N:1) or "1:N", "limit" or "gate", a named value as its name.
py::object readBack(Id id, double value) {
  const controls::Control& c = controls::describe(id);
  // The number as it was written, not its nearest single-precision neighbour.
  auto shortest = [](double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", x);
    return std::strtod(text, nullptr);
  };
  if (id == controls::kRatio) {
    if (value >= 1.0) return py::str("limit");
    if (value <= 0.0) return py::str("gate");
    if (value >= 0.5) return py::float_(shortest(0.5 / (1.0 - value)));
    char text[32];
    std::snprintf(text, sizeof text, "1:%.7g", 0.5 / value);
    return py::str(text);
  }
  if (c.scale == controls::Scale::kEnumeration) {
    std::string name = c.points[static_cast<size_t>(value)].label;
    for (char& ch : name) ch = ch == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return py::str(name);
  }
  return py::float_(shortest(value));
}

GainLaw lawOf(const py::kwargs& given) {
  if (!given.contains("curve")) return GainLaw::kPrecise;
  const std::string curve = py::str(given["curve"]);
  if (controls::sameLetters(curve, "precise")) return GainLaw::kPrecise;
  if (controls::sameLetters(curve, "classic")) return GainLaw::kClassic;
  throw py::value_error("curve must be 'precise' or 'classic', not '" + curve.substr(0, 40) + "'");
}

// How an array holds its frames: mono (frames,), or two dimensions with the
// channels first or last.
struct Layout {
  size_t frames = 0;
  size_t channels = 1;
  bool channelsFirst = true;
};

// `known`: what the caller said, or what an earlier chunk showed.
Layout layoutOf(const py::array& audio, std::optional<bool> known, const char* what) {
  Layout layout;
  if (audio.ndim() == 1) {
    layout.frames = static_cast<size_t>(audio.shape(0));
    return layout;
  }
  if (audio.ndim() != 2) throw py::value_error(std::string(what) + " must have one or two dimensions");
  const auto rows = static_cast<size_t>(audio.shape(0)), columns = static_cast<size_t>(audio.shape(1));
  if (known) {
    layout.channelsFirst = *known;
  } else if (rows <= 2 && columns <= 2) {
    throw py::value_error(std::string(what) + " has shape (" + std::to_string(rows) + ", " + std::to_string(columns) +
                          "): say channels_first=True for (channels, frames) or False for (frames, channels)");
  } else {
    layout.channelsFirst = rows <= 2;
  }
  layout.channels = layout.channelsFirst ? rows : columns;
  layout.frames = layout.channelsFirst ? columns : rows;
  if (layout.channels < 1 || layout.channels > 2)
    throw py::value_error(std::string(what) + " must be mono or stereo, not shape (" + std::to_string(rows) + ", " +
                          std::to_string(columns) + ")");
  return layout;
}

// An array as the audio: any array-like becomes one (a list too), float32
// or float64 only; errors name the argument, never its contents.
py::array audioArray(const py::object& given, const char* what) {
  if (py::isinstance<py::str>(given) || py::isinstance<py::bytes>(given))
    throw py::type_error(std::string(what) + " must be an array of samples, not a text (a file reads into one with "
                         "soundfile.read(path, dtype='float32', always_2d=True)[0])");
  py::array audio = py::array::ensure(given);
  if (!audio) throw py::type_error(std::string(what) + " must be an array of float32 or float64");
  if (!py::isinstance<py::array_t<float>>(audio) && !py::isinstance<py::array_t<double>>(audio)) {
    const std::string type = py::str(audio.dtype());
    const char kind = audio.dtype().kind();
    if (kind == 'i' || kind == 'u')
      throw py::type_error(std::string(what) + " must be float32 or float64, not " + type +
                           " (samples of full scale 1: audio.astype('float32') / 32768 for int16, / 2147483648 for int32)");
    throw py::type_error(std::string(what) + " must be float32 or float64, not " + type);
  }
  return audio;
}

// An array's samples, read and written a block at a time whatever its
// strides and type (mono reads as both channels).
class Samples {
 public:
  Samples(const py::array& array, const Layout& layout) : layout(layout) {
    base = static_cast<char*>(const_cast<void*>(array.data()));
    isDouble = py::isinstance<py::array_t<double>>(array);
    const py::ssize_t* strides = array.strides();
    if (array.ndim() == 1) {
      frameStride = strides[0];
    } else {
      frameStride = layout.channelsFirst ? strides[1] : strides[0];
      channelStride = layout.channelsFirst ? strides[0] : strides[1];
    }
  }
  size_t frames() const { return layout.frames; }
  // Frames [start, start + n); beyond the end, silence.
  void read(size_t start, size_t n, float* left, float* right) const {
    const size_t have = start < layout.frames ? std::min(n, layout.frames - start) : 0;
    if (interleaved() && have == n) {
      // (frames, 2) in C order: both channels in one pass.
      const char* from = base + static_cast<py::ssize_t>(start) * frameStride;
      isDouble ? split<double>(from, left, right, n) : split<float>(from, left, right, n);
      return;
    }
    for (size_t c = 0; c < 2; ++c) {
      float* to = c == 0 ? left : right;
      if (have > 0) {
        const char* from = base + (layout.channels == 2 ? static_cast<py::ssize_t>(c) * channelStride : 0) +
                           static_cast<py::ssize_t>(start) * frameStride;
        if (isDouble)
          copy<double>(from, frameStride, to, have);
        else
          copy<float>(from, frameStride, to, have);
      }
      std::fill(to + have, to + n, 0.0f);
    }
  }
  // Frames [start, start + n), all within the array.
  void write(size_t start, size_t n, const float* left, const float* right) const {
    if (interleaved()) {
      char* to = base + static_cast<py::ssize_t>(start) * frameStride;
      isDouble ? join<double>(left, right, to, n) : join<float>(left, right, to, n);
      return;
    }
    for (size_t c = 0; c < layout.channels; ++c) {
      const float* from = c == 0 ? left : right;
      char* to = base + static_cast<py::ssize_t>(c) * channelStride + static_cast<py::ssize_t>(start) * frameStride;
      if (isDouble)
        copy<double>(from, to, frameStride, n);
      else
        copy<float>(from, to, frameStride, n);
    }
  }

 private:
  // Two channels side by side, frame after frame, with nothing between.
  bool interleaved() const {
    const py::ssize_t size = isDouble ? sizeof(double) : sizeof(float);
    return layout.channels == 2 && channelStride == size && frameStride == 2 * size;
  }
  // Interleaved frames into two channels and back, converted on the way, as
  // loops the compiler makes vector code of.
  template <typename T>
  static void split(const char* from, float* left, float* right, size_t n) {
    const T* run = reinterpret_cast<const T*>(from);
    for (size_t i = 0; i < n; ++i) {
      left[i] = static_cast<float>(run[2 * i]);
      right[i] = static_cast<float>(run[2 * i + 1]);
    }
  }
  template <typename T>
  static void join(const float* left, const float* right, char* to, size_t n) {
    T* run = reinterpret_cast<T*>(to);
    for (size_t i = 0; i < n; ++i) {
      run[2 * i] = static_cast<T>(left[i]);
      run[2 * i + 1] = static_cast<T>(right[i]);
    }
  }
  // Contiguous runs go as plain loops the compiler makes vector code of.
  template <typename T>
  static void copy(const char* from, py::ssize_t stride, float* to, size_t n) {
    if (stride == static_cast<py::ssize_t>(sizeof(T))) {
      const T* run = reinterpret_cast<const T*>(from);
      for (size_t i = 0; i < n; ++i) to[i] = static_cast<float>(run[i]);
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      T sample;
      std::memcpy(&sample, from + static_cast<py::ssize_t>(i) * stride, sizeof sample);
      to[i] = static_cast<float>(sample);
    }
  }
  template <typename T>
  static void copy(const float* from, char* to, py::ssize_t stride, size_t n) {
    if (stride == static_cast<py::ssize_t>(sizeof(T))) {
      T* run = reinterpret_cast<T*>(to);
      for (size_t i = 0; i < n; ++i) run[i] = static_cast<T>(from[i]);
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      const T sample = static_cast<T>(from[i]);
      std::memcpy(to + static_cast<py::ssize_t>(i) * stride, &sample, sizeof sample);
    }
  }

  Layout layout;
  char* base = nullptr;
  py::ssize_t frameStride = 0, channelStride = 0;
  bool isDouble = false;
};

// A new array of the given shape and the type of `like`, C-ordered.
py::array arrayOf(const py::array& like, std::vector<py::ssize_t> shape) {
  if (py::isinstance<py::array_t<double>>(like)) return py::array_t<double>(shape);
  return py::array_t<float>(shape);
}

std::vector<py::ssize_t> shapeOf(const Layout& layout, size_t ndim, size_t frames) {
  if (ndim == 1) return {static_cast<py::ssize_t>(frames)};
  const auto channels = static_cast<py::ssize_t>(layout.channels), length = static_cast<py::ssize_t>(frames);
  return layout.channelsFirst ? std::vector<py::ssize_t>{channels, length} : std::vector<py::ssize_t>{length, channels};
}

class Processor {
 public:
  Processor(double sampleRate, const py::kwargs& given) : rate(sampleRate) {
    law = lawOf(given);
    dynamics = Dynamics::forRender(bus, sampleRate, law);
    // A preset first; the controls given then change it.
    if (given.contains("preset")) {
      if (law == GainLaw::kClassic) throw py::value_error("preset works with the precise curve");
      const std::string name = py::str(given["preset"]);
      const std::optional<size_t> preset = presets::named(name);
      if (!preset)
        throw py::value_error("preset must be one of " + presets::symbols() + ", not '" + name.substr(0, 40) + "'");
      presets::apply(presets::at(*preset), [this](Id id, double value) { dynamics->set(id, value); });
    }
    for (auto item : given) {
      const std::string name = py::str(item.first);
      if (name == "curve" || name == "preset") continue;
      if (name == "channels_first") {
        if (!item.second.is_none()) knownLayout = item.second.cast<bool>();
        continue;
      }
      set(name, item.second);
    }
  }

  void set(const std::string& name, const py::handle& value) {
    for (Id id : kSettable)
      if (name == controls::describe(id).symbol) {
        if (law == GainLaw::kClassic && id >= controls::kKnee)
          throw py::value_error(name + " works with the precise curve; the classic one has the VST edition's six parameters");
        if (takesRecordNumbers(id)) {
          if (const std::optional<double> number = numberOf(id, value)) {
            const units::Conversion conversion = recordConversion(id, *number);
            if (!conversion.value) throw py::value_error(name + " is out of range: the plug-in takes " + conversion.range);
            dynamics->setRecordParameter(static_cast<int32_t>(id), *conversion.value);
            return;
          }
        }
        dynamics->set(id, controlValue(id, value));
        return;
      }
    throw py::type_error("no control named '" + name.substr(0, 40) +
                         "' (controls: threshold, ratio, output, attack, release, knee, mix, sc_hpf, lookahead, range, "
                         "hold, link, detector, curve, preset)");
  }
  py::object get(Id id) const { return readBack(id, dynamics->get(id)); }

  // One chunk: the output as long as the input, `latency` frames late. The
  // layout of the first chunk that shows one stands for the chunks after.
  py::array operator()(const py::object& given, const py::object& key, std::optional<bool> channelsFirst) {
    const py::array audio = audioArray(given, "audio");
    if (audio.ndim() == 2 && !channelsFirst && knownLayout) {
      // A chunk in the other layout than the first: say so, not "mono or stereo".
      const auto rows = audio.shape(0), columns = audio.shape(1);
      if ((*knownLayout ? rows : columns) > 2)
        throw py::value_error("audio has shape (" + std::to_string(rows) + ", " + std::to_string(columns) +
                              ") but the stream is " + (*knownLayout ? "(channels, frames)" : "(frames, channels)") +
                              ": give every chunk in one layout, or say channels_first=" +
                              (*knownLayout ? "False" : "True"));
    }
    const Layout layout = layoutOf(audio, channelsFirst ? channelsFirst : knownLayout, "audio");
    if (audio.ndim() == 2) knownLayout = layout.channelsFirst;
    last = {layout, static_cast<size_t>(audio.ndim()), py::isinstance<py::array_t<double>>(audio)};
    py::array out = arrayOf(audio, shapeOf(layout, audio.ndim(), layout.frames));
    std::optional<py::array> keyArray;
    std::optional<Samples> keySamples;
    if (!key.is_none()) {
      keyArray = audioArray(key, "key");
      const Layout keyLayout = layoutOf(*keyArray, channelsFirst ? channelsFirst : knownLayout, "key");
      if (keyLayout.frames != layout.frames) throw py::value_error("key must have as many frames as the audio");
      keySamples.emplace(*keyArray, keyLayout);
    }
    run(Samples(audio, layout), keySamples ? &*keySamples : nullptr, Samples(out, layout), 0, layout.frames);
    return out;
  }

  // What the lookahead holds back of the stream so far, as the last chunk's
  // layout and type; then ready for a new stream, as reset() leaves it.
  py::array flush() {
    Layout layout = last.layout;
    layout.frames = static_cast<size_t>(latency());
    std::vector<py::ssize_t> shape = shapeOf(layout, last.ndim, layout.frames);
    py::array out = last.isDouble ? py::array(py::array_t<double>(shape)) : py::array(py::array_t<float>(shape));
    Layout silent = layout;
    silent.frames = 0;  // an input of no frames: silence
    run(Samples(out, silent), nullptr, Samples(out, layout), 0, layout.frames);
    reset();
    return out;
  }

  // The engine over `total` frames of `in` (silence beyond its end), a
  // meter's period at most at a time; output frame f goes to out[f - drop]
  // where that is inside. The GIL is released meanwhile.
  // `progress`, when not None, hears (frames done, frames in all) of the
  // output at most ten times a second, between blocks, and once at the end.
  void run(const Samples& in, const Samples* key, const Samples& out, size_t drop, size_t total,
           const py::object& progress = py::none()) {
    reductions.clear();
    dynamics->set(controls::kKey, key ? 1.0 : 0.0);
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastReport = Clock::now();
    size_t blocks = 0;
    auto report = [&](size_t done) {
      py::gil_scoped_acquire held;
      progress(done, out.frames());
    };
    py::gil_scoped_release released;
    float left[Dynamics::kMeterFrames], right[Dynamics::kMeterFrames];
    float keyLeft[Dynamics::kMeterFrames], keyRight[Dynamics::kMeterFrames];
    for (size_t start = 0; start < total;) {
      const size_t n = std::min<size_t>(toNextMeter, total - start);
      in.read(start, n, left, right);
      if (key) key->read(start, n, keyLeft, keyRight);
      const float* inputs[2] = {left, right};
      float* outputs[2] = {left, right};
      const float* keys[2] = {keyLeft, keyRight};
      dynamics->process(inputs, outputs, static_cast<uint32_t>(n), key ? keys : nullptr);
      toNextMeter -= n;
      if (toNextMeter == 0) {
        reductions.push_back(-dynamics->meters().gainReductionDb);
        toNextMeter = Dynamics::kMeterFrames;
      }
      // The part of this piece that lands inside the output.
      const size_t from = std::max(start, drop), to = std::min(start + n, drop + out.frames());
      if (from < to) out.write(from - drop, to - from, left + (from - start), right + (from - start));
      start += n;
      // The clock is read every 64 blocks, not every block.
      if (!progress.is_none() && ++blocks % 64 == 0 && Clock::now() - lastReport >= std::chrono::milliseconds(100)) {
        lastReport = Clock::now();
        report(std::min(start > drop ? start - drop : 0, out.frames()));
      }
    }
    if (!progress.is_none()) report(out.frames());
  }

  void reset() {
    dynamics->reset();
    toNextMeter = Dynamics::kMeterFrames;
    reductions.clear();
  }
  int latency() const { return static_cast<int>(dynamics->get(controls::kLatency)); }
  py::array_t<float> gainReduction() const { return py::array_t<float>(reductions.size(), reductions.data()); }
  double sampleRate() const { return rate; }
  std::string curve() const { return law == GainLaw::kClassic ? "classic" : "precise"; }

 private:
  double rate;
  GainLaw law = GainLaw::kPrecise;
  triggerbus::Bus bus;
  std::unique_ptr<Dynamics> dynamics;
  // dB of reduction at the end of each meter period (256 frames of the
  // stream, counted from its start) that ended in the last call.
  std::vector<float> reductions;
  size_t toNextMeter = Dynamics::kMeterFrames;
  std::optional<bool> knownLayout;
  struct Last {
    Layout layout;
    size_t ndim = 2;
    bool isDouble = false;
  } last;
};

// A whole array, as `sorvex render` renders a file: the lookahead taken out,
// so the output lines up with the input. Memory: the output, and a block.
py::array process(const py::object& given, const py::object& sampleRate, const py::object& key,
                  std::optional<bool> channelsFirst, const py::object& progress, const py::kwargs& controlsGiven) {
  if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
    throw py::type_error("progress must be a function of (frames done, frames in all), not " +
                         typeName(progress));
  Processor processor(sampleRateOf(sampleRate), controlsGiven);
  const py::array audio = audioArray(given, "audio");
  const Layout layout = layoutOf(audio, channelsFirst, "audio");
  py::array out = arrayOf(audio, shapeOf(layout, audio.ndim(), layout.frames));
  std::optional<py::array> keyArray;
  std::optional<Samples> keySamples;
  if (!key.is_none()) {
    keyArray = audioArray(key, "key");
    const Layout keyLayout = layoutOf(*keyArray, channelsFirst, "key");
    if (keyLayout.frames != layout.frames) throw py::value_error("key must have as many frames as the audio");
    keySamples.emplace(*keyArray, keyLayout);
  }
  const auto latency = static_cast<size_t>(processor.latency());
  processor.run(Samples(audio, layout), keySamples ? &*keySamples : nullptr, Samples(out, layout), latency,
                layout.frames + latency, progress);
  return out;
}

py::dict analyze(const py::object& given, const py::object& rateGiven, std::optional<bool> channelsFirst) {
  const py::array audio = audioArray(given, "audio");
  const double sampleRate = sampleRateOf(rateGiven);
  const Layout layout = layoutOf(audio, channelsFirst, "audio");
  const Samples samples(audio, layout);
  cli::Loudness loudness;
  double peak = 0.0, sums[2] = {0.0, 0.0};
  size_t nonFinite = 0;
  {
    py::gil_scoped_release released;
    cli::LoudnessMeter meter(static_cast<int>(layout.channels), static_cast<int>(sampleRate));
    constexpr size_t kBlock = 4096;
    float left[kBlock], right[kBlock];
    for (size_t start = 0; start < layout.frames; start += kBlock) {
      const size_t n = std::min(kBlock, layout.frames - start);
      samples.read(start, n, left, right);
      meter.add(left, right, n);
      for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(left[i]) || !std::isfinite(right[i])) {
          ++nonFinite;
          continue;
        }
        peak = std::max({peak, std::fabs(static_cast<double>(left[i])), std::fabs(static_cast<double>(right[i]))});
        sums[0] += static_cast<double>(left[i]) * left[i];
        sums[1] += static_cast<double>(right[i]) * right[i];
      }
    }
    loudness = meter.result();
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


// The controls as the docstrings list them, from the table: unit, range,
// named values and default.
std::string controlsHelp() {
  std::string help;
  for (Id id : kSettable) {
    const controls::Control& c = controls::describe(id);
    std::string line = std::string("  ") + c.symbol + ": ";
    if (id == controls::kRatio) {
      line += "N for N:1 (1 or more), or '4:1', '1:2', 'limit', 'gate'";
    } else if (c.scale == controls::Scale::kEnumeration) {
      for (size_t i = 0; i < c.pointCount; ++i) line += std::string(i ? ", " : "") + std::string(py::str(readBack(id, c.points[i].value)).cast<std::string>());
    } else if (takesRecordNumbers(id)) {
      line += recordConversion(id, NAN).range;
      for (size_t i = 0; i < c.pointCount; ++i) line += std::string(", ") + c.points[i].label + " at " + std::to_string(static_cast<int>(c.points[i].value));
    } else {
      line += rangeOf(c);
      for (size_t i = 0; i < c.pointCount; ++i) line += std::string(", ") + c.points[i].label + " at " + std::to_string(static_cast<int>(c.points[i].value));
    }
    line += "; default " + std::string(py::repr(readBack(id, c.defaultValue)));
    help += line + "\n";
  }
  return help;
}

}  // namespace

PYBIND11_MODULE(sorvex, m) {
  const std::string controlsText = controlsHelp();
  m.doc() =
      "Sorvex, a stereo compressor and expander with limiter and gate settings, on NumPy arrays.\n\n"
      "Audio is float32 or float64 (any array-like becomes an array), mono (frames,) or stereo:\n"
      "(2, frames) or (frames, 2), C- or Fortran-ordered; the output has the input's layout and type.\n"
      "Where the shape does not tell, channels_first says which. Controls, as keywords, take the\n"
      "units the sorvex tool takes (attack and release: the time the gain takes to cover 63 % of a\n"
      "change in dB; numbers may be anything float() takes, or texts such as '-20 dB'):\n" +
      controlsText +
      "  curve: 'precise' or 'classic' (the VST edition's table); default 'precise'\n"
      "  preset: a factory preset (vocal-leveling, drum-bus, limiter, noise-gate), which the other\n"
      "    controls given then change\n"
      "At ratio 'limit' no output sample passes the threshold; with detector='true-peak' and a\n"
      "lookahead of 1 ms or more, neither does the waveform between them.";
  m.attr("__version__") = SORVEX_VERSION;
  m.def("process", &process, py::arg("audio"), py::arg("sample_rate") = py::none(), py::kw_only(), py::arg("key") = py::none(),
        py::arg("channels_first") = py::none(), py::arg("progress") = py::none(),
        "process(audio, sample_rate, *, key=None, channels_first=None, progress=None, **controls)\n\n"
        "A new array of the input's shape and type: the audio through Sorvex, lined up with the input\n"
        "(the lookahead taken out), as `sorvex render` renders it, bit for bit. key: a sidechain array\n"
        "of as many frames. progress: a function called with (frames done, frames in all) at most ten\n"
        "times a second and once at the end, for notebooks and dashboards. Memory: the output and a\n"
        "few blocks.");
  m.def("analyze", &analyze, py::arg("audio"), py::arg("sample_rate") = py::none(), py::kw_only(),
        py::arg("channels_first") = py::none(),
        "Integrated loudness (LUFS), loudness range (LU), true peak (dBTP), sample peak and RMS (dBFS), as\n"
        "`sorvex analyze` measures them; None where a figure does not exist.");
  py::class_<Processor>(m, "Processor",
                        "Processor(sample_rate, **controls): Sorvex for a stream. Each call processes a chunk (of\n"
                        "any length, one frame too) and keeps the detector and gain state for the next, so chunks\n"
                        "give the same samples as one call; the output is `latency` frames late, and flush() gives\n"
                        "what the lookahead still holds. The first chunk whose shape tells its layout sets it for\n"
                        "the chunks after. Controls as for process(), and as properties that read back in the form\n"
                        "they take (ratio 4.0, '1:2', 'limit'; link 'unlinked'). One thread at a time per\n"
                        "processor; processors on several threads run in parallel.")
      .def(py::init([](const py::object& rate, const py::kwargs& given) {
             return std::make_unique<Processor>(sampleRateOf(rate), given);
           }),
           py::arg("sample_rate") = py::none())
      .def("__call__", &Processor::operator(), py::arg("audio"), py::kw_only(), py::arg("key") = py::none(),
           py::arg("channels_first") = py::none(),
           "The chunk through Sorvex: an array of its shape and type, `latency` frames late.")
      .def("flush", &Processor::flush,
           "The last `latency` frames of output, which the lookahead held back, in the last chunk's\n"
           "layout and type; then the processor is as new (reset), ready for another stream.")
      .def("reset", &Processor::reset, "Back to silence; the settings stay.")
      .def_property_readonly("latency", &Processor::latency, "Frames the output lags the input by.")
      .def_property_readonly("gain_reduction", &Processor::gainReduction,
                             "dB of gain reduction (0 or more) at the end of every 256 frames of the stream, counted\n"
                             "from its start, that ended in the last call: one value per 256 frames whatever the\n"
                             "chunks, value k for the output's frames up to 256 (k + 1) of the stream.")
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
