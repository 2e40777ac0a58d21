#include "editor/x11_view.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>


namespace editor {

X11View::X11View(Editor& editor, uintptr_t parent, int width, int height)
    : editor(editor), width(width), height(height) {
  display = XOpenDisplay(nullptr);
  if (!display) return;
  const int screen = DefaultScreen(display);
  const Window into = parent ? static_cast<Window>(parent) : RootWindow(display, screen);
  this->parent = into;
  XSetWindowAttributes attributes{};
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask |
                          StructureNotifyMask | KeyPressMask;
  attributes.background_pixel = BlackPixel(display, screen);
  window = XCreateWindow(display, into, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                         CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWBackPixel, &attributes);
  if (!window) return;
  XStoreName(display, window, "Sorvex");
  surface = cairo_xlib_surface_create(display, window, DefaultVisual(display, screen), width, height);
  XMapWindow(display, window);
  XFlush(display);
}

X11View::~X11View() {
  if (picture) cairo_surface_destroy(picture);
  if (surface) cairo_surface_destroy(surface);
  if (display) {
    if (window) XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
}

int X11View::descriptor() const { return display ? ConnectionNumber(display) : -1; }

void X11View::idle() {
  if (!display || !window) return;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case Expose:
        if (event.xexpose.count == 0) exposed = true;
        break;
      case ConfigureNotify:
        if (event.xconfigure.window != window) {
          // The parent's, when followed: every change, as the sizes asked
          // for meanwhile may not have reached this window yet.
          resize(event.xconfigure.width, event.xconfigure.height);
        } else if (event.xconfigure.width != width || event.xconfigure.height != height) {
          width = event.xconfigure.width;
          height = event.xconfigure.height;
          cairo_xlib_surface_set_size(surface, width, height);
          exposed = true;
        }
        break;
      case ButtonPress: {
        const bool fine = (event.xbutton.state & (ShiftMask | ControlMask)) != 0;
        if (event.xbutton.button == Button1) {
          editor.press(event.xbutton.x, event.xbutton.y, fine, Editor::clock());
          // The keys come here once the editor is clicked (only a window
          // on screen may take them, or the server refuses).
          XWindowAttributes shown;
          if (XGetWindowAttributes(display, window, &shown) && shown.map_state == IsViewable)
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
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
        if (key != Key::kCharacter || character) editor.key(key, character, fine);
        break;
      }
      case ButtonRelease:
        if (event.xbutton.button == Button1) editor.release(event.xbutton.x, event.xbutton.y);
        break;
      default:
        break;
    }
  }
  if (exposed || editor.needsDrawing()) redraw();
}

void X11View::redraw() {
  // Drawn aside in memory, then shown at once: no flicker, and the window's
  // surface only ever takes a picture (text is drawn by the image surface,
  // whose font caches do not meet the X display's lock).
  if (!picture || cairo_image_surface_get_width(picture) != width || cairo_image_surface_get_height(picture) != height) {
    if (picture) cairo_surface_destroy(picture);
    picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  }
  cairo_t* aside = cairo_create(picture);
  editor.draw(aside, width, height);
  cairo_destroy(aside);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  XFlush(display);
  exposed = false;
}

void X11View::resize(int w, int h) {
  if (!display || !window || w <= 0 || h <= 0) return;
  XResizeWindow(display, window, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFlush(display);
}

void X11View::followParent() {
  if (!display || !window) return;
  XSelectInput(display, parent, StructureNotifyMask);
  XFlush(display);
}

void X11View::show(bool visible) {
  if (!display || !window) return;
  visible ? XMapWindow(display, window) : XUnmapWindow(display, window);
  XFlush(display);
}

}  // namespace editor
