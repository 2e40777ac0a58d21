#include "lv2/sorvex_lv2.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "display/picture.h"
#include "engine/mappings.h"
#include "engine/static_curve.h"
#include "engine/units.h"

// Kept out of line, off the run's common path.
#if defined(__GNUC__)
#define SORVEX_COLD __attribute__((noinline, cold))
#else
#define SORVEX_COLD
#endif

namespace lv2 {
namespace {

// Normalized Output of unity gain: 8 x 0.125 is exactly 1, so a block
// processed at unity and then multiplied by a gain gives the same bits as
// one processed at that gain.
constexpr float kUnityOutput = 0.125f;
// Blocks that fade or ramp are processed in pieces of this many frames, the
// dry signal kept on the stack (the host may process in place).
constexpr uint32_t kPiece = 64;
constexpr uint32_t kMeterFrames = 256;
// The inline display: at most 20 redraw requests a second of audio, a
// reduction hold of a second, and what counts as a visible move.
constexpr double kDrawSeconds = 0.05;
constexpr uint32_t kDrawsPerHold = 20;
constexpr float kVisibleLevelDb = 0.5f, kVisibleReductionDb = 0.25f;
// Pictures larger than this are drawn at this size.
constexpr int kLargestPicture = 4096;

float clamped(float value, float low, float high) { return std::min(std::max(value, low), high); }

// Meters need a tenth of a dB, not a logarithm call per meter per run (which
// cost a short block a fifth of its time): log2 from the float's exponent and
// a cubic in its mantissa, within 0.02 dB.
float fastLog2(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const auto exponent = static_cast<float>(static_cast<int32_t>((bits >> 23) & 0xFF) - 127);
  bits = (bits & 0x007FFFFFu) | 0x3F800000u;
  float m;
  std::memcpy(&m, &bits, sizeof m);
  const float t = m - 1.0f;  // 0 .. 1
  return exponent + t * (1.42965f + t * (-0.58496f + t * 0.15531f));
}

// dB of a power (meanSquare) or an amplitude, at least the meter's floor;
// not a number and zero read as the floor.
float decibelsOfPower(float power) {
  if (!(power > 1e-18f)) return kMeterFloorDb;
  if (power > 1e30f) return 300.0f;
  return std::max(3.0103f * fastLog2(power), kMeterFloorDb);
}
float decibels(float amplitude) { return decibelsOfPower(amplitude * amplitude); }

uint32_t framesIn(double sampleRate, double seconds) {
  const double frames = sampleRate * seconds;
  if (!(frames >= 1.0)) return 1;
  return frames < 1e8 ? static_cast<uint32_t>(frames) : 100000000u;
}

}  // namespace

namespace {
triggerbus::Bus instancesOfThisModule;
}  // namespace

Plugin::Plugin(double sampleRate, const LV2_Inline_Display* queueDraw)
    : sound(instancesOfThisModule, static_cast<float>(sampleRate)),
      outputTarget(sound.parameter(kOutput)),
      queueDraw(queueDraw && queueDraw->queue_draw ? queueDraw : nullptr),
      drawInterval(framesIn(sampleRate, kDrawSeconds)) {
  std::fill(std::begin(applied), std::end(applied), NAN);
}

void Plugin::activate() {}

// Most runs change no control: one comparison per control finds that.
bool Plugin::controlsChanged() const {
  bool changed = !started;
  for (uint32_t port = kThresholdDb; port <= kEnabled; ++port)
    changed = changed || (ports[port] && !(*ports[port] == applied[port]));
  return changed;
}

// Each control that changed (and is a number) passes on, within its range.
SORVEX_COLD void Plugin::applyControls() {
  auto changed = [this](Port port, float& value) {
    if (!ports[port] || std::isnan(*ports[port]) || *ports[port] == applied[port]) return false;
    value = applied[port] = *ports[port];
    return true;
  };
  float value;
  if (changed(kThresholdDb, value)) {
    pictureChanged = true;
    sound.setParameter(kThreshold, *units::thresholdFromDecibels(clamped(value, kThresholdMinDb, kThresholdMaxDb)).value);
  }
  if (changed(kRatioControl, value)) {
    pictureChanged = true;
    sound.setParameter(kRatio, clamped(value, 0.0f, 1.0f));
  }
  if (changed(kAttackMs, value)) {
    // Between 0 (peak detection) and the shortest RMS time, the latter.
    const float ms = clamped(value, 0.0f, kAttackMaxMs);
    sound.setParameter(kAttack, ms == 0.0f ? 0.0f : *units::attackFromMilliseconds(std::max(ms, 0.1f)).value);
  }
  if (changed(kReleaseMs, value))
    sound.setParameter(kRelease, *units::releaseFromMilliseconds(clamped(value, kReleaseMinMs, kReleaseMaxMs)).value);
  if (changed(kTriggerSetting, value)) {
    const auto setting = static_cast<int32_t>(std::lround(clamped(value, 0.0f, units::kTriggerSettings - 1)));
    sound.setParameter(kTrigger, units::triggerValue(setting));
  }
  if (changed(kOutputDb, value)) {
    outputTarget = *units::outputFromDecibels(clamped(value, kOutputMinDb, kOutputMaxDb)).value;
    pictureChanged = true;
    // The first setting applies at once; later ones ramp.
    if (!started) sound.setParameter(kOutput, outputTarget);
  }
  if (changed(kKeySelect, value)) keySelected = value > 0.5f;
  if (changed(kEnabled, value)) wantEnabled = value > 0.5f;
  if (!started) enabled = wantEnabled;
  started = true;
}

void Plugin::run(uint32_t frames) {
  if (controlsChanged()) applyControls();
  if (!ports[kInLeft] || !ports[kInRight] || !ports[kOutLeft] || !ports[kOutRight]) return;
  process(frames);
}

void Plugin::process(uint32_t frames) {
  const float* in[2] = {ports[kInLeft], ports[kInRight]};
  float* out[2] = {ports[kOutLeft], ports[kOutRight]};
  const bool fade = wantEnabled != enabled;
  const bool sidechain = keySelected && ports[kKeyLeft] && ports[kKeyRight];

  if (!wantEnabled && !fade) {
    // Bypassed: the input as it is; Output changes apply at once.
    float peak = 0.0f;
    for (int side = 0; side < 2; ++side) {
      if (out[side] != in[side]) std::memmove(out[side], in[side], sizeof(float) * frames);
      for (uint32_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(out[side][i]));
    }
    sound.setParameter(kOutput, outputTarget);
    writeMeters(frames, peak);
    return;
  }

  // The engine holds the Output in use; a different one asked for ramps.
  const float outputInUse = sound.parameter(kOutput);
  const bool ramp = outputTarget != outputInUse;
  const auto frameCount = static_cast<int32_t>(frames);
  if (!fade && !ramp) {
    const float* key[2] = {ports[kKeyLeft], ports[kKeyRight]};
    sound.processReplacing(in, out, frameCount, sidechain ? key : nullptr);
    writeMeters(frames, sound.takeMeterBetweenBlocks());
    return;
  }

  // A fade of the bypass and a ramp of Output, sample by sample over the block.
  const float fromGain = mapping::outputGain(outputInUse), toGain = mapping::outputGain(outputTarget);
  if (ramp) sound.setParameter(kOutput, kUnityOutput);
  float peak = 0.0f;
  for (uint32_t start = 0; start < frames; start += kPiece) {
    const uint32_t n = std::min(kPiece, frames - start);
    float dry[2][kPiece];
    if (fade)
      for (int side = 0; side < 2; ++side) std::memcpy(dry[side], in[side] + start, sizeof(float) * n);
    const float* pieceIn[2] = {in[0] + start, in[1] + start};
    float* pieceOut[2] = {out[0] + start, out[1] + start};
    const float* pieceKey[2] = {sidechain ? ports[kKeyLeft] + start : nullptr,
                                sidechain ? ports[kKeyRight] + start : nullptr};
    sound.processReplacing(pieceIn, pieceOut, static_cast<int32_t>(n), sidechain ? pieceKey : nullptr);
    for (uint32_t i = 0; i < n; ++i) {
      const float position = static_cast<float>(start + i + 1) / static_cast<float>(frames);
      const float gain = ramp ? fromGain + (toGain - fromGain) * position : 1.0f;
      const float wet = fade ? (wantEnabled ? position : 1.0f - position) : 1.0f;
      for (int side = 0; side < 2; ++side) {
        // Held within the float range after each step, as the engine holds
        // its own outputs: an infinity would turn into not-a-number in the fade.
        float sample = ramp ? clamped(pieceOut[side][i] * gain, -FLT_MAX, FLT_MAX) : pieceOut[side][i];
        if (fade) sample = clamped(dry[side][i] * (1.0f - wet) + sample * wet, -FLT_MAX, FLT_MAX);
        pieceOut[side][i] = sample;
        peak = std::max(peak, std::fabs(sample));
      }
    }
  }
  sound.takeMeterBetweenBlocks();
  if (ramp) sound.setParameter(kOutput, outputTarget);
  enabled = wantEnabled;
  writeMeters(frames, peak);
}

// The meters follow every kMeterFrames frames or so: hosts show them a few
// dozen times a second, and short blocks need not pay for them each time.
// The output peak holds over the frames in between.
void Plugin::writeMeters(uint32_t frames, float outputPeak) {
  heldPeak = std::max(heldPeak, outputPeak);
  framesSinceMeters += frames;
  if (framesSinceMeters >= kMeterFrames) updateMeters();
}

SORVEX_COLD void Plugin::updateMeters() {
  const uint32_t frames = framesSinceMeters;
  framesSinceMeters = 0;
  const float outputPeak = heldPeak;
  heldPeak = 0.0f;
  const float reductionDb = std::min(decibels(sound.derived().gain), 0.0f);
  // The level the detector measures: RMS over its window, or the held peak.
  const Sensor& detector = sound.getSensor();
  const float inputDb = sound.peakDetector()
                            ? decibels(detector.getPeak())
                            : decibelsOfPower(detector.getSumOfSquares() * detector.getInverseLength());
  if (ports[kGainReductionDb]) *ports[kGainReductionDb] = reductionDb;
  if (ports[kInputLevelDb]) *ports[kInputLevelDb] = inputDb;
  if (ports[kOutputLevelDb]) *ports[kOutputLevelDb] = decibels(outputPeak);
  updatePicture(frames, inputDb, reductionDb);
}

// Publishes what the inline display shows and asks for a redraw when a value
// moved visibly, at most once per drawInterval frames.
void Plugin::updatePicture(uint32_t frames, float inputDb, float reductionDb) {
  if (reductionDb <= holdDb || holdFrames >= drawInterval * kDrawsPerHold) {
    holdDb = reductionDb;
    holdFrames = 0;
  } else {
    holdFrames += frames;
  }
  shown.inputDb = inputDb;
  shown.reductionDb = reductionDb;
  shown.reductionHoldDb = holdDb;
  if (!queueDraw) return;
  framesSinceDraw = std::min(framesSinceDraw + frames, drawInterval);
  if (framesSinceDraw < drawInterval) return;
  const float level = clamped(inputDb, static_cast<float>(display::kLowestDb), static_cast<float>(display::kHighestDb));
  const bool moved = pictureChanged || !(std::fabs(level - drawnInputDb) < kVisibleLevelDb) ||
                     !(std::fabs(reductionDb - drawnReductionDb) < kVisibleReductionDb) ||
                     !(std::fabs(holdDb - drawnHoldDb) < kVisibleReductionDb);
  if (!moved) return;
  drawnInputDb = level;
  drawnReductionDb = reductionDb;
  drawnHoldDb = holdDb;
  pictureChanged = false;
  framesSinceDraw = 0;
  queueDraw->queue_draw(queueDraw->handle);
}

LV2_Inline_Display_Image_Surface* Plugin::render(uint32_t width, uint32_t maxHeight) {
  const int w = static_cast<int>(std::min<uint32_t>(width, kLargestPicture));
  const int h = display::inlineHeight(w, static_cast<int>(std::min<uint32_t>(maxHeight, kLargestPicture)));
  cairo_surface_t* surface = w > 0 && h > 0 ? picture.surface(w, h) : nullptr;
  if (!surface) return nullptr;

  const float output = outputTarget;
  const StaticCurve curve(sound.parameter(kThreshold), sound.parameter(kRatio), output);
  display::Scene scene = display::sceneOf(curve);
  const float inputDb = shown.inputDb, reductionDb = shown.reductionDb;
  if (inputDb > kMeterFloorDb) {
    scene.pointInputDb = inputDb;
    scene.pointOutputDb = inputDb + reductionDb + 20.0 * std::log10(mapping::outputGain(output));
  }
  scene.reductionDb = reductionDb;
  scene.reductionHoldDb = shown.reductionHoldDb;
  cairo_t* cr = cairo_create(surface);
  display::draw(cr, w, h, scene);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return picture.image();
}

InlinePicture::~InlinePicture() {
  if (pixels) cairo_surface_destroy(pixels);
}

cairo_surface_t* InlinePicture::surface(int width, int height) {
  if (pixels && described.width == width && described.height == height) return pixels;
  if (pixels) cairo_surface_destroy(pixels);
  pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(pixels) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(pixels);
    pixels = nullptr;
    described = {};
    return nullptr;
  }
  described = {cairo_image_surface_get_data(pixels), width, height, cairo_image_surface_get_stride(pixels)};
  return pixels;
}

LV2_Inline_Display_Image_Surface* InlinePicture::image() { return &described; }

}  // namespace lv2
