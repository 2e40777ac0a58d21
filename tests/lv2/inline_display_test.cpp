// The inline display as Ardour drives it: the extension found through lilv,
// `render` at any size keeping the surface contract, the curve drawn where
// the settings put it, the gain reduction shown, and redraw requests from
// `run` at most 20 times a second and only when something moved.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <thread>

#include "display/picture.h"
#include "lv2/inline_display.h"
#include "tests/lv2/lv2_fixture.h"

namespace {

using namespace lv2test;

#define INLINE_DISPLAY "http://harrisonconsoles.com/lv2/inlinedisplay#"

using Surface = LV2_Inline_Display_Image_Surface;
using Interface = LV2_Inline_Display_Interface;

enum : uint32_t { kThreshold = 6, kRatio = 7, kOutput = 8, kAttack = 9, kCurve = 17 };
constexpr double kRate = 48000.0;

// A host offering queue_draw, counting the requests.
struct DisplayHost {
  std::atomic<int> requests{0};
  LV2_Inline_Display queueDraw{this, [](void* self) { ++static_cast<DisplayHost*>(self)->requests; }};
  LV2_Feature feature{INLINE_DISPLAY "queue_draw", &queueDraw};
  const LV2_Feature* features[2] = {&feature, nullptr};
};

struct Pixel {
  int r, g, b;
};
Pixel at(const Surface* s, double x, double y) {
  const auto* p = s->data + static_cast<int>(y) * s->stride + static_cast<int>(x) * 4;
  return {p[2], p[1], p[0]};  // ARGB32 in native (little-endian) order
}
bool isCurve(Pixel p) { return p.b > 200 && p.r < 160 && p.g > 140 && p.g < 220; }
bool isReduction(Pixel p) { return p.r > 180 && p.g < 120 && p.b < 120; }
bool isHold(Pixel p) { return p.r > 235 && p.g > 235 && p.b > 235; }
bool isText(Pixel p) { return p.r > 110 && std::abs(p.r - p.g) < 24 && std::abs(p.g - p.b) < 24; }

// Whether the curve passes within two pixels of (x, y).
bool curveNear(const Surface* s, double x, double y) {
  for (double dy = -2; dy <= 2; ++dy)
    if (y + dy >= 0 && y + dy < s->height && isCurve(at(s, x, y + dy))) return true;
  return false;
}

class InlineDisplayTest : public Lv2HostTest {
 protected:
  const Interface* interfaceOf(Instance& instance) {
    return static_cast<const Interface*>(lilv_instance_get_extension_data(instance.instance, INLINE_DISPLAY "interface"));
  }
  // Loud and quiet stretches in turn, so the gain keeps moving.
  static void loud(Instance& instance, uint32_t frames, uint32_t block) {
    instance.fill(frames, (block / 50) % 2 ? 0.9f : 0.02f, block);
  }
};

TEST_F(InlineDisplayTest, IsDeclaredAndFound) {
  LilvNode* extension = lilv_new_uri(world, INLINE_DISPLAY "interface");
  LilvNode* feature = lilv_new_uri(world, INLINE_DISPLAY "queue_draw");
  LilvNode* inGui = lilv_new_uri(world, INLINE_DISPLAY "in_gui");  // Ardour's generic editor shows it too
  EXPECT_TRUE(lilv_plugin_has_extension_data(plugin, extension));
  LilvNodes* optional = lilv_plugin_get_optional_features(plugin);
  EXPECT_TRUE(lilv_nodes_contains(optional, feature));
  EXPECT_TRUE(lilv_nodes_contains(optional, inGui));
  lilv_nodes_free(optional);
  lilv_node_free(inGui);
  lilv_node_free(extension);
  lilv_node_free(feature);

  Instance without(plugin, kRate, 64);  // no queue_draw offered: still renders
  const Interface* display = interfaceOf(without);
  ASSERT_NE(display, nullptr);
  ASSERT_NE(display->render, nullptr);
  without.run(64);
  EXPECT_NE(display->render(without.instance->lv2_handle, 200, 200), nullptr);
}

TEST_F(InlineDisplayTest, RenderKeepsTheSurfaceContractAtAnySize) {
  DisplayHost host;
  Instance instance(plugin, kRate, 64, true, host.features);
  const Interface* display = interfaceOf(instance);
  ASSERT_NE(display, nullptr);
  instance.run(64);
  struct Case {
    uint32_t width, maxHeight;
    int wantWidth, wantHeight;
  };
  const Case cases[] = {
      {1, 1, 1, 1},            {1, 100, 1, 30},          {150, 100, 150, 30},  // the meters alone
      {199, 5, 199, 5},        {5000, 30, 4096, 30},                           // too narrow or low for a curve
      {200, 300, 200, 200},    {300, 120, 300, 120},                           // the curve, square where it can be
      {100000, 100000, 4096, 4096}, {4000, 4000, 4000, 4000}, {200, 200, 200, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.maxHeight));
    const Surface* s = display->render(instance.instance->lv2_handle, c.width, c.maxHeight);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, c.wantWidth);
    EXPECT_EQ(s->height, c.wantHeight);
    EXPECT_LE(s->height, static_cast<int>(c.maxHeight));
    EXPECT_GE(s->stride, 4 * s->width);
    EXPECT_EQ(s->stride % 4, 0);
    ASSERT_NE(s->data, nullptr);
    // Every pixel written, and opaque.
    const unsigned char last = s->data[(s->height - 1) * s->stride + (s->width - 1) * 4 + 3];
    EXPECT_EQ(last, 255);
  }
  EXPECT_EQ(display->render(instance.instance->lv2_handle, 0, 100), nullptr);
  EXPECT_EQ(display->render(instance.instance->lv2_handle, 100, 0), nullptr);
}

// -24 dB and 4:1: the curve follows the diagonal up to -24 dBFS and a quarter
// of the slope beyond it.
TEST_F(InlineDisplayTest, TheCurveBendsAtTheThresholdByTheRatio) {
  Instance instance(plugin, kRate, 64);
  instance.controls[kThreshold] = -24.0f;
  instance.controls[kRatio] = 0.875f;  // 4:1
  instance.controls[kOutput] = 0.0f;
  instance.run(64);
  const Surface* s = interfaceOf(instance)->render(instance.instance->lv2_handle, 400, 400);
  ASSERT_NE(s, nullptr);
  const display::Rect r = display::layoutOf(400, 400).curve;
  struct Point {
    double inputDb, outputDb;
  };
  // Below the threshold, at it, and 18 dB above it (-19.5 dBFS out).
  for (const Point& p : {Point{-40, -40}, Point{-30, -30}, Point{-24, -24}, Point{-12, -21}, Point{-6, -19.5}}) {
    SCOPED_TRACE(p.inputDb);
    EXPECT_TRUE(curveNear(s, r.x(p.inputDb), r.y(p.outputDb)));
  }
  EXPECT_FALSE(curveNear(s, r.x(-6), r.y(-6))) << "no longer on the diagonal above the threshold";

  // A low threshold: the precise curve bends there too (-50 in, -57.5 out);
  // the classic table leaves every level below one of its steps unchanged,
  // so its curve stays on the diagonal until the step and drops there.
  instance.controls[kThreshold] = -60.0f;
  instance.run(64);
  s = interfaceOf(instance)->render(instance.instance->lv2_handle, 400, 400);
  EXPECT_TRUE(curveNear(s, r.x(-50), r.y(-57.5)));
  EXPECT_FALSE(curveNear(s, r.x(-50), r.y(-50)));
  instance.controls[kCurve] = 1.0f;  // classic
  instance.run(64);
  s = interfaceOf(instance)->render(instance.instance->lv2_handle, 400, 400);
  EXPECT_TRUE(curveNear(s, r.x(-50), r.y(-50)));
  EXPECT_FALSE(curveNear(s, r.x(-45), r.y(-45)));
}

// At the sizes Ardour uses, from a mixer strip to its generic editor: the
// meters labelled in dB with every text whole inside the picture, and the
// gain-reduction bar as long as the reduction the meter port reports.
TEST_F(InlineDisplayTest, LabelledMetersAtEverySizeHostsUse) {
  Instance instance(plugin, kRate, 512);
  instance.controls[kThreshold] = -20.0f;
  instance.controls[kRatio] = 1.0f;  // LIMIT: about 19 dB of reduction
  instance.controls[kAttack] = 0.0f;
  for (uint32_t block = 0; block < 20; ++block) {
    instance.fill(512, 0.9f, 1);
    instance.run(512);
  }
  const float reduction = instance.controls[14], input = instance.controls[15];
  ASSERT_GT(reduction, 18.0f) << "the gain-reduction meter, a positive amount";
  display::Scene scene;
  scene.reductionDb = scene.reductionHoldDb = -reduction;
  scene.pointInputDb = input;
  scene.meterTexts = true;
  char figure[16];
  std::snprintf(figure, sizeof figure, "%.1f dB", reduction);

  struct Size {
    uint32_t width, maxHeight;
  };
  for (const Size size : {Size{75, 40}, Size{90, 60}, Size{200, 100}, Size{300, 200}}) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.maxHeight));
    const Surface* s = interfaceOf(instance)->render(instance.instance->lv2_handle, size.width, size.maxHeight);
    ASSERT_NE(s, nullptr);
    const display::Layout layout = display::layoutOf(s->width, s->height);
    const std::vector<display::Label> labels = display::labelsOf(layout, scene);
    bool named = false, figured = false;
    for (const display::Label& label : labels) {
      SCOPED_TRACE(label.text);
      named |= label.text.rfind("GR", 0) == 0;
      figured |= label.text.find(figure) != std::string::npos;
      const display::Rect& box = label.place.box;
      EXPECT_GE(box.left, 0.0);
      EXPECT_GE(box.top, 0.0);
      EXPECT_LE(box.left + box.width, s->width);
      EXPECT_LE(box.top + box.height, s->height);
      int ink = 0;  // the text's light pixels: it was drawn, so it fit whole
      for (double y = box.top; y < box.top + box.height; ++y)
        for (double x = box.left; x < box.left + box.width; ++x) ink += isText(at(s, x, y));
      EXPECT_GT(ink, 4);
    }
    EXPECT_TRUE(named);
    EXPECT_TRUE(figured) << figure;

    // The bar: filled from its start for reduction / 30 dB of its length.
    const display::Rect& bar = layout.bar;
    const bool vertical = !layout.metersOnly;
    const double length = vertical ? bar.height : bar.width;
    int filled = 0;
    for (double along = 0; along < length; ++along) {
      const Pixel p = vertical ? at(s, bar.left + bar.width / 2, bar.top + along) : at(s, bar.left + along, bar.top + bar.height / 2);
      filled += isReduction(p) || isHold(p);
    }
    EXPECT_NEAR(filled, length * reduction / 30.0, 2.0) << "within the blended edge pixel";
  }
}

TEST_F(InlineDisplayTest, RunAsksForARedrawAtMostTwentyTimesASecondAndOnlyWhenSomethingMoved) {
  DisplayHost host;
  Instance instance(plugin, kRate, 64, true, host.features);
  instance.controls[kThreshold] = -30.0f;
  // Three seconds of a level that keeps changing, in blocks of 64 frames.
  const auto blocks = static_cast<uint32_t>(3 * kRate / 64);
  for (uint32_t block = 0; block < blocks; ++block) {
    loud(instance, 64, block);
    instance.run(64);
  }
  EXPECT_LE(host.requests, 3 * 20 + 1);
  EXPECT_GE(host.requests, 3 * 10) << "a moving level is shown";

  // Silence: once the reduction and its hold have gone, nothing moves.
  for (uint32_t block = 0; block < blocks; ++block) {
    instance.fill(64, 0.0f);
    instance.run(64);
  }
  host.requests = 0;
  for (uint32_t block = 0; block < blocks; ++block) instance.run(64);
  EXPECT_EQ(host.requests, 0);
  instance.controls[kThreshold] = -10.0f;  // a new curve is shown
  for (uint32_t block = 0; block < 100; ++block) instance.run(64);
  EXPECT_EQ(host.requests, 1);
}

// The host's GUI thread renders while its audio thread runs: the published
// values are shared without a race (checked under ThreadSanitizer).
TEST_F(InlineDisplayTest, RendersWhileRunning) {
  DisplayHost host;
  Instance instance(plugin, kRate, 256, true, host.features);
  const Interface* display = interfaceOf(instance);
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (uint32_t block = 0; block < 2000; ++block) {
      loud(instance, 256, block);
      instance.controls[kOutput] = static_cast<float>(block % 7);
      instance.run(256);
    }
    done = true;
  });
  int renders = 0;
  while (!done || renders == 0) {
    ASSERT_NE(display->render(instance.instance->lv2_handle, renders % 2 ? 240 : 120, 240), nullptr);
    ++renders;
  }
  audio.join();
}

}  // namespace
