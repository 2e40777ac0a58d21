/*
 * Shows the editor as a VST3 plug-in view on X11 and hands its control gestures to the plug-in as
 * begin, edit and end calls. createView fills four host-facing slots, and each points to a
 * constant function table (kView, kViewScale, kViewTimer, kViewEvents) whose functions find their
 * way back to the View through the slot offsets and the owner field. After attached opens the
 * window, listen registers a timer with the frame's run loop and, when the window has one, a
 * descriptor handler. Both call tick, which pulls the controls' values into the editor and pumps
 * the window. Without a run loop, tick runs from the host's own size and frame calls.
 */
#include "vst3/plugin.h"

#if defined(SORVEX_EDITOR)
#include "editor/editor.h"
#include "editor/x11_view.h"
#endif

namespace vst3edition {

#if defined(SORVEX_EDITOR)
// The editor as a VST3 view: X11 (an embedded window) on Linux, driven by the
// host's run loop: a timer about 30 times a second and the X connection's
// descriptor. It holds the plug-in while it lives.
class View final : public editor::Gestures {
 public:
  // Takes a reference on the plug-in, released in the destructor. It also loads the current
  // control values before any window exists.
  explicit View(Plugin* plugin) : plugin(plugin), editor(*this) {
    plugin->ref();
    refresh();
  }

  // Its interfaces: the view, content scaling, and the run loop's handlers.
  struct Interfaces {
    const v3_plugin_view_cpp* view;
    const v3_plugin_view_content_scale_cpp* scale;
    const v3_timer_handler_cpp* timer;
    const v3_event_handler_cpp* events;
    // The host receives only the addresses of the slots above. owner lets viewOf recover the View
    // from any one of them.
    View* owner;
  };
  Interfaces interfaces;

  // FUnknown and the plug-in view share the view slot. A match adds a reference the caller must
  // release, and no match leaves *object null.
  v3_result query(const v3_tuid iid, void** object) {
    if (!object) return V3_INVALID_ARG;
    *object = nullptr;
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_view_iid))
      *object = &interfaces.view;
    else if (v3_tuid_match(iid, v3_plugin_view_content_scale_iid))
      *object = &interfaces.scale;
    else if (v3_tuid_match(iid, v3_timer_handler_iid))
      *object = &interfaces.timer;
    else if (v3_tuid_match(iid, v3_event_handler_iid))
      *object = &interfaces.events;
    else
      return V3_NO_INTERFACE;
    ref();
    return V3_OK;
  }
  uint32_t ref() { return ++references; }
  // When the count reaches zero, the view deletes itself. The destructor detaches the window and
  // drops the plug-in reference.
  uint32_t unref() {
    const uint32_t left = --references;
    if (left == 0) delete this;
    return left;
  }

  static v3_result supported(const char* type) {
    return type && std::strcmp(type, V3_VIEW_PLATFORM_TYPE_X11) == 0 ? V3_TRUE : V3_FALSE;
  }
  v3_result attached(void* parent, const char* type) {
    // A second attach while a window exists is refused, as are a null parent or a non-X11 type.
    if (supported(type) != V3_TRUE || !parent || window) return V3_FALSE;
    window = std::make_unique<editor::X11View>(editor, reinterpret_cast<uintptr_t>(parent), pixels(editor::Editor::kWidth),
                                               pixels(editor::Editor::kHeight));
    // A window that failed to open is discarded, so a later attach can try again.
    if (!window->ok()) {
      window.reset();
      return V3_FALSE;
    }
    listen(true);
    drawWithoutLoop();
    return V3_OK;
  }
  v3_result removed() {
    listen(false);
    window.reset();
    return V3_OK;
  }
  v3_result size(v3_view_rect* rect) {
    if (!rect) return V3_INVALID_ARG;
    *rect = {0, 0, width, height};
    drawWithoutLoop();
    return V3_OK;
  }
  // The host's size, at most what the editor draws (the constraint's
  // largest): a larger frame shows the editor in its corner.
  v3_result resized(v3_view_rect* rect) {
    // Empty or inverted rectangles are rejected. For {10, 20, 510, 420}, width 500 and height 400
    // are each capped at the largest size.
    if (!rect || rect->right - rect->left <= 0 || rect->bottom - rect->top <= 0) return V3_INVALID_ARG;
    const editor::Editor::Size largest = editor::Editor::kLargestSize;
    width = std::min(rect->right - rect->left, largest.width);
    height = std::min(rect->bottom - rect->top, largest.height);
    if (window) window->resize(width, height);
    drawWithoutLoop();
    return V3_OK;
  }
  // A size the host proposes, made one the editor offers.
  static v3_result constrain(v3_view_rect* rect) {
    if (!rect) return V3_INVALID_ARG;
    // Only right and bottom move, so the host's top-left corner is kept.
    const editor::Editor::Size fitted = editor::Editor::fit(rect->right - rect->left, rect->bottom - rect->top);
    rect->right = rect->left + fitted.width;
    rect->bottom = rect->top + fitted.height;
    return V3_OK;
  }
  v3_result setFrame(v3_plugin_frame** newFrame) {
    // The handlers leave the old frame's run loop before the frame changes, then register with the
    // new one.
    if (window) listen(false);
    frame = newFrame;
    if (window) listen(true);
    drawWithoutLoop();
    return V3_OK;
  }
  v3_result setScale(float factor) {
    // The negated range test also rejects NaN, which fails both comparisons.
    if (!(factor >= 0.5f && factor <= 4.0f)) return V3_INVALID_ARG;
    scale = factor;
    // A scale change discards any host resize and returns to the default size times the factor.
    width = pixels(editor::Editor::kWidth);
    height = pixels(editor::Editor::kHeight);
    if (frame) {
      v3_view_rect rect{0, 0, width, height};
      auto* self = pointerTo<v3_plugin_view>(&interfaces.view);
      v3_cpp_obj(frame)->resize_view(frame, self, &rect);
    }
    return V3_OK;
  }
  // The host's loop: the values and meters in, the window's events handled.
  // A window whose parent or connection went away is let go of quietly.
  void tick() {
    refresh();
    if (window) window->idle();
    // This check runs after idle, so a connection lost during event handling is dropped in the
    // same tick.
    if (window && !window->ok()) {
      listen(false);
      window.reset();
    }
  }
  // A frame without a run loop calls nothing regularly: the editor draws
  // whenever the host calls it.
  void drawWithoutLoop() {
    if (!loop) tick();
  }

  // The editor's gestures map one-to-one onto the plug-in's edit calls.
  void begin(Id id) override { plugin->beginEdit(id); }
  void set(Id id, double value) override { plugin->edit(id, value); }
  void end(Id id) override { plugin->endEdit(id); }

 private:
  // Private, so only unref can delete a View. removed unregisters from the loop before the plug-in
  // reference is dropped.
  ~View() {
    removed();
    plugin->unref();
  }
  // At scale 1.5, size 400 becomes 600. lround rounds halves away from zero.
  int32_t pixels(int size) const { return static_cast<int32_t>(std::lround(size * scale)); }
  void refresh() {
    editor.follow([this](Id id) { return plugin->controlValue(id); });
  }
  // Registers with the frame's run loop, or lets go of it.
  void listen(bool on) {
    // Unregisters both handlers and releases the run-loop reference that query_interface added.
    if (!on) {
      if (loop) {
        v3_cpp_obj(loop)->unregister_timer(loop, pointerTo<v3_timer_handler>(&interfaces.timer));
        v3_cpp_obj(loop)->unregister_event_handler(loop, pointerTo<v3_event_handler>(&interfaces.events));
        v3_cpp_obj_unref(loop);
        loop = nullptr;
      }
      return;
    }
    // There is nothing to register without a frame, and doing it twice would register the handlers
    // twice.
    if (!frame || loop) return;
    v3_run_loop** found = nullptr;
    if (v3_cpp_obj_query_interface(frame, v3_run_loop_iid, &found) != V3_OK || !found) return;
    loop = found;
    // The timer fires every 33 milliseconds.
    v3_cpp_obj(loop)->register_timer(loop, pointerTo<v3_timer_handler>(&interfaces.timer), 33);
    // Only the timer is registered when the window has no valid descriptor.
    if (window && window->descriptor() >= 0)
      v3_cpp_obj(loop)->register_event_handler(loop, pointerTo<v3_event_handler>(&interfaces.events),
                                               window->descriptor());
  }

  // Starts at 1 for the pointer that createView returns.
  std::atomic<uint32_t> references{1};
  Plugin* plugin;
  editor::Editor editor;
  std::unique_ptr<editor::X11View> window;
  v3_plugin_frame** frame = nullptr;
  v3_run_loop** loop = nullptr;
  double scale = 1.0;
  int32_t width = editor::Editor::kWidth, height = editor::Editor::kHeight;
};

// Subtracts the slot's offset from the pointer the host passed to reach the Interfaces start, then
// reads owner. For the timer slot with 8-byte pointers, that is self minus 16.
template <size_t kOffset>
View* viewOf(void* self) {
  return reinterpret_cast<View::Interfaces*>(static_cast<char*>(self) - kOffset)->owner;
}
#define SORVEX_VIEW(member) viewOf<offsetof(View::Interfaces, member)>(self)

// The entries follow v3_plugin_view_cpp's order. Wheel and key input are declined, focus is
// accepted and resizing is allowed.
const v3_plugin_view_cpp kView = {
    {[](void* self, const v3_tuid iid, void** object) { return SORVEX_VIEW(view)->query(iid, object); },
     [](void* self) { return SORVEX_VIEW(view)->ref(); },
     [](void* self) { return SORVEX_VIEW(view)->unref(); }},
    {[](void*, const char* type) { return View::supported(type); },
     [](void* self, void* parent, const char* type) { return SORVEX_VIEW(view)->attached(parent, type); },
     [](void* self) { return SORVEX_VIEW(view)->removed(); },
     [](void*, float) -> v3_result { return V3_FALSE; },
     [](void*, int16_t, int16_t, int16_t) -> v3_result { return V3_FALSE; },
     [](void*, int16_t, int16_t, int16_t) -> v3_result { return V3_FALSE; },
     [](void* self, v3_view_rect* rect) { return SORVEX_VIEW(view)->size(rect); },
     [](void* self, v3_view_rect* rect) { return SORVEX_VIEW(view)->resized(rect); },
     [](void*, v3_bool) -> v3_result { return V3_OK; },
     [](void* self, v3_plugin_frame** frame) { return SORVEX_VIEW(view)->setFrame(frame); },
     [](void*) -> v3_result { return V3_TRUE; },
     [](void*, v3_view_rect* rect) { return View::constrain(rect); }},
};
const v3_plugin_view_content_scale_cpp kViewScale = {
    {[](void* self, const v3_tuid iid, void** object) { return SORVEX_VIEW(scale)->query(iid, object); },
     [](void* self) { return SORVEX_VIEW(scale)->ref(); },
     [](void* self) { return SORVEX_VIEW(scale)->unref(); }},
    {[](void* self, float factor) { return SORVEX_VIEW(scale)->setScale(factor); }},
};
// Timer ticks and descriptor events both run the same tick. The descriptor's value is ignored.
const v3_timer_handler_cpp kViewTimer = {
    {[](void* self, const v3_tuid iid, void** object) { return SORVEX_VIEW(timer)->query(iid, object); },
     [](void* self) { return SORVEX_VIEW(timer)->ref(); },
     [](void* self) { return SORVEX_VIEW(timer)->unref(); }},
    {[](void* self) { SORVEX_VIEW(timer)->tick(); }},
};
const v3_event_handler_cpp kViewEvents = {
    {[](void* self, const v3_tuid iid, void** object) { return SORVEX_VIEW(events)->query(iid, object); },
     [](void* self) { return SORVEX_VIEW(events)->ref(); },
     [](void* self) { return SORVEX_VIEW(events)->unref(); }},
    {[](void* self, int) { SORVEX_VIEW(events)->tick(); }},
};
#undef SORVEX_VIEW

// Only the name "editor" yields a view, and a failed allocation returns null. The slots are filled
// after construction, before the host sees the view.
v3_plugin_view** Plugin::createView(const char* name) {
  if (!name || std::strcmp(name, "editor") != 0) return nullptr;
  View* view = new (std::nothrow) View(this);
  if (!view) return nullptr;
  view->interfaces = {&kView, &kViewScale, &kViewTimer, &kViewEvents, view};
  // The returned view slot carries the initial reference.
  return pointerTo<v3_plugin_view>(&view->interfaces.view);
}
#else
// Builds without the editor offer no view.
v3_plugin_view** Plugin::createView(const char*) { return nullptr; }
#endif

}  // namespace vst3edition
