// The LV2 edition's editor as a host embeds it, on an X server (Xvfb): the UI
// binary loaded through its exported descriptor, given a parent window, the
// resize and touch features and the ports' values; then a person's mouse,
// through XTest, on a knob, a menu and the bypass switch, and what the host
// receives. With SORVEX_SCREENSHOTS=FOLDER the window is saved as PNGs there.
#include <gtest/gtest.h>  // before X11's headers, whose macros would change its names
//
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <dlfcn.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "editor/editor.h"
#include "engine/controls.h"
#include "lv2/sorvex_lv2.h"

namespace {

struct Write {
  uint32_t port;
  float value;
};

struct Host {
  std::vector<Write> writes;
  std::vector<std::pair<uint32_t, bool>> touches;
  int width = 0, height = 0;
};

void writeTo(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  if (format == 0 && size == sizeof(float))
    static_cast<Host*>(controller)->writes.push_back({port, *static_cast<const float*>(buffer)});
}
void touchOf(LV2UI_Feature_Handle handle, uint32_t port, bool grabbed) {
  static_cast<Host*>(handle)->touches.push_back({port, grabbed});
}
int resizeOf(LV2UI_Feature_Handle handle, int width, int height) {
  static_cast<Host*>(handle)->width = width;
  static_cast<Host*>(handle)->height = height;
  return 0;
}

class LoadedUi : public ::testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    if (!display) GTEST_SKIP() << "no X server (run under Xvfb)";
    library = dlopen(SORVEX_LV2_UI_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    descriptor = entry(0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->URI, "urn:sorvex:dynamics#ui");
    EXPECT_EQ(entry(1), nullptr);
    idle = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idle, nullptr);

    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 560, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    resize = {&host, resizeOf};
    touch = {&host, touchOf};
    const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
    const LV2_Feature resizeFeature{LV2_UI__resize, &resize};
    const LV2_Feature touchFeature{LV2_UI__touch, &touch};
    const LV2_Feature* features[] = {&parentFeature, &resizeFeature, &touchFeature, nullptr};
    ui = descriptor->instantiate(descriptor, lv2::kUri, "", writeTo, &host, &widget, features);
    ASSERT_NE(ui, nullptr);
    // The host sends every control's value, as it does on opening.
    for (uint32_t i = 0; i < controls::kCount; ++i) {
      const float value = static_cast<float>(controls::describe(static_cast<controls::Id>(i)).defaultValue);
      send(static_cast<controls::Id>(i), value);
    }
    run(0.2);
  }
  void TearDown() override {
    if (ui) descriptor->cleanup(ui);
    if (display) XCloseDisplay(display);
    if (library) dlclose(library);
  }

  void send(controls::Id id, float value) { descriptor->port_event(ui, lv2::kFirstControl + id, sizeof value, 0, &value); }

  // The host's loop: idle about 60 times a second.
  void run(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      ASSERT_EQ(idle->idle(ui), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  }

  // The mouse at a point of the editor's window (at scale 1, as it opened).
  void moveTo(double x, double y) {
    Window child;
    int rootX, rootY;
    XTranslateCoordinates(display, static_cast<Window>(reinterpret_cast<uintptr_t>(widget)), DefaultRootWindow(display),
                          static_cast<int>(x), static_cast<int>(y), &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XFlush(display);
    run(0.05);
  }
  void button(unsigned number, bool down) {
    XTestFakeButtonEvent(display, number, down, CurrentTime);
    XFlush(display);
    run(0.05);
  }
  void click(const editor::Editor::Box& box) {
    moveTo(box.centreX(), box.centreY());
    button(1, true);
    button(1, false);
  }

  std::vector<float> writesTo(controls::Id id) const {
    std::vector<float> values;
    for (const Write& w : host.writes)
      if (w.port == lv2::kFirstControl + id) values.push_back(w.value);
    return values;
  }

  void screenshot(const char* name) {
    const char* folder = std::getenv("SORVEX_SCREENSHOTS");
    if (!folder) return;
    const auto window = static_cast<Window>(reinterpret_cast<uintptr_t>(widget));
    XWindowAttributes a;
    XGetWindowAttributes(display, window, &a);
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                              AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
    unsigned char* pixels = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x)
        reinterpret_cast<uint32_t*>(pixels + y * stride)[x] = static_cast<uint32_t>(XGetPixel(image, x, y));
    cairo_surface_mark_dirty(png);
    cairo_surface_write_to_png(png, (std::string(folder) + "/" + name + ".png").c_str());
    cairo_surface_destroy(png);
    XDestroyImage(image);
  }

  // The editor's boxes: the same layout the UI uses.
  struct NoGestures : editor::Gestures {
    void begin(controls::Id) override {}
    void set(controls::Id, double) override {}
    void end(controls::Id) override {}
  } none;
  editor::Editor layout{none};

  Display* display = nullptr;
  void* library = nullptr;
  const LV2UI_Descriptor* descriptor = nullptr;
  const LV2UI_Idle_Interface* idle = nullptr;
  Window parent = 0;
  Host host;
  LV2UI_Resize resize{};
  LV2UI_Touch touch{};
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle ui = nullptr;
};

TEST_F(LoadedUi, OpensInsideTheHostsWindowAtItsSize) {
  EXPECT_EQ(host.width, editor::Editor::kWidth);
  EXPECT_EQ(host.height, editor::Editor::kHeight);
  Window root, parentOf, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display, static_cast<Window>(reinterpret_cast<uintptr_t>(widget)), &root, &parentOf, &children, &count);
  if (children) XFree(children);
  EXPECT_EQ(parentOf, parent);
  // Meters moving for a while, as the plug-in's output ports report them.
  for (int i = 0; i < 60; ++i) {
    const float level = -30.0f + 15.0f * std::sin(i * 0.3f);
    send(controls::kInputLevel, level);
    send(controls::kOutputLevel, level > -20.0f ? -20.0f + (level + 20.0f) / 4.0f - 3.0f : level - 3.0f);
    send(controls::kGainReduction, level > -20.0f ? (level + 20.0f) * 0.75f : 0.0f);
    run(0.03);
  }
  screenshot("lv2-editor");
  EXPECT_TRUE(host.writes.empty()) << "the editor wrote a control nobody touched";
}

TEST_F(LoadedUi, AKnobDraggedUpRaisesItsControlAsOneTouchedGesture) {
  const editor::Editor::Box knob = layout.boxOf(controls::kThreshold);
  moveTo(knob.centreX(), knob.top + 44.0);
  button(1, true);
  for (int dy = 5; dy <= 60; dy += 5) moveTo(knob.centreX(), knob.top + 44.0 - dy);
  button(1, false);
  const std::vector<float> values = writesTo(controls::kThreshold);
  ASSERT_FALSE(values.empty());
  EXPECT_GT(values.back(), -18.4f) << "up raises the threshold";
  for (size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]);
  ASSERT_GE(host.touches.size(), 2u);
  EXPECT_EQ(host.touches.front(), std::make_pair(lv2::kFirstControl + controls::kThreshold, true));
  EXPECT_EQ(host.touches.back(), std::make_pair(lv2::kFirstControl + controls::kThreshold, false));
  // The host's own change (automation) shows once the hand is off.
  send(controls::kThreshold, -40.0f);
  run(0.1);
  screenshot("lv2-editor-threshold-40");
}

TEST_F(LoadedUi, AMenuChoosesANamedValueAndTheSwitchBypasses) {
  const editor::Editor::Box menu = layout.boxOf(controls::kDetector);
  click(menu);
  screenshot("lv2-editor-menu");
  // The menu's items in order: RMS, peak, true peak.
  layout.press(menu.centreX(), menu.centreY(), false, 0.0);
  click(layout.menuItemBox(2));
  ASSERT_FALSE(writesTo(controls::kDetector).empty());
  EXPECT_EQ(writesTo(controls::kDetector).back(), 2.0f);
  click(layout.boxOf(controls::kEnabled));
  ASSERT_FALSE(writesTo(controls::kEnabled).empty());
  EXPECT_EQ(writesTo(controls::kEnabled).back(), 0.0f);
  send(controls::kEnabled, 0.0f);
  run(0.1);
  screenshot("lv2-editor-bypassed");
}

}  // namespace
