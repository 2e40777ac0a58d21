// The editor in an X11 window: a child of the host's window, on a connection
// of its own, drawn with cairo into a picture the window is given. Nothing blocks: the glue calls idle() from the
// host's loop (LV2 idle, the VST3 run loop, a CLAP timer), which takes the
// events waiting and redraws when something changed.
//
// Nothing on that connection ends the host: a protocol error (a parent
// destroyed under the editor, a parent that is no window) or the server
// going away closes the editor. Xlib's error handlers are per process, so
// the editor's are chained: errors on any other connection (the host's)
// still go to the handlers that were there before.
#pragma once

#include <cstdint>

#include "editor/editor.h"

typedef struct _XDisplay Display;
typedef struct _cairo_surface cairo_surface_t;

namespace editor {

class X11View {
 public:
  // A window of `width` by `height` inside `parent` (an X window id); ok()
  // says whether it could be made.
  X11View(Editor& editor, uintptr_t parent, int width, int height);
  ~X11View();
  X11View(const X11View&) = delete;
  X11View& operator=(const X11View&) = delete;

  // Whether the window is there: false when it could not be made, and once
  // its parent went away, its connection failed or the server refused a
  // request on it (the editor then closes quietly; the host goes on).
  bool ok() const { return window != 0 && !broken; }
  uintptr_t id() const { return window; }
  // The connection's descriptor, for a host's loop that watches it.
  int descriptor() const;
  // Handles the events waiting and redraws if needed.
  void idle();
  void resize(int width, int height);
  // Takes the parent's size whenever the host changes it (for hosts that
  // resize the window they gave rather than ask).
  void followParent();
  void show(bool visible);

 private:
  void redraw();
  void followKeys();
  bool connectionClosed();

  friend struct Connections;

  Editor& editor;
  Display* display = nullptr;
  unsigned long window = 0, parent = 0;
  cairo_surface_t* picture = nullptr;  // drawn into, then put in the window
  int width, height;  // at most Editor::kLargestSize
  bool exposed = false;
  bool keysTaken = false;        // the keyboard's focus is this window's
  unsigned long focusBefore = 0;  // and was that window's before
  bool broken = false;  // set by the connection's error handlers
  bool tolerant = false;  // an error now is expected, not the window's end
  bool lost = false;    // the connection itself failed
};

}  // namespace editor
