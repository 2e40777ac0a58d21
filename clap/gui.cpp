// The editor, embedded in the host's X11 window.
#include "clap/plugin.h"

#if defined(SORVEX_EDITOR)
#include "editor/editor.h"
#include "editor/x11_view.h"
#endif

namespace clapedition {

#if defined(SORVEX_EDITOR)
// The editor, embedded in the host's X11 window, on the host's timer (about
// 30 times a second), on the main thread.
class Gui final : public editor::Gestures {
 public:
  // The editor is built with this object as its gesture receiver, so every knob move in the window
  // comes back through begin, set and end below to the plugin.
  explicit Gui(Plugin& plugin) : plugin(plugin), editor(*this) {}
  // Destroying the Gui unregisters the host timer first, so the host never calls tick on a freed
  // object.
  ~Gui() { hide(); }

  bool setParent(const clap_window_t* parent) {
    // Only an embedded X11 parent is taken, and only once: while a window exists, a second parent
    // is refused rather than replacing it.
    if (!parent || !parent->api || std::strcmp(parent->api, CLAP_WINDOW_API_X11) != 0 || window) return false;
    // The window opens at the current width and height, which setScale or setSize may already have
    // changed before the host supplied a parent.
    window = std::make_unique<editor::X11View>(editor, parent->x11, width, height);
    if (!window->ok()) {
      window.reset();
      return false;
    }
    return show();
  }
  bool show() {
    if (!window) return false;
    window->show(true);
    const clap_host_t* host = plugin.hostOf();
    const auto* timers = hostExtension<clap_host_timer_support_t>(host, CLAP_EXT_TIMER_SUPPORT);
    // 33 ms gives about 30 ticks a second; the timing flag keeps a repeated show from registering
    // a second timer, and without timer support timing stays false.
    if (timers && timers->register_timer && !timing) timing = timers->register_timer(host, 33, &timer);
    // tick may drop a window that failed, so the result is read after it.
    tick();
    return window != nullptr;
  }
  bool hide() {
    const clap_host_t* host = plugin.hostOf();
    const auto* timers = hostExtension<clap_host_timer_support_t>(host, CLAP_EXT_TIMER_SUPPORT);
    // The timer is unregistered only when registration succeeded, and timing is cleared either way
    // so timerId stops matching.
    if (timing && timers && timers->unregister_timer) timers->unregister_timer(host, timer);
    timing = false;
    if (window) window->show(false);
    return window != nullptr;
  }
  bool setScale(double factor) {
    // The test is written as a negated range so that a NaN factor is refused too. Example: factor
    // 1.5 gives width = lround(kWidth * 1.5).
    if (!(factor >= 0.5 && factor <= 4.0)) return false;
    scale = factor;
    width = pixels(editor::Editor::kWidth);
    height = pixels(editor::Editor::kHeight);
    drawWithoutTimer();
    return true;
  }
  void size(uint32_t* w, uint32_t* h) {
    *w = static_cast<uint32_t>(width);
    *h = static_cast<uint32_t>(height);
    drawWithoutTimer();
  }
  bool setSize(uint32_t w, uint32_t h) {
    const editor::Editor::Size fitted = editor::Editor::fit(w, h);
    // A size is accepted only when fit leaves it unchanged, so a host that passes its proposal
    // through adjust_size first always succeeds.
    if (fitted.width != static_cast<int>(w) || fitted.height != static_cast<int>(h)) return false;
    width = fitted.width;
    height = fitted.height;
    if (window) window->resize(width, height);
    drawWithoutTimer();
    return true;
  }
  // A window whose parent or connection went away is let go of, and the
  // host told that the editor closed.
  void tick() {
    // Each control's current value is pulled from the plugin, so the editor follows automation and
    // host changes as well as its own gestures.
    editor.follow([this](Id id) { return plugin.controlValue(id); });
    if (window) window->idle();
    // hide runs before reset so the timer is unregistered while timing is still true; the host
    // then hears the editor closed.
    if (window && !window->ok()) {
      hide();
      window.reset();
      const clap_host_t* host = plugin.hostOf();
      if (const auto* gui = hostExtension<clap_host_gui_t>(host, CLAP_EXT_GUI); gui && gui->closed)
        gui->closed(host, true);
    }
  }
  // A host without timers calls nothing regularly: the editor draws
  // whenever the host calls it.
  void drawWithoutTimer() {
    if (!timing) tick();
  }
  // The host's timer callback is matched against this, so after hide no timer id reaches tick.
  clap_id timerId() const { return timing ? timer : CLAP_INVALID_ID; }

  void begin(Id id) override { plugin.fromEditor(CLAP_EVENT_PARAM_GESTURE_BEGIN, id, 0.0); }
  void set(Id id, double value) override { plugin.fromEditor(CLAP_EVENT_PARAM_VALUE, id, value); }
  void end(Id id) override { plugin.fromEditor(CLAP_EVENT_PARAM_GESTURE_END, id, 0.0); }

 private:
  int pixels(int size) const { return static_cast<int>(std::lround(size * scale)); }

  Plugin& plugin;
  editor::Editor editor;
  std::unique_ptr<editor::X11View> window;
  double scale = 1.0;
  int width = editor::Editor::kWidth, height = editor::Editor::kHeight;
  clap_id timer = CLAP_INVALID_ID;
  bool timing = false;
};

Gui* guiOf(const clap_plugin_t* p);

// Entries follow the field order of clap_plugin_gui_t, from is_api_supported through hide; only an
// embedded X11 window is offered.
const clap_plugin_gui_t kGui = {
    [](const clap_plugin_t*, const char* api, bool floating) {
      return api && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && !floating;
    },
    [](const clap_plugin_t*, const char** api, bool* floating) {
      if (!api || !floating) return false;
      *api = CLAP_WINDOW_API_X11;
      *floating = false;
      return true;
    },
    [](const clap_plugin_t* p, const char* api, bool floating) {
      // create fails for any other API or a floating window; otherwise openEditor makes the Gui or
      // keeps the one that exists.
      return api && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && !floating && Plugin::self(p)->openEditor();
    },
    [](const clap_plugin_t* p) { Plugin::self(p)->closeEditor(); },
    [](const clap_plugin_t* p, double scale) { return guiOf(p) && guiOf(p)->setScale(scale); },
    [](const clap_plugin_t* p, uint32_t* width, uint32_t* height) {
      if (!guiOf(p) || !width || !height) return false;
      guiOf(p)->size(width, height);
      return true;
    },
    [](const clap_plugin_t*) { return true; },
    [](const clap_plugin_t*, clap_gui_resize_hints_t* hints) {
      if (!hints) return false;
      *hints = {true, true, true, editor::Editor::kWidth, editor::Editor::kHeight};
      return true;
    },
    [](const clap_plugin_t*, uint32_t* width, uint32_t* height) {
      if (!width || !height) return false;
      // The same fit as setSize is used, so a size returned here is always accepted by set_size.
      const editor::Editor::Size fitted = editor::Editor::fit(*width, *height);
      *width = static_cast<uint32_t>(fitted.width);
      *height = static_cast<uint32_t>(fitted.height);
      return true;
    },
    [](const clap_plugin_t* p, uint32_t width, uint32_t height) { return guiOf(p) && guiOf(p)->setSize(width, height); },
    [](const clap_plugin_t* p, const clap_window_t* window) { return guiOf(p) && guiOf(p)->setParent(window); },
    [](const clap_plugin_t*, const clap_window_t*) { return false; },
    [](const clap_plugin_t*, const char*) {},
    [](const clap_plugin_t* p) { return guiOf(p) && guiOf(p)->show(); },
    [](const clap_plugin_t* p) { return guiOf(p) && guiOf(p)->hide(); },
};

const clap_plugin_timer_support_t kTimers = {[](const clap_plugin_t* p, clap_id id) {
  // Ticks from other timer ids, or arriving after the editor closed, are ignored.
  if (guiOf(p) && guiOf(p)->timerId() == id) guiOf(p)->tick();
}};

bool Plugin::openEditor() {
  if (!gui) gui.reset(new Gui(*this));
  return true;
}
// Resetting deletes through GuiDeleter, running ~Gui, which unregisters the timer and hides the
// window.
void Plugin::closeEditor() { gui.reset(); }
void Plugin::GuiDeleter::operator()(Gui* editor) const { delete editor; }
Gui* guiOf(const clap_plugin_t* p) { return Plugin::self(p)->editorOf(); }
#endif


}  // namespace clapedition
