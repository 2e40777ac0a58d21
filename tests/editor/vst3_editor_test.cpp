// The VST3 edition's editor as a host opens it: the controller's "editor"
// view, attached to an X11 window (X11EmbedWindowID), with a frame whose run
// loop drives it; a drag on a knob reaches the host's component handler as
// one edit: begin, performs, end, with the controller's value following.
#include "tests/editor/x11_fixture.h"
//
#include <travesty/view.h>

#include <utility>
#include <vector>

#include "engine/controls/controls.h"
#include "tests/vst3/vst3_host.h"

namespace {

using vst3test::one;
using vst3test::queryNone;

// A component handler that records the edits.
struct Edits {
  struct Vtable {
    v3_funknown unknown;
    v3_component_handler handler;
  };
  // `pointer` is the first member, so its address is the object's address; `owner` depends on that
  // when it casts `self` straight back to Edits*.
  const Vtable* pointer = &kVtable;
  // Every begin, perform and end, in the order they arrive, tagged with the parameter's id.
  // `performed` holds only the perform values, in the same order, so the two lists line up by
  // position.
  std::vector<std::pair<char, v3_param_id>> calls;  // 'b', 'p', 'e'
  std::vector<double> performed;
  v3_component_handler** interface() {
    return reinterpret_cast<v3_component_handler**>(const_cast<void*>(static_cast<const void*>(&pointer)));
  }
  static Edits* owner(void* self) { return reinterpret_cast<Edits*>(self); }
  static const Vtable kVtable;
};
// The entries fill v3_component_handler in its declared order: begin, perform, end. The fourth
// takes an int32, does nothing and returns V3_OK.
const Edits::Vtable Edits::kVtable = {
    {queryNone, one, one},
    {[](void* self, v3_param_id id) -> v3_result { return owner(self)->calls.push_back({'b', id}), V3_OK; },
     [](void* self, v3_param_id id, double value) -> v3_result {
       owner(self)->calls.push_back({'p', id});
       owner(self)->performed.push_back(value);
       return V3_OK;
     },
     [](void* self, v3_param_id id) -> v3_result { return owner(self)->calls.push_back({'e', id}), V3_OK; },
     [](void*, int32_t) -> v3_result { return V3_OK; }},
};

// A frame whose run loop keeps the view's timer and descriptor handler.
struct Frame {
  // The frame exposes two interfaces, each with its own vtable. Each `...Pointer` member below is
  // one interface object.
  struct FrameVtable {
    v3_funknown unknown;
    v3_plugin_frame frame;
  };
  struct LoopVtable {
    v3_funknown unknown;
    v3_run_loop loop;
  };
  // `framePointer` sits at offset zero so `ofFrame` can cast `self` directly. The run loop is
  // handed out as the address of `loopPointer`, and `ofLoop` subtracts that offset to get back to
  // the Frame.
  const FrameVtable* framePointer = &kFrame;
  const LoopVtable* loopPointer = &kLoop;
  // What the view registered on the run loop: null, or -1 for the descriptor, while nothing is
  // registered. The tests read these to see whether the view has let go of the loop.
  v3_timer_handler** timer = nullptr;
  v3_event_handler** events = nullptr;
  int descriptor = -1;
  bool withoutLoop = false;  // a frame that offers no run loop
  // The last rectangle passed to `resize_view`. It is recorded and never applied.
  v3_view_rect asked{};
  v3_plugin_frame** interface() {
    return reinterpret_cast<v3_plugin_frame**>(const_cast<void*>(static_cast<const void*>(&framePointer)));
  }
  static Frame* ofFrame(void* self) { return reinterpret_cast<Frame*>(self); }
  static Frame* ofLoop(void* self) { return reinterpret_cast<Frame*>(static_cast<char*>(self) - offsetof(Frame, loopPointer)); }
  static const FrameVtable kFrame;
  static const LoopVtable kLoop;
};
const Frame::FrameVtable Frame::kFrame = {
    {[](void* self, const v3_tuid iid, void** object) -> v3_result {
       // Only the run-loop iid gets an answer, and only when `withoutLoop` is false. Every other
       // iid, including the frame's own, goes to `queryNone`.
       if (!v3_tuid_match(iid, v3_run_loop_iid) || ofFrame(self)->withoutLoop) return queryNone(self, iid, object);
       *object = const_cast<void*>(static_cast<const void*>(&ofFrame(self)->loopPointer));
       return V3_OK;
     },
     one, one},
    {[](void* self, v3_plugin_view**, v3_view_rect* rect) -> v3_result {
      ofFrame(self)->asked = *rect;
      return V3_OK;
    }},
};
// In order: register an event handler with its descriptor, unregister it, register a timer (its
// period is ignored), and unregister it.
const Frame::LoopVtable Frame::kLoop = {
    {queryNone, one, one},
    {[](void* self, v3_event_handler** handler, int fd) -> v3_result {
       ofLoop(self)->events = handler;
       ofLoop(self)->descriptor = fd;
       return V3_OK;
     },
     [](void* self, v3_event_handler**) -> v3_result { return ofLoop(self)->events = nullptr, V3_OK; },
     [](void* self, v3_timer_handler** handler, uint64_t) -> v3_result { return ofLoop(self)->timer = handler, V3_OK; },
     [](void* self, v3_timer_handler**) -> v3_result { return ofLoop(self)->timer = nullptr, V3_OK; }},
};

class Vst3Editor : public editortest::X11Fixture {
 protected:
  void SetUp() override {
    X11Fixture::SetUp();
    // The base class skips the test when no X server is present, but GTEST_SKIP returns only from
    // the base SetUp, so this check is needed.
    if (IsSkipped()) return;
    ASSERT_NE(module.factory, nullptr) << module.error;
    instance = std::make_unique<vst3test::Instance>(module);
    ASSERT_NE(instance->controller, nullptr);
    // The handler is set before the view is created, so every gesture from the view reaches
    // `edits`.
    instance->ctrl()->set_component_handler(instance->controller, edits.interface());
    view = instance->ctrl()->create_view(instance->controller, "editor");
    ASSERT_NE(view, nullptr);
    // Only the name "editor" gives a view.
    EXPECT_EQ(instance->ctrl()->create_view(instance->controller, "something else"), nullptr);
    // This is the host loop's body: each `run` call fires the view's timer if one is registered,
    // and does nothing otherwise.
    tick = [this] {
      if (frame.timer) v3_cpp_obj(frame.timer)->on_timer(frame.timer);
    };
  }
  // `removed` must come before the timer check and the unref. The instance is reset before the
  // base TearDown, so the plugin is gone before the parent window and the display.
  void TearDown() override {
    if (view) {
      v3_cpp_obj(view)->removed(view);
      EXPECT_EQ(frame.timer, nullptr) << "the timer goes with the window";
      v3_cpp_obj_unref(view);
    }
    instance.reset();
    X11Fixture::TearDown();
  }

  vst3test::Module module{SORVEX_VST3_BINARY};
  std::unique_ptr<vst3test::Instance> instance;
  Edits edits;
  Frame frame;
  v3_plugin_view** view = nullptr;
};

TEST_F(Vst3Editor, AttachesToAnX11WindowOnTheHostsRunLoop) {
  EXPECT_EQ(v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_X11), V3_TRUE);
  EXPECT_EQ(v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_HWND), V3_FALSE);
  v3_view_rect rect{};
  ASSERT_EQ(v3_cpp_obj(view)->get_size(view, &rect), V3_OK);
  EXPECT_EQ(rect.right - rect.left, editor::Editor::kWidth);
  EXPECT_EQ(rect.bottom - rect.top, editor::Editor::kHeight);
  ASSERT_EQ(v3_cpp_obj(view)->set_frame(view, frame.interface()), V3_OK);
  // The X11 parent is passed as its window id cast to a pointer.
  ASSERT_EQ(v3_cpp_obj(view)->attached(view, reinterpret_cast<void*>(parent), V3_VIEW_PLATFORM_TYPE_X11), V3_OK);
  EXPECT_NE(frame.timer, nullptr);
  EXPECT_NE(frame.events, nullptr);
  EXPECT_GE(frame.descriptor, 0);
  // 0.2 s gives about twelve ticks to draw. `inked() > 0.2` means more than a fifth of the sampled
  // pixels differ from the background.
  run(0.2);
  EXPECT_GT(inked(), 0.2);
  screenshot("vst3-editor");

  // A 60-pixel drag is twelve 5-pixel moves between the press and the release.
  dragUp(controls::kThreshold, 60);
  ASSERT_GE(edits.calls.size(), 3u);
  EXPECT_EQ(edits.calls.front(), std::make_pair('b', v3_param_id{controls::kThreshold}));
  EXPECT_EQ(edits.calls.back(), std::make_pair('e', v3_param_id{controls::kThreshold}));
  // Everything between the first and last call is a perform, so the whole drag reaches the host as
  // a single edit.
  for (size_t i = 1; i + 1 < edits.calls.size(); ++i) EXPECT_EQ(edits.calls[i].first, 'p');
  ASSERT_FALSE(edits.performed.empty());
  EXPECT_DOUBLE_EQ(instance->ctrl()->get_parameter_normalised(instance->controller, controls::kThreshold),
                   edits.performed.back());
  // Dragging up must raise the plain threshold above -18.4.
  EXPECT_GT(instance->ctrl()->normalised_parameter_to_plain(instance->controller, controls::kThreshold,
                                                            edits.performed.back()),
            -18.4);
}

TEST_F(Vst3Editor, ScalesWithTheHostsFactorAndShowsItsChanges) {
  v3_plugin_view_content_scale** scale = nullptr;
  ASSERT_EQ(v3_cpp_obj_query_interface(view, v3_plugin_view_content_scale_iid, &scale), V3_OK);
  ASSERT_EQ(v3_cpp_obj(view)->set_frame(view, frame.interface()), V3_OK);
  // The frame is set before scaling so that the view can ask it for the new size. The cast reaches
  // the scale method through the interface's C++ layout.
  ASSERT_EQ(reinterpret_cast<v3_plugin_view_content_scale_cpp*>(*scale)->scale.set_content_scale_factor(scale, 2.0f), V3_OK);
  EXPECT_EQ(frame.asked.right - frame.asked.left, 2 * editor::Editor::kWidth) << "the frame is asked for the new size";
  v3_cpp_obj_unref(scale);
  ASSERT_EQ(v3_cpp_obj(view)->attached(view, reinterpret_cast<void*>(parent), V3_VIEW_PLATFORM_TYPE_X11), V3_OK);
  // The host's change (automation, a preset) shows at the next frame.
  const double loud = instance->ctrl()->plain_parameter_to_normalised(instance->controller, controls::kThreshold, -40.0);
  instance->ctrl()->set_parameter_normalised(instance->controller, controls::kThreshold, loud);
  run(0.2);
  EXPECT_GT(inked(), 0.2);
  screenshot("vst3-editor-2x-threshold-40");
  EXPECT_TRUE(edits.calls.empty()) << "a host's change is not the user's edit";

  // The host's resizing: a proposed size made the layout's, then taken.
  EXPECT_EQ(v3_cpp_obj(view)->can_resize(view), V3_TRUE);
  // `check_size_constraint` rewrites the rectangle in place: a proposed 1000×1000 comes back 1000
  // wide and 588 high.
  v3_view_rect rect{10, 10, 1010, 1010};
  ASSERT_EQ(v3_cpp_obj(view)->check_size_constraint(view, &rect), V3_OK);
  EXPECT_EQ(rect.right - rect.left, 1000);
  EXPECT_EQ(rect.bottom - rect.top, 588);
  ASSERT_EQ(v3_cpp_obj(view)->on_size(view, &rect), V3_OK);
  run(0.2);
  EXPECT_EQ(editorSize(), std::make_pair(1000, 588));
  ASSERT_EQ(v3_cpp_obj(view)->get_size(view, &rect), V3_OK);
  EXPECT_EQ(rect.right - rect.left, 1000);
  // A frame far larger than the editor draws: it stays at its largest.
  rect = {0, 0, 100000, 100000};
  ASSERT_EQ(v3_cpp_obj(view)->on_size(view, &rect), V3_OK);
  run(0.2);
  EXPECT_EQ(editorSize(), std::make_pair(4 * editor::Editor::kWidth, 4 * editor::Editor::kHeight));
}

// Its parent destroyed, a parent that is no window, the X server killed: the
// host goes on, and the view lets go of the host's run loop.
TEST_F(Vst3Editor, NoParentOrServerMishapEndsTheHost) {
  // Each mishap case creates a fresh view in `open`. `close` is also called after a refused open,
  // so `other` exists by then because it is created before `attached`.
  v3_plugin_view** other = nullptr;
  EditorUnderTest editor;
  editor.open = [&](Window into) {
    other = instance->ctrl()->create_view(instance->controller, "editor");
    v3_cpp_obj(other)->set_frame(other, frame.interface());
    return v3_cpp_obj(other)->attached(other, reinterpret_cast<void*>(into), V3_VIEW_PLATFORM_TYPE_X11) == V3_OK;
  };
  // The view counts as closed once it has unregistered both its timer and its event handler.
  editor.closed = [&] { return frame.timer == nullptr && frame.events == nullptr; };
  editor.close = [&] {
    v3_cpp_obj(other)->removed(other);
    v3_cpp_obj_unref(other);
  };
  survivesMishaps(editor);
}

// A frame without a run loop: the editor draws when it is attached, and at
// each call the host makes.
TEST_F(Vst3Editor, DrawsWithoutARunLoop) {
  // With this set, the query for a run loop fails, so no timer can be registered.
  frame.withoutLoop = true;
  ASSERT_EQ(v3_cpp_obj(view)->set_frame(view, frame.interface()), V3_OK);
  ASSERT_EQ(v3_cpp_obj(view)->attached(view, reinterpret_cast<void*>(parent), V3_VIEW_PLATFORM_TYPE_X11), V3_OK);
  EXPECT_EQ(frame.timer, nullptr);
  v3_view_rect rect{};
  // `get_size` counts as one of the host's calls. XSync waits for the drawing to reach the server
  // before `inked` reads the window back.
  ASSERT_EQ(v3_cpp_obj(view)->get_size(view, &rect), V3_OK);
  XSync(display, False);
  EXPECT_GT(inked(), 0.2);
}

}  // namespace
