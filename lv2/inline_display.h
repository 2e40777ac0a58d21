// Ardour's inline display: a small picture the plug-in draws itself, shown in
// the mixer strip. The host calls `render` on its GUI thread; `run` may ask
// for a new picture through the optional queue_draw feature.
#pragma once

#include <lv2/core/lv2.h>

#include <cairo.h>

#include <cstdint>

namespace lv2 {

#define SORVEX_INLINE_DISPLAY "http://harrisonconsoles.com/lv2/inlinedisplay#"
constexpr const char* kInlineDisplayInterface = SORVEX_INLINE_DISPLAY "interface";
constexpr const char* kQueueDrawFeature = SORVEX_INLINE_DISPLAY "queue_draw";
#undef SORVEX_INLINE_DISPLAY

// The extension's structures, as the host declares them.
struct InlineDisplayImage {
  unsigned char* data;  // ARGB32, premultiplied
  int width;
  int height;
  int stride;  // bytes per row
};
struct InlineDisplayInterface {
  InlineDisplayImage* (*render)(LV2_Handle instance, uint32_t width, uint32_t maxHeight);
};
struct QueueDraw {
  void* handle;
  void (*queueDraw)(void* handle);
};

// The pixels of the last picture, owned until the next render or the end.
class InlinePicture {
 public:
  InlinePicture() = default;
  ~InlinePicture();
  InlinePicture(const InlinePicture&) = delete;
  InlinePicture& operator=(const InlinePicture&) = delete;

  // A surface of this size, reused while the size stays; null when cairo
  // cannot make one.
  cairo_surface_t* surface(int width, int height);
  InlineDisplayImage* image();

 private:
  cairo_surface_t* pixels = nullptr;
  InlineDisplayImage described{};
};

}  // namespace lv2
