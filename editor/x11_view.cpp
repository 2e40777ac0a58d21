#include "editor/x11_view.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>

// The display's flags (its failed-connection mark), after the standard
// headers: it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace editor {

// The editors' connections, and the process's error handlers that were
// there before theirs. The views live on the host's UI thread; a handler
// may run on any thread that uses Xlib, so it reads the table through
// atomics and touches only a view whose connection failed, which only that
// view's own calls can make happen.
struct Connections {
  static constexpr int kMost = 64;
  static inline std::atomic<Display*> displays[kMost];
  static inline std::atomic<X11View*> views[kMost];
  static inline XErrorHandler previousError = nullptr;
  static inline XIOErrorHandler previousIoError = nullptr;
  static inline int open = 0;
  // Our handlers are in the process's chain: installed, or left there
  // because a handler installed after them may hand errors on to them.
  static inline bool chained = false;

  static X11View* find(Display* display) {
    for (int i = 0; i < kMost; ++i)
      if (displays[i].load() == display) return views[i].load();
    return nullptr;
  }
  static int onError(Display* display, XErrorEvent* error) {
    if (X11View* view = find(display)) {
      if (!view->tolerant) view->broken = true;
      return 0;
    }
    return previousError ? previousError(display, error) : 0;
  }
  static int onIoError(Display* display) {
    if (X11View* view = find(display)) {
      view->broken = view->lost = true;
      return 0;
    }
    return previousIoError ? previousIoError(display) : 0;
  }
  // Xlib exits after a failed connection's handler unless this one returns.
  static void onIoErrorExit(Display*, void* view) {
    static_cast<X11View*>(view)->broken = static_cast<X11View*>(view)->lost = true;
  }

  static bool add(X11View* view, Display* display) {
    for (int i = 0; i < kMost; ++i) {
      if (displays[i].load() != nullptr) continue;
      views[i] = view;
      displays[i] = display;
      if (open++ == 0 && !chained) {
        previousError = XSetErrorHandler(onError);
        previousIoError = XSetIOErrorHandler(onIoError);
        chained = true;
      }
      XSetIOErrorExitHandler(display, onIoErrorExit, view);
      return true;
    }
    return false;
  }
  static void remove(Display* display) {
    for (int i = 0; i < kMost; ++i)
      if (displays[i].load() == display) displays[i] = nullptr, views[i] = nullptr;
    if (--open > 0 || !chained) return;
    // Back to the handlers that were there, unless another was installed
    // over ours since: it may hand errors on to ours, so ours stay, and so
    // does this module's code.
    const XErrorHandler current = XSetErrorHandler(previousError);
    const XIOErrorHandler currentIo = XSetIOErrorHandler(previousIoError);
    if (current == onError && currentIo == onIoError) {
      chained = false;
      return;
    }
    XSetErrorHandler(current);
    XSetIOErrorHandler(currentIo);
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(&onError), &self) && self.dli_fname)
      dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
};

X11View::X11View(Editor& editor, uintptr_t parent, int width, int height)
    : editor(editor),
      width(std::clamp(width, 1, Editor::kLargestSize.width)),
      height(std::clamp(height, 1, Editor::kLargestSize.height)) {
  display = XOpenDisplay(nullptr);
  if (!display) return;
  if (!Connections::add(this, display)) {
    XCloseDisplay(display);
    display = nullptr;
    return;
  }
  const int screen = DefaultScreen(display);
  const Window into = parent ? static_cast<Window>(parent) : RootWindow(display, screen);
  this->parent = into;
  XSetWindowAttributes attributes{};
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask |
                          StructureNotifyMask | KeyPressMask;
  attributes.background_pixel = BlackPixel(display, screen);
  window = XCreateWindow(display, into, 0, 0, static_cast<unsigned>(this->width), static_cast<unsigned>(this->height), 0,
                         CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWBackPixel, &attributes);
  if (!window) return;
  XStoreName(display, window, "Sorvex");
  // Pictures go to the window as images of 32 bits a pixel, which a 24- or
  // 32-bit TrueColor visual (every X server's today) takes as they are.
  const Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  if ((depth != 24 && depth != 32) || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
      visual->blue_mask != 0xff) {
    broken = true;
    return;
  }
  XMapWindow(display, window);
  // A parent that is no window shows now, not at the first drawing.
  XSync(display, False);
}

X11View::~X11View() {
  if (picture) cairo_surface_destroy(picture);
  if (display) {
    if (window && !broken) XDestroyWindow(display, window);
    XCloseDisplay(display);  // after a failed connection, only frees it
    Connections::remove(display);
  }
}

int X11View::descriptor() const { return display && !lost ? ConnectionNumber(display) : -1; }

// Whether the server closed the connection: seen on the socket before any
// Xlib call meets it. Xlib's own way with a lost connection ends the process
// unless the handlers return, and when they do it leaves the display's lock
// unbalanced; so the loss is found here and Xlib told (its flag for a failed
// connection), after which its calls on the display do nothing and closing
// it only frees it.
bool X11View::connectionClosed() {
  pollfd watched{ConnectionNumber(display), POLLIN, 0};
  if (poll(&watched, 1, 0) <= 0) return false;
  char next;
  const bool closed = (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ||
                      ((watched.revents & POLLIN) && recv(watched.fd, &next, 1, MSG_PEEK | MSG_DONTWAIT) == 0);
  if (closed) {
    display->flags |= XlibDisplayIOError;
    broken = lost = true;
  }
  return closed;
}

void X11View::idle() {
  if (!ok() || connectionClosed()) return;
  while (!broken && XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case DestroyNotify:
        // The parent went, and this window with it.
        if (event.xdestroywindow.window == window) broken = true;
        break;
      case Expose:
        if (event.xexpose.count == 0) exposed = true;
        break;
      case ConfigureNotify:
        if (event.xconfigure.window != window) {
          // The parent's, when followed: every change, as the sizes asked
          // for meanwhile may not have reached this window yet.
          resize(event.xconfigure.width, event.xconfigure.height);
        } else if (event.xconfigure.width != width || event.xconfigure.height != height) {
          width = std::min(event.xconfigure.width, Editor::kLargestSize.width);
          height = std::min(event.xconfigure.height, Editor::kLargestSize.height);
          exposed = true;
        }
        break;
      case ButtonPress: {
        const bool fine = (event.xbutton.state & (ShiftMask | ControlMask)) != 0;
        if (event.xbutton.button == Button1) {
          editor.press(event.xbutton.x, event.xbutton.y, fine, Editor::clock());
          followKeys();
        }
        if (event.xbutton.button == Button4 || event.xbutton.button == Button5)
          editor.scroll(event.xbutton.x, event.xbutton.y, event.xbutton.button == Button4 ? 1.0 : -1.0, fine);
        break;
      }
      case MotionNotify: {
        // Only the latest position of a run of motions counts.
        while (XCheckTypedWindowEvent(display, window, MotionNotify, &event)) {
        }
        editor.drag(event.xmotion.x, event.xmotion.y, (event.xmotion.state & (ShiftMask | ControlMask)) != 0);
        break;
      }
      case KeyPress: {
        char character = 0;
        KeySym symbol = NoSymbol;
        XLookupString(&event.xkey, &character, 1, &symbol, nullptr);
        const bool fine = (event.xkey.state & (ShiftMask | ControlMask)) != 0;
        using Key = Editor::Key;
        Key key = Key::kCharacter;
        switch (symbol) {
          case XK_BackSpace: key = Key::kBackspace; break;
          case XK_Return: case XK_KP_Enter: key = Key::kReturn; break;
          case XK_Escape: key = Key::kEscape; break;
          case XK_Up: key = Key::kUp; break;
          case XK_Down: key = Key::kDown; break;
          case XK_Left: key = Key::kLeft; break;
          case XK_Right: key = Key::kRight; break;
          case XK_Tab: case XK_ISO_Left_Tab: key = Key::kTab; break;
          default: break;
        }
        const bool used = (key != Key::kCharacter || character) && editor.key(key, character, fine);
        if (!used) {
          // Not the editor's: the host's shortcuts (space, ...) go on to it.
          event.xkey.window = parent;
          XSendEvent(display, parent, True, KeyPressMask, &event);
        }
        followKeys();
        break;
      }
      case ButtonRelease:
        if (event.xbutton.button == Button1) editor.release(event.xbutton.x, event.xbutton.y);
        break;
      default:
        break;
    }
  }
  if (!broken && (exposed || editor.needsDrawing())) redraw();
}

// The keyboard is the editor's only while a value is typed or a menu is
// open: taken then, and given back to whoever had it after Return or
// Escape (a plain click leaves the host's shortcuts working).
void X11View::followKeys() {
  if (editor.wantsKeys() == keysTaken) return;
  if (!keysTaken) {
    XWindowAttributes shown;
    if (!XGetWindowAttributes(display, window, &shown) || shown.map_state != IsViewable) return;
    int revert = 0;
    XGetInputFocus(display, &focusBefore, &revert);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    keysTaken = true;
    return;
  }
  keysTaken = false;
  // Back where it was; that window may be gone by now, which is no fault of
  // the editor's.
  const Window back = focusBefore != None && focusBefore != PointerRoot && focusBefore != window ? focusBefore : parent;
  tolerant = true;
  XSetInputFocus(display, back, RevertToParent, CurrentTime);
  XSync(display, False);
  tolerant = false;
}

void X11View::redraw() {
  // Drawn aside in memory, then shown at once: no flicker, and nothing of
  // cairo's ever waits on the X connection, which may fail at any time.
  if (!picture || cairo_image_surface_get_width(picture) != width || cairo_image_surface_get_height(picture) != height) {
    if (picture) cairo_surface_destroy(picture);
    picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  }
  cairo_t* aside = cairo_create(picture);
  editor.draw(aside, width, height);
  cairo_destroy(aside);
  cairo_surface_flush(picture);
  const int screen = DefaultScreen(display);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                               ZPixmap, 0, reinterpret_cast<char*>(cairo_image_surface_get_data(picture)),
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                               cairo_image_surface_get_stride(picture));
  if (image) {
    // The pixels are in this machine's order; Xlib turns them round for a
    // server of the other order.
    const uint32_t one = 1;
    image->byte_order = *reinterpret_cast<const unsigned char*>(&one) == 1 ? LSBFirst : MSBFirst;
    XPutImage(display, window, DefaultGC(display, screen), image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    image->data = nullptr;  // cairo's
    XDestroyImage(image);
  }
  XFlush(display);
  exposed = false;
}

void X11View::resize(int w, int h) {
  if (!ok() || w <= 0 || h <= 0) return;
  // Never larger than the editor draws: a host's huge window is no reason
  // for gigabytes of picture.
  w = std::min(w, Editor::kLargestSize.width);
  h = std::min(h, Editor::kLargestSize.height);
  XResizeWindow(display, window, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFlush(display);
}

void X11View::followParent() {
  if (!ok()) return;
  XSelectInput(display, parent, StructureNotifyMask);
  XFlush(display);
}

void X11View::show(bool visible) {
  if (!ok()) return;
  visible ? XMapWindow(display, window) : XUnmapWindow(display, window);
  XFlush(display);
}

}  // namespace editor
