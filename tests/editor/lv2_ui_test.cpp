// The LV2 edition's editor as a host embeds it, on an X server (Xvfb): the UI
// binary loaded through its exported descriptor, given a parent window, the
// resize and touch features and the ports' values; then a person's mouse, on
// a knob, a menu and the bypass switch, and what the host receives.
#include "tests/editor/x11_fixture.h"
//
#include <dlfcn.h>
#include <lv2/ui/ui.h>

#include <cmath>
#include <vector>

#include "engine/controls/controls.h"
#include "engine/controls/presets.h"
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

class LoadedUi : public editortest::X11Fixture {
 protected:
  void SetUp() override {
    X11Fixture::SetUp();
    if (IsSkipped()) return;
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

    resize = {&host, [](LV2UI_Feature_Handle h, int width, int height) {
                static_cast<Host*>(h)->width = width;
                static_cast<Host*>(h)->height = height;
                return 0;
              }};
    touch = {&host, [](LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
               static_cast<Host*>(h)->touches.push_back({port, grabbed});
             }};
    const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
    const LV2_Feature resizeFeature{LV2_UI__resize, &resize};
    const LV2_Feature touchFeature{LV2_UI__touch, &touch};
    const LV2_Feature* features[] = {&parentFeature, &resizeFeature, &touchFeature, nullptr};
    auto write = [](LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
      if (format == 0 && size == sizeof(float))
        static_cast<Host*>(c)->writes.push_back({port, *static_cast<const float*>(buffer)});
    };
    ui = descriptor->instantiate(descriptor, lv2::kUri, "", write, &host, &widget, features);
    ASSERT_NE(ui, nullptr);
    tick = [this] { ASSERT_EQ(idle->idle(ui), 0); };
    // The host sends every control's value, as it does on opening.
    for (uint32_t i = 0; i < controls::kCount; ++i)
      send(static_cast<controls::Id>(i), static_cast<float>(controls::describe(static_cast<controls::Id>(i)).defaultValue));
    run(0.2);
  }
  void TearDown() override {
    if (ui) descriptor->cleanup(ui);
    if (library) dlclose(library);
    X11Fixture::TearDown();
  }

  void send(controls::Id id, float value) { descriptor->port_event(ui, lv2::kFirstControl + id, sizeof value, 0, &value); }
  std::vector<float> writesTo(controls::Id id) const {
    std::vector<float> values;
    for (const Write& w : host.writes)
      if (w.port == lv2::kFirstControl + id) values.push_back(w.value);
    return values;
  }

  void* library = nullptr;
  const LV2UI_Descriptor* descriptor = nullptr;
  const LV2UI_Idle_Interface* idle = nullptr;
  Host host;
  LV2UI_Resize resize{};
  LV2UI_Touch touch{};
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle ui = nullptr;
};

TEST_F(LoadedUi, OpensInsideTheHostsWindowAtItsSizeWithMetersMoving) {
  EXPECT_EQ(host.width, editor::Editor::kWidth);
  EXPECT_EQ(host.height, editor::Editor::kHeight);
  EXPECT_EQ(editorWindow(), static_cast<Window>(reinterpret_cast<uintptr_t>(widget)));
  // Meters moving for a while, as the plug-in's output ports report them.
  for (int i = 0; i < 60; ++i) {
    const float level = -30.0f + 15.0f * std::sin(i * 0.3f);
    const float reduction = level > -20.0f ? (level + 20.0f) * 0.75f : 0.0f;
    send(controls::kInputLevel, level);
    send(controls::kOutputLevel, level - reduction);
    send(controls::kGainReduction, reduction);
    run(0.03);
  }
  EXPECT_GT(inked(), 0.2) << "the curve, the meters, the history and the controls are drawn";
  screenshot("lv2-editor");
  EXPECT_TRUE(host.writes.empty()) << "the editor wrote a control nobody touched";
}

// Opened and closed again and again, as a person flips through tracks (the
// test command runs this under AddressSanitizer, which reports leaks).
// A host that resizes the window it gave (as its own window is resized):
// the editor takes the new size and draws into all of it.
TEST_F(LoadedUi, FollowsTheSizeOfTheHostsWindow) {
  // Two sizes before the editor hears of either, the last its own (as
  // Ardour's wrapper passes through 200x200): the last one counts.
  XResizeWindow(display, parent, 200, 200);
  XResizeWindow(display, parent, editor::Editor::kWidth, editor::Editor::kHeight);
  XFlush(display);
  run(0.3);
  EXPECT_EQ(editorSize(), std::make_pair(editor::Editor::kWidth, editor::Editor::kHeight));
  XResizeWindow(display, parent, 1200, 705);
  XFlush(display);
  run(0.3);
  EXPECT_EQ(editorSize(), std::make_pair(1200, 705));
  EXPECT_GT(inked(), 0.2);
  screenshot("lv2-editor-1200");
}

TEST_F(LoadedUi, OpensAndClosesTwoHundredTimes) {
  const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
  const LV2_Feature* features[] = {&parentFeature, nullptr};
  auto write = [](LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {};
  for (int i = 0; i < 200; ++i) {
    LV2UI_Widget w = nullptr;
    LV2UI_Handle another = descriptor->instantiate(descriptor, lv2::kUri, "", write, nullptr, &w, features);
    ASSERT_NE(another, nullptr) << "opening " << i;
    ASSERT_EQ(idle->idle(another), 0);
    descriptor->cleanup(another);
  }
}

TEST_F(LoadedUi, AKnobDraggedUpRaisesItsControlAsOneTouchedGesture) {
  dragUp(controls::kThreshold, 60);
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

TEST_F(LoadedUi, AValueTypedOrSteppedByKeysReachesTheHost) {
  const editor::Editor::Box knob = layout.boxOf(controls::kRatio);
  moveTo(knob.centreX(), knob.top + 84.0);  // on its value
  button(1, true);
  button(1, false);
  type("4:1");
  screenshot("lv2-editor-typing");
  key(XK_Return);
  settle();
  ASSERT_FALSE(writesTo(controls::kRatio).empty());
  EXPECT_FLOAT_EQ(writesTo(controls::kRatio).back(), static_cast<float>(controls::ratioPosition(4.0, false)));
  // A word the parser knows, then one it does not (nothing is written).
  moveTo(knob.centreX(), knob.top + 84.0);
  button(1, true);
  button(1, false);
  type("limit");
  key(XK_Return);
  settle();
  EXPECT_EQ(writesTo(controls::kRatio).back(), 1.0f);
  const size_t before = host.writes.size();
  moveTo(knob.centreX(), knob.top + 84.0);
  button(1, true);
  button(1, false);
  type("loud");
  key(XK_Return);
  settle();
  EXPECT_EQ(host.writes.size(), before);
  // The arrows step the knob with the focus, shift finer.
  key(XK_Up);
  settle();
  EXPECT_LT(writesTo(controls::kRatio).back(), 1.0f + 1e-6f);
  key(XK_Down);
  settle();
  const float down = writesTo(controls::kRatio).back();
  key(XK_Down, true);
  settle();
  EXPECT_LT(writesTo(controls::kRatio).back(), down);
  EXPECT_GT(writesTo(controls::kRatio).back(), down - 0.01f) << "shift steps finer";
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

// The Ratio menu (25 named ratios from GATE to LIMIT) fits the window at the
// smallest size and at twice the size: its first, middle and last items are
// chosen by a click, the last by the keys (Up from the first wraps round),
// the wheel walks it, Escape closes it with nothing written. (It was one
// column taller than the window: LIMIT could not be chosen.)
TEST_F(LoadedUi, TheRatioMenuFitsAndEveryItemIsReachableByClickAndKeys) {
  const controls::Control& ratio = controls::describe(controls::kRatio);
  const struct {
    int width, height;
    double scale;
  } sizes[] = {{600, 353, 0.75}, {1600, 940, 2.0}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    XResizeWindow(display, parent, static_cast<unsigned>(size.width), static_cast<unsigned>(size.height));
    XFlush(display);
    run(0.3);
    const editor::Editor::Box menuButton = layout.menuButtonOf(controls::kRatio);
    layout.press(menuButton.centreX(), menuButton.centreY(), false, 0.0);  // the same menu, for its boxes
    size_t count = 0;
    while (layout.menuItemBox(count).width > 0) ++count;
    ASSERT_EQ(count, ratio.pointCount);
    for (size_t i = 0; i < count; ++i) {
      const editor::Editor::Box item = layout.menuItemBox(i);
      EXPECT_LE(item.top + item.height, editor::Editor::kHeight) << i;
      EXPECT_LE(item.left + item.width, editor::Editor::kWidth) << i;
    }
    for (size_t i : {size_t{0}, count / 2, count - 1}) {
      click(menuButton, size.scale);
      click(layout.menuItemBox(i), size.scale);
      ASSERT_FALSE(writesTo(controls::kRatio).empty());
      EXPECT_FLOAT_EQ(writesTo(controls::kRatio).back(), static_cast<float>(ratio.points[i].value)) << i;
      send(controls::kRatio, static_cast<float>(ratio.points[i].value));
    }
    send(controls::kRatio, static_cast<float>(ratio.points[0].value));
    click(menuButton, size.scale);
    screenshot("lv2-editor-ratio-menu-" + std::to_string(size.width));
    key(XK_Up);
    key(XK_Return);
    settle();
    EXPECT_FLOAT_EQ(writesTo(controls::kRatio).back(), static_cast<float>(ratio.points[count - 1].value)) << "by keys";
    const size_t written = host.writes.size();
    click(menuButton, size.scale);
    moveTo(menuButton.centreX(), menuButton.centreY() - 40, size.scale);
    button(5, true);  // the wheel, down
    button(5, false);
    key(XK_Escape);
    settle();
    EXPECT_EQ(host.writes.size(), written) << "Escape closes the menu, nothing chosen";
    layout.press(0, 0, false, 0.0);  // the layout's menu closed too
  }
}

// A plain click leaves the keyboard where it was, and a key the editor does
// not use (space, the host's transport) reaches the host's window.
TEST_F(LoadedUi, KeysTheEditorDoesNotUseReachTheHost) {
  Window focusBefore;
  int revert;
  XGetInputFocus(display, &focusBefore, &revert);
  click(layout.boxOf(controls::kThreshold));
  Window focusAfter;
  XGetInputFocus(display, &focusAfter, &revert);
  EXPECT_EQ(focusAfter, focusBefore) << "a click on a knob took the keyboard";
  // The host gives the editor the keyboard (or the pointer is over it).
  XSelectInput(display, parent, KeyPressMask | StructureNotifyMask);
  XSetInputFocus(display, editorWindow(), RevertToParent, CurrentTime);
  XSync(display, False);
  key(XK_space);
  settle();
  XEvent event;
  bool reached = false;
  while (XCheckTypedWindowEvent(display, parent, KeyPress, &event)) reached = true;
  EXPECT_TRUE(reached) << "space did not reach the host's window";
  EXPECT_TRUE(host.writes.empty()) << "nor did it change a control";
}

// A factory preset from the editor's menu: each control it shapes written
// to its value inside a touch, so the host records it and shows it.
TEST_F(LoadedUi, APresetFromTheMenuWritesEveryControlItShapesAsGestures) {
  const size_t limiter = 2;
  ASSERT_STREQ(presets::at(limiter).name, "Limiter");
  click(layout.presetButton());
  layout.press(layout.presetButton().centreX(), layout.presetButton().centreY(), false, 0.0);
  screenshot("lv2-editor-presets");
  click(layout.menuItemBox(limiter));
  for (uint32_t i = 0; i < controls::kCount; ++i) {
    const auto id = static_cast<controls::Id>(i);
    if (!presets::shapesTheSound(id)) {
      EXPECT_TRUE(writesTo(id).empty()) << controls::describe(id).symbol;
      continue;
    }
    const double wanted = presets::valueOf(presets::at(limiter), id);
    const std::vector<float> written = writesTo(id);
    if (wanted == controls::describe(id).defaultValue) continue;  // unchanged: nothing to write
    ASSERT_FALSE(written.empty()) << controls::describe(id).symbol;
    EXPECT_FLOAT_EQ(written.back(), static_cast<float>(wanted)) << controls::describe(id).symbol;
  }
  ASSERT_GE(host.touches.size(), 2u);
  int open = 0;
  for (const auto& [port, grabbed] : host.touches) open += grabbed ? 1 : -1;
  EXPECT_EQ(open, 0) << "every touch let go";
  EXPECT_EQ(host.touches.front(), std::make_pair(lv2::kFirstControl + controls::kThreshold, true));
}

// The editor beside the plug-in running audio, as a host shows them: the
// plug-in's meter ports reach the UI as they change. After three seconds of
// drum hits over a chord the meters and the history show them, and the
// presets menu opens over them (the README's picture is this screenshot).
TEST_F(LoadedUi, ShowsThePlugInsMetersAndHistoryAsAudioPlays) {
  void* pluginLibrary = dlopen(SORVEX_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(pluginLibrary, nullptr) << dlerror();
  const LV2_Descriptor* d =
      reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(pluginLibrary, "lv2_descriptor"))(0);
  constexpr double kRate = 48000;
  constexpr uint32_t kBlock = 480;  // 10 ms
  LV2_Handle plugin = d->instantiate(d, kRate, "", nullptr);
  ASSERT_NE(plugin, nullptr);
  std::vector<float> ports(controls::kCount);
  for (uint32_t i = 0; i < controls::kCount; ++i) {
    ports[i] = static_cast<float>(controls::describe(static_cast<controls::Id>(i)).defaultValue);
    d->connect_port(plugin, lv2::kFirstControl + i, &ports[i]);
  }
  ports[controls::kThreshold] = -30.0f;
  ports[controls::kRatio] = 0.875f;  // 4:1
  ports[controls::kAttack] = 2.0f;
  ports[controls::kRelease] = 150.0f;
  for (controls::Id id : {controls::kThreshold, controls::kRatio, controls::kAttack, controls::kRelease})
    send(id, ports[id]);
  std::vector<float> left(kBlock), right(kBlock);
  for (uint32_t port = 0; port < 4; ++port) d->connect_port(plugin, port, port % 2 ? right.data() : left.data());
  d->connect_port(plugin, 4, nullptr);
  d->connect_port(plugin, 5, nullptr);
  d->activate(plugin);
  const double before = inked();
  uint32_t seed = 3;
  for (uint32_t block = 0; block < 300; ++block) {
    for (uint32_t i = 0; i < kBlock; ++i) {
      const double t = (block * kBlock + i) / kRate, sinceHit = std::fmod(t, 0.5);
      seed = seed * 1664525u + 1013904223u;
      const double hit = 0.8 * std::exp(-sinceHit * 18.0) * static_cast<int32_t>(seed) / 2147483648.0;
      const double chord = 0.12 * (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.2 * t) +
                                   std::sin(2 * M_PI * 329.6 * t));
      left[i] = static_cast<float>(hit + chord);
      right[i] = static_cast<float>(0.9 * hit + chord);
    }
    d->run(plugin, kBlock);
    for (controls::Id meter : {controls::kGainReduction, controls::kInputLevel, controls::kOutputLevel})
      send(meter, ports[meter]);
    run(0.005);
  }
  EXPECT_GT(ports[controls::kGainReduction], 0.0f) << "the drums are compressed";
  EXPECT_GT(inked(), before + 0.02) << "the meters and the history show the audio";
  click(layout.presetButton());
  screenshot("lv2-editor-playing");
  d->deactivate(plugin);
  d->cleanup(plugin);
}

}  // namespace

// Its parent destroyed, a parent that is no window, the X server killed: the
// host goes on and the UI's idle says it closed.
TEST_F(LoadedUi, NoParentOrServerMishapEndsTheHost) {
  LV2UI_Handle other = nullptr;
  int idled = 0;
  tick = [&] {
    if (other) idled = idle->idle(other);
  };
  EditorUnderTest editor;
  editor.open = [&](Window into) {
    const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(into)};
    const LV2_Feature* features[] = {&parentFeature, nullptr};
    auto write = [](LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {};
    other = descriptor->instantiate(descriptor, lv2::kUri, "", write, &host, &widget, features);
    idled = 0;
    return other != nullptr;
  };
  editor.closed = [&] { return idled != 0; };
  editor.close = [&] {
    if (other) descriptor->cleanup(other);
    other = nullptr;
  };
  survivesMishaps(editor);
}
