// The CLAP edition's editor as a host opens it (the gui extension, x11,
// embedded) on an X server (Xvfb), driven by the host's timer; a drag on a
// knob reaches the host as a gesture: begin, values, end, through a flush.
#include "tests/editor/x11_fixture.h"
//
#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/controls/controls.h"
#include "tests/clap/clap_host.h"

namespace {

struct Timers {
  clap_id registered = CLAP_INVALID_ID;
  int flushes = 0;
};

class ClapEditor : public editortest::X11Fixture {
 protected:
  void SetUp() override {
    X11Fixture::SetUp();
    if (IsSkipped()) return;
    // host_data must point at this fixture before create_plugin, because every host callback below
    // finds the fixture through it.
    host.host.host_data = this;
    // The lambda captures nothing, so it converts to the plain function pointer that get_extension
    // needs; its tables are statics shared by every test, and the per-test state lives on the
    // fixture reached through host_data.
    host.host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
      static const clap_host_timer_support_t timerSupport = {
          [](const clap_host_t* h, uint32_t, clap_id* id) {
            *id = 7;
            static_cast<ClapEditor*>(h->host_data)->timers.registered = 7;
            return true;
          },
          [](const clap_host_t* h, clap_id) {
            // Unregistering resets the id, which is how the tests see that destroy took the timer
            // away.
            static_cast<ClapEditor*>(h->host_data)->timers.registered = CLAP_INVALID_ID;
            return true;
          }};
      static const clap_host_params_t params = {
          [](const clap_host_t*, clap_param_rescan_flags) {}, [](const clap_host_t*, clap_id, clap_param_clear_flags) {},
          [](const clap_host_t* h) { ++static_cast<ClapEditor*>(h->host_data)->timers.flushes; }};
      static const clap_host_gui_t hostGui = {
          [](const clap_host_t*) {}, [](const clap_host_t*, uint32_t, uint32_t) { return false; },
          [](const clap_host_t*) { return false; }, [](const clap_host_t*) { return false; },
          [](const clap_host_t* h, bool destroyed) { static_cast<ClapEditor*>(h->host_data)->closedByItself = destroyed; }};
      if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &hostGui;
      if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return static_cast<ClapEditor*>(h->host_data)->withoutTimers ? nullptr : &timerSupport;
      if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
      return nullptr;
    };
    ASSERT_NE(module.factory, nullptr) << module.error;
    plugin = module.factory->create_plugin(module.factory, &host.host, "org.sorvex.dynamics");
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->init(plugin));
    gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    pluginTimers = static_cast<const clap_plugin_timer_support_t*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    ASSERT_NE(gui, nullptr);
    ASSERT_NE(pluginTimers, nullptr);
    // tick stands in for the host's timer firing: it calls on_timer only while an id is
    // registered, so after destroy it does nothing.
    tick = [this] {
      if (timers.registered != CLAP_INVALID_ID) pluginTimers->on_timer(plugin, timers.registered);
    };
  }
  void TearDown() override {
    // plugin stays null when SetUp was skipped or stopped at an assertion before creation.
    if (plugin) plugin->destroy(plugin);
    X11Fixture::TearDown();
  }
  // Opens the editor at `scale`, embedded in the parent.
  void open(double scale) {
    // Only the embedded form is offered: the floating query must fail.
    ASSERT_TRUE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_FALSE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, true));
    ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE(gui->set_scale(plugin, scale));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(gui->get_size(plugin, &width, &height));
    // Adding 0.5 before the cast rounds to the nearest pixel, e.g. 352.5 becomes 353 rather than
    // 352.
    EXPECT_EQ(width, static_cast<uint32_t>(editor::Editor::kWidth * scale + 0.5));
    EXPECT_EQ(height, static_cast<uint32_t>(editor::Editor::kHeight * scale + 0.5));
    clap_window_t window{CLAP_WINDOW_API_X11, {}};
    window.x11 = parent;
    ASSERT_TRUE(gui->set_parent(plugin, &window));
    ASSERT_TRUE(gui->show(plugin));
    // The timer is expected by the time show returns, before any tick.
    EXPECT_NE(timers.registered, CLAP_INVALID_ID) << "the editor runs on the host's timer";
    run(0.2);
  }

  // What a flush hands the host.
  struct Out {
    std::vector<clap_event_param_value_t> values;
    std::vector<std::pair<uint16_t, clap_id>> gestures;
    // ctx is this Out, so an Out must stay where it was constructed while the plug-in writes into
    // list.
    clap_output_events_t list{this, [](const clap_output_events_t* l, const clap_event_header_t* e) {
                                auto* self = static_cast<Out*>(l->ctx);
                                if (e->type == CLAP_EVENT_PARAM_VALUE) {
                                  self->values.push_back(*reinterpret_cast<const clap_event_param_value_t*>(e));
                                  // Values go into gestures too, so that list keeps the full
                                  // order: begin, values, end.
                                  self->gestures.push_back({e->type, self->values.back().param_id});
                                } else {
                                  self->gestures.push_back(
                                      {e->type, reinterpret_cast<const clap_event_param_gesture_t*>(e)->param_id});
                                }
                                // Returning true accepts every event, so the plug-in never sees a
                                // full queue.
                                return true;
                              }};
  };

  claptest::Module module{SORVEX_CLAP_PATH};
  claptest::Host host;
  Timers timers;
  bool withoutTimers = false;
  bool closedByItself = false;  // the editor told the host it closed
  const clap_plugin_t* plugin = nullptr;
  const clap_plugin_gui_t* gui = nullptr;
  const clap_plugin_timer_support_t* pluginTimers = nullptr;
  const clap_plugin_params_t* params = nullptr;
};

TEST_F(ClapEditor, OpensOnTheHostsTimerAndADragIsOneGesture) {
  open(1.0);
  EXPECT_GT(inked(), 0.2);
  screenshot("clap-editor");
  dragUp(controls::kThreshold, 60);
  EXPECT_GT(timers.flushes, 0) << "the editor asks for a flush";
  Out out;
  claptest::Events none;
  // An empty input list means the flush only drains what the editor queued during the drag.
  params->flush(plugin, &none.in, &out.list);
  // At least a begin, one value and an end.
  ASSERT_GE(out.gestures.size(), 3u);
  // The first entry must be the begin mark and the last the end mark, both for param id 0.
  EXPECT_EQ(out.gestures.front(), std::make_pair(static_cast<uint16_t>(CLAP_EVENT_PARAM_GESTURE_BEGIN), clap_id{0}));
  EXPECT_EQ(out.gestures.back(), std::make_pair(static_cast<uint16_t>(CLAP_EVENT_PARAM_GESTURE_END), clap_id{0}));
  ASSERT_FALSE(out.values.empty());
  double now = 0.0;
  ASSERT_TRUE(params->get_value(plugin, controls::kThreshold, &now));
  // Exact equality: the last value sent out is the value the plug-in now reports.
  EXPECT_EQ(out.values.back().value, now);
  EXPECT_GT(now, -18.4) << "up raises the threshold";
  gui->destroy(plugin);
  EXPECT_EQ(timers.registered, CLAP_INVALID_ID) << "the timer goes with the editor";
}

// The host resizes the window at the layout's proportions, from three
// quarters of its size up; the whole layout is drawn at each.
TEST_F(ClapEditor, ResizesAtItsProportionsAndDrawsAtEverySize) {
  open(1.0);
  EXPECT_TRUE(gui->can_resize(plugin));
  clap_gui_resize_hints_t hints{};
  ASSERT_TRUE(gui->get_resize_hints(plugin, &hints));
  EXPECT_TRUE(hints.preserve_aspect_ratio);
  // Cross-multiplying checks that the hinted ratio equals kWidth:kHeight without dividing, so no
  // rounding enters.
  EXPECT_EQ(hints.aspect_ratio_width * editor::Editor::kHeight, hints.aspect_ratio_height * editor::Editor::kWidth);
  struct Case {
    uint32_t askedWidth, askedHeight;
    int width, height;
    const char* name;
  } cases[] = {
      {100, 100, 600, 353, "clap-editor-smallest"},  // no smaller than three quarters
      {1000, 1000, 1000, 588, "clap-editor-1000"},   // the width decides
      {2000, 1000, 1702, 1000, "clap-editor-1702"},  // the height decides
  };
  for (const Case& c : cases) {
    // adjust_size rewrites the asked size in place; those results, not the asked ones, are passed
    // to set_size.
    uint32_t width = c.askedWidth, height = c.askedHeight;
    ASSERT_TRUE(gui->adjust_size(plugin, &width, &height));
    EXPECT_EQ(width, static_cast<uint32_t>(c.width)) << c.name;
    EXPECT_EQ(height, static_cast<uint32_t>(c.height)) << c.name;
    ASSERT_TRUE(gui->set_size(plugin, width, height));
    run(0.2);
    // After run lets the editor redraw, the window must have the adjusted size, not the asked one.
    EXPECT_EQ(editorSize(), std::make_pair(c.width, c.height)) << c.name;
    EXPECT_GT(inked(), 0.2) << c.name;
    screenshot(c.name);
    ASSERT_TRUE(gui->get_size(plugin, &width, &height));
    EXPECT_EQ(width, static_cast<uint32_t>(c.width)) << c.name;
  }
  // 900x900 is not at the layout's proportions, so set_size must refuse it without adjusting.
  EXPECT_FALSE(gui->set_size(plugin, 900, 900)) << "a size out of proportion is refused";
}

TEST_F(ClapEditor, OpensAndClosesTwoHundredTimes) {
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
    clap_window_t window{CLAP_WINDOW_API_X11, {}};
    window.x11 = parent;
    ASSERT_TRUE(gui->set_parent(plugin, &window)) << "opening " << i;
    // One timer pass per cycle makes the editor work once on the open window before it is
    // destroyed.
    pluginTimers->on_timer(plugin, timers.registered);
    gui->destroy(plugin);
  }
  // After 200 cycles no timer may stay registered.
  EXPECT_EQ(timers.registered, CLAP_INVALID_ID);
}

TEST_F(ClapEditor, DrawsAtTwiceTheScale) {
  open(2.0);
  EXPECT_GT(inked(), 0.2);
  screenshot("clap-editor-2x");
  dragUp(controls::kRatio, 40, 2.0);
  Out out;
  claptest::Events none;
  params->flush(plugin, &none.in, &out.list);
  ASSERT_FALSE(out.values.empty());
  // A drag on Ratio at scale 2.0 must still land on Ratio, so pointer positions are mapped through
  // the scale.
  EXPECT_EQ(out.values.back().param_id, static_cast<clap_id>(controls::kRatio));
  gui->destroy(plugin);
}

// The editor dragged and reopened while the audio thread processes: the
// gestures reach the host through `process`, and nothing races (the test
// command runs this under ThreadSanitizer too).
TEST_F(ClapEditor, WorksBesideARunningAudioThread) {
  // 48 kHz, blocks of 1 to 256 frames; processing must be started before the audio thread calls
  // process.
  ASSERT_TRUE(plugin->activate(plugin, 48000, 1, 256));
  ASSERT_TRUE(plugin->start_processing(plugin));
  std::atomic<bool> stop{false};
  std::atomic<int> gestures{0};
  std::thread audio([&] {
    claptest::Audio buffers(256);
    buffers.match(plugin);
    // Both channels get the same sine, filled once and reused for every block.
    for (uint32_t i = 0; i < 256; ++i) buffers.in[0][i] = buffers.in[1][i] = 0.5f * std::sin(0.05f * i);
    claptest::Events events;
    struct Counted {
      std::atomic<int>* count;
      // Only gesture begins are counted, so each drag counts once however many values it sends.
      clap_output_events_t list{this, [](const clap_output_events_t* l, const clap_event_header_t* e) {
                                  if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN) ++*static_cast<Counted*>(l->ctx)->count;
                                  return true;
                                }};
    } counted{&gestures};
    // Process runs until stop, pausing 2 ms between blocks so the editor thread gets time to act.
    while (!stop) {
      clap_process_t p = buffers.process(256, events);
      p.out_events = &counted.list;
      plugin->process(plugin, &p);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Three open, drag, close rounds; each should yield exactly one begin through process.
  for (int round = 0; round < 3; ++round) {
    open(1.0);
    dragUp(controls::kThreshold, 30);
    gui->destroy(plugin);
  }
  // This gives the audio thread time to carry the last drag's events out before it stops.
  run(0.1);
  // The thread is stopped and joined before stop_processing, so process never overlaps with it.
  stop = true;
  audio.join();
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  // Three begins, one per round: none lost and none doubled.
  EXPECT_EQ(gestures, 3) << "each drag's gesture went out through process";
}

}  // namespace

// Its parent destroyed, a parent that is no window, the X server killed: the
// host goes on and is told the editor closed.
TEST_F(ClapEditor, NoParentOrServerMishapEndsTheHost) {
  EditorUnderTest editor;
  editor.open = [&](Window into) {
    // The flag is cleared on each open, so a close reported by an earlier editor cannot count for
    // this one.
    closedByItself = false;
    if (!gui->create(plugin, CLAP_WINDOW_API_X11, false)) return false;
    clap_window_t window{CLAP_WINDOW_API_X11, {}};
    window.x11 = into;
    // Opening fails if either set_parent or show fails; show is only tried after set_parent
    // succeeds.
    return gui->set_parent(plugin, &window) && gui->show(plugin);
  };
  // closed reads the flag the host's gui closed callback sets.
  editor.closed = [&] { return closedByItself; };
  editor.close = [&] { gui->destroy(plugin); };
  survivesMishaps(editor);
}

// A host without timers: the editor draws when it is shown, and at each
// call the host makes.
TEST_F(ClapEditor, DrawsWithoutTheHostsTimer) {
  // Set before create, so the plug-in's query for timer support gets null.
  withoutTimers = true;
  ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
  clap_window_t window{CLAP_WINDOW_API_X11, {}};
  window.x11 = parent;
  ASSERT_TRUE(gui->set_parent(plugin, &window));
  ASSERT_TRUE(gui->show(plugin));
  // With no timer support no id is registered, so tick never drives this editor.
  EXPECT_EQ(timers.registered, CLAP_INVALID_ID);
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(gui->get_size(plugin, &width, &height));
  // XSync waits until the server has handled every request sent so far, so what show drew is in
  // place before inked() measures it.
  XSync(display, False);
  EXPECT_GT(inked(), 0.2);
  gui->destroy(plugin);
}
