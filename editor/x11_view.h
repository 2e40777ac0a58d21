// The editor in an X11 window: a child of the host's window, on a connection
// of its own, drawn with cairo. Nothing blocks: the glue calls idle() from the
// host's loop (LV2 idle, the VST3 run loop, a CLAP timer), which takes the
// events waiting and redraws when something changed.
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

  bool ok() const { return window != 0; }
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

  Editor& editor;
  Display* display = nullptr;
  unsigned long window = 0, parent = 0;
  cairo_surface_t* surface = nullptr;  // the window's
  cairo_surface_t* picture = nullptr;  // drawn into first
  int width, height;
  bool exposed = false;
};

}  // namespace editor
