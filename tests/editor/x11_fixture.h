// What the editors' tests share: an X connection (on Xvfb), a parent window
// as a host's, a person's mouse through XTest at points of the editor's
// window, screenshots of it, and the editor's own layout to find its boxes.
#pragma once

#include <gtest/gtest.h>  // before X11's headers, whose macros would change its names
//
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "editor/editor.h"

// The display's flags, after the standard headers: it defines min and max.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace editortest {

// An X server of a test's own (Xvfb), to be killed under an open editor,
// with a host's connection to it and a parent window there. The host's
// connection survives the loss, as a host that handles it would.
class PrivateServer {
 public:
  bool start() {
    for (int number = 150; number < 250 && name.empty(); ++number)
      if (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) != 0 &&
          access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) != 0)
        name = ":" + std::to_string(number);
    pid = fork();
    if (pid == 0) {
      execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && !host; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      host = XOpenDisplay(name.c_str());
    }
    if (!host) return false;
    // The host handles the loss of its own connection and goes on.
    previousIoError = XSetIOErrorHandler([](Display*) { return 0; });
    XSetIOErrorExitHandler(host, [](Display*, void*) {}, nullptr);
    parent = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 900, 600, 0, 0, 0);
    XMapWindow(host, parent);
    XSync(host, False);
    return true;
  }
  // The editor made while this lasts connects to this server.
  struct Connecting {
    explicit Connecting(const std::string& name) : saved(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") {
      setenv("DISPLAY", name.c_str(), 1);
    }
    ~Connecting() { setenv("DISPLAY", saved.c_str(), 1); }
    std::string saved;
  };
  void kill() {
    if (pid > 0) ::kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~PrivateServer() {
    kill();
    if (host) {
      // Its server is gone: closing only frees it (Xlib's own path through
      // its I/O error leaves the display's lock unbalanced).
      host->flags |= XlibDisplayIOError;
      XCloseDisplay(host);
      XSetIOErrorHandler(previousIoError);
    }
  }
  XIOErrorHandler previousIoError = nullptr;

  std::string name;
  pid_t pid = -1;
  Display* host = nullptr;
  Window parent = 0;
};

class X11Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    if (!display) GTEST_SKIP() << "no X server (run under Xvfb)";
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1800, 1100, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
  }
  void TearDown() override {
    if (display) {
      XDestroyWindow(display, parent);
      XCloseDisplay(display);
    }
  }

  // The host's loop: `tick` about 60 times a second for `seconds`.
  void run(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
      if (tick) tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    } while (std::chrono::steady_clock::now() < until);
  }

  // The editor's window: the parent's one child.
  Window editorWindow() const {
    Window root, parentOf, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, parent, &root, &parentOf, &children, &count);
    const Window found = count > 0 ? children[0] : 0;
    if (children) XFree(children);
    return found;
  }

  // The editor's window's size now, width and height.
  std::pair<int, int> editorSize() const {
    XWindowAttributes a{};
    XGetWindowAttributes(display, editorWindow(), &a);
    return {a.width, a.height};
  }

  // The mouse at a point of the editor's window at scale `scale`.
  void moveTo(double x, double y, double scale = 1.0) {
    Window child;
    int rootX, rootY;
    XTranslateCoordinates(display, editorWindow(), DefaultRootWindow(display), static_cast<int>(x * scale),
                          static_cast<int>(y * scale), &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XFlush(display);
    run(0.04);
  }
  void button(unsigned number, bool down) {
    XTestFakeButtonEvent(display, number, down, CurrentTime);
    XFlush(display);
    run(0.04);
  }
  void click(const editor::Editor::Box& box, double scale = 1.0) {
    moveTo(box.centreX(), box.centreY(), scale);
    button(1, true);
    button(1, false);
    settle();
  }
  // Time for the last events to reach the editor on a busy machine.
  void settle() { run(0.3); }
  // A key pressed and let go, with shift if `shifted`.
  void key(KeySym symbol, bool shifted = false) {
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L), code = XKeysymToKeycode(display, symbol);
    if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XFlush(display);
    run(0.05);
  }
  // Text typed on a US keyboard: digits, letters, '-', '.', ':' and space.
  void type(const std::string& text) {
    for (char c : text) {
      if (c == ':') key(XK_colon, true);
      else if (c == '-') key(XK_minus);
      else if (c == '.') key(XK_period);
      else if (c == ' ') key(XK_space);
      else key(static_cast<KeySym>(c));
    }
  }
  // A drag up the knob of `id` by `pixels`.
  void dragUp(controls::Id id, double pixels, double scale = 1.0) {
    const editor::Editor::Box knob = layout.boxOf(id);
    moveTo(knob.centreX(), knob.top + 44.0, scale);
    button(1, true);
    for (double dy = 5; dy <= pixels; dy += 5) moveTo(knob.centreX(), knob.top + 44.0 - dy, scale);
    button(1, false);
    settle();
  }

  // The share of the window's pixels that are not the background.
  double inked() {
    XWindowAttributes a;
    XGetWindowAttributes(display, editorWindow(), &a);
    XImage* image = XGetImage(display, editorWindow(), 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) return 0.0;
    const unsigned long background = XGetPixel(image, 2, a.height - 2);
    size_t count = 0;
    for (int y = 0; y < a.height; y += 2)
      for (int x = 0; x < a.width; x += 2) count += XGetPixel(image, x, y) != background;
    XDestroyImage(image);
    return static_cast<double>(count) / ((a.width / 2) * (a.height / 2));
  }

  // The window as a PNG in SORVEX_SCREENSHOTS, when set.
  void screenshot(const std::string& name) {
    const char* folder = std::getenv("SORVEX_SCREENSHOTS");
    if (!folder) return;
    XWindowAttributes a;
    XGetWindowAttributes(display, editorWindow(), &a);
    XImage* image = XGetImage(display, editorWindow(), 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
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

  // What a host may let happen to an open editor: its parent destroyed
  // (with a tick of the host's loop before or not), a parent that is no
  // window, the X server killed. None of it may end the host, and the
  // editor reports itself closed. `open` opens an editor in a window (false:
  // refused), `closed` says whether it reported itself closed, `close`
  // closes it as the host does.
  struct EditorUnderTest {
    std::function<bool(Window)> open;
    std::function<bool()> closed;
    std::function<void()> close;
  };
  void survivesMishaps(const EditorUnderTest& editor) {
    for (bool tickBefore : {true, false}) {
      SCOPED_TRACE(tickBefore ? "parent destroyed after a tick" : "parent destroyed at once");
      const Window host = XCreateSimpleWindow(display, parent, 0, 0, 900, 600, 0, 0, 0);
      XMapWindow(display, host);
      XSync(display, False);
      ASSERT_TRUE(editor.open(host));
      if (tickBefore) run(0.1);
      XDestroyWindow(display, host);
      XSync(display, False);
      run(0.2);
      EXPECT_TRUE(editor.closed());
      editor.close();
    }
    {
      SCOPED_TRACE("a parent that is no window");
      EXPECT_FALSE(editor.open(0x1fe00001));  // of a client that is not connected
      editor.close();
    }
    {
      SCOPED_TRACE("the X server killed");
      PrivateServer server;
      ASSERT_TRUE(server.start());
      {
        PrivateServer::Connecting there(server.name);
        ASSERT_TRUE(editor.open(server.parent));
      }
      run(0.1);
      server.kill();
      run(0.2);
      EXPECT_TRUE(editor.closed());
      editor.close();
    }
  }

  struct NoGestures : editor::Gestures {
    void begin(controls::Id) override {}
    void set(controls::Id, double) override {}
    void end(controls::Id) override {}
  } none;
  editor::Editor layout{none};  // the same layout the editions show

  Display* display = nullptr;
  Window parent = 0;
  std::function<void()> tick;
};

}  // namespace editortest
