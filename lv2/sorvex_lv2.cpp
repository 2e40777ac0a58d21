/*
 * Drives one Dynamics from the ports a host connects: each run compares every control port with
 * the value last passed on and applies only those that differ, then processes the block and, when
 * process reports fresh meters, writes them to the output control ports. The `applied` array
 * serves both directions, holding the last input value passed on and the last output value
 * written, so published outputs never read as changed. run also keeps a timed hold of the gain
 * reduction and stores the shown values in `shown`, asking the host for a redraw through
 * queue_draw when one moved visibly. render, on the GUI thread, reads those values and draws the
 * curve and meters into a cairo surface that InlinePicture owns.
 */
#include "lv2/sorvex_lv2.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "display/picture.h"
#include "engine/classic/mappings.h"
#include "engine/static_curve.h"
#include "engine/classic/units.h"

// Kept out of line, off the run's common path.
#if defined(__GNUC__)
#define SORVEX_COLD __attribute__((noinline, cold))
#else
#define SORVEX_COLD
#endif

namespace lv2 {
namespace {

// The inline display: at most 20 redraw requests a second of audio, a
// reduction hold of a second, and what counts as a visible move.
constexpr double kDrawSeconds = 0.05;
// The hold lasts drawInterval × 20 frames: at 48 kHz, 2400 × 20 = 48000 frames, one second.
constexpr uint32_t kDrawsPerHold = 20;
constexpr float kVisibleLevelDb = 0.5f, kVisibleReductionDb = 0.25f;
// Pictures larger than this are drawn at this size.
constexpr int kLargestPicture = 4096;

float clamped(float value, float low, float high) { return std::min(std::max(value, low), high); }

uint32_t framesIn(double sampleRate, double seconds) {
  const double frames = sampleRate * seconds;
  // The negated comparison also catches a NaN rate, so a zero, negative or NaN rate gives 1 frame,
  // never 0.
  if (!(frames >= 1.0)) return 1;
  // Capped so the product fits a uint32_t; at 48000 Hz × 0.05 s the result is 2400.
  return frames < 1e8 ? static_cast<uint32_t>(frames) : 100000000u;
}

}  // namespace

namespace {
triggerbus::Bus instancesOfThisModule;
}  // namespace

Plugin::Plugin(double sampleRate, const LV2_Inline_Display* queueDraw)
    : sound(instancesOfThisModule, sampleRate),
      queueDraw(queueDraw && queueDraw->queue_draw ? queueDraw : nullptr),
      drawInterval(framesIn(sampleRate, kDrawSeconds)) {
  // NaN equals nothing, so no port can match its `applied` entry before a value has been passed on
  // or written.
  std::fill(std::begin(applied), std::end(applied), NAN);
}

void Plugin::activate() {}

// Most runs change no control: one comparison per control finds that.
bool Plugin::controlsChanged() const {
  bool changed = !started;
  for (uint32_t id = 0; id < controls::kCount; ++id) {
    const uint32_t port = kFirstControl + id;
    // The negated equality also counts a NaN on a port as a change, on every run; applyControls
    // then skips it.
    changed = changed || (ports[port] && !(*ports[port] == applied[port]));
  }
  return changed;
}

// Each control that changed (and is a number) passes on; the table bounds it.
SORVEX_COLD void Plugin::applyControls() {
  for (uint32_t id = 0; id < controls::kCount; ++id) {
    const uint32_t port = kFirstControl + id;
    // Meters are outputs written by publish, never passed to the engine.
    if (controls::describe(static_cast<controls::Id>(id)).meter) continue;
    if (!ports[port] || std::isnan(*ports[port]) || *ports[port] == applied[port]) continue;
    applied[port] = *ports[port];
    sound.set(static_cast<controls::Id>(id), applied[port]);
    // Only these settings reshape the drawn curve, so only they force a redraw.
    if (id == controls::kThreshold || id == controls::kRatio || id == controls::kOutput || id == controls::kCurve)
      pictureChanged = true;
  }
  started = true;
}

void Plugin::run(uint32_t frames) {
  if (controlsChanged()) applyControls();
  const float* in[2] = {ports[kInLeft], ports[kInRight]};
  float* out[2] = {ports[kOutLeft], ports[kOutRight]};
  const float* key[2] = {ports[kKeyLeft], ports[kKeyRight]};
  if (sound.process(in, out, frames, key)) writeMeters();
  // Latency is published on every run, whether or not process produced meters.
  publish(controls::kLatency, static_cast<float>(sound.get(controls::kLatency)));
}

// An output control's value, on its port and as seen: the next run's check
// for changed controls passes over it.
void Plugin::publish(controls::Id id, float value) {
  const uint32_t port = kFirstControl + id;
  if (ports[port]) *ports[port] = applied[port] = value;
}

SORVEX_COLD void Plugin::writeMeters() {
  const Dynamics::Meters& meters = sound.meters();
  publish(controls::kGainReduction, -meters.gainReductionDb);
  publish(controls::kInputLevel, meters.inputDb);
  publish(controls::kOutputLevel, meters.outputDb);
  updatePicture(meters);
}

// Publishes what the inline display shows and asks for a redraw when a value
// moved visibly, at most once per drawInterval frames.
void Plugin::updatePicture(const Dynamics::Meters& meters) {
  const uint32_t frames = meters.frames;
  const float inputDb = meters.inputDb, reductionDb = meters.gainReductionDb;
  // A reduction at or below the held value replaces the hold at once, as does any value once the
  // hold has stood drawInterval × kDrawsPerHold frames; otherwise the hold stays and ages by this
  // block's frames.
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
  // Saturating at drawInterval keeps the count from growing, and wrapping, while nothing moves.
  framesSinceDraw = std::min(framesSinceDraw + frames, drawInterval);
  if (framesSinceDraw < drawInterval) return;
  const float level = clamped(inputDb, static_cast<float>(display::kLowestDb), static_cast<float>(display::kHighestDb));
  // The negated comparisons treat the NaN starting values of the drawn fields as a move, so the
  // first eligible block always asks for a redraw. The level is clamped to the display's range, so
  // changes beyond it cause none.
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
  // Both sizes are capped at kLargestPicture before inlineHeight chooses the height; a zero width
  // or height draws nothing and returns null.
  const int w = static_cast<int>(std::min<uint32_t>(width, kLargestPicture));
  const int h = display::inlineHeight(w, static_cast<int>(std::min<uint32_t>(maxHeight, kLargestPicture)));
  cairo_surface_t* surface = w > 0 && h > 0 ? picture.surface(w, h) : nullptr;
  if (!surface) return nullptr;

  const float output = sound.outputTarget();
  const StaticCurve curve(engine().parameter(kThreshold), engine().parameter(kRatio), output, engine().getGainLaw());
  display::Scene scene = display::sceneOf(curve);
  const float inputDb = shown.inputDb, reductionDb = shown.reductionDb;
  if (inputDb > levels::kFloorDb) {
    scene.pointInputDb = inputDb;
    // The operating point is the input plus the (signed) reduction plus the output gain in dB; it
    // is set only above the level floor.
    scene.pointOutputDb = inputDb + reductionDb + 20.0 * std::log10(mapping::outputGain(output));
  }
  scene.reductionDb = reductionDb;
  scene.reductionHoldDb = shown.reductionHoldDb;
  scene.meterTexts = true;
  cairo_t* cr = cairo_create(surface);
  display::draw(cr, w, h, scene);
  cairo_destroy(cr);
  // Flushing finishes cairo's drawing before the host reads the pixels through the returned
  // description.
  cairo_surface_flush(surface);
  return picture.image();
}

InlinePicture::~InlinePicture() {
  if (pixels) cairo_surface_destroy(pixels);
}

cairo_surface_t* InlinePicture::surface(int width, int height) {
  // Same size: the existing surface and its description are reused, so the host's pointer stays
  // valid.
  if (pixels && described.width == width && described.height == height) return pixels;
  if (pixels) cairo_surface_destroy(pixels);
  pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // On failure cairo still returns a surface object, which is destroyed; the description is
  // cleared so image() describes no pixels.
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
