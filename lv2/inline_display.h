// Ardour's inline display: a small picture the plug-in draws itself, shown in
// the mixer strip. The host calls `render` on its GUI thread; `run` may ask
// for a new picture through the optional queue_draw feature.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>

// The extension's structures, with the names and layout hosts declare them
// with, so that a host calls `render` through exactly this type.
typedef struct {
  unsigned char* data;  // ARGB32, premultiplied
  int width;
  int height;
  int stride;  // bytes per row
} LV2_Inline_Display_Image_Surface;

typedef struct {
  LV2_Inline_Display_Image_Surface* (*render)(LV2_Handle instance, uint32_t width, uint32_t max_height);
} LV2_Inline_Display_Interface;

typedef struct {
  void* handle;
  void (*queue_draw)(void* handle);
} LV2_Inline_Display;

namespace lv2 {

#define SORVEX_INLINE_DISPLAY "http://harrisonconsoles.com/lv2/inlinedisplay#"
constexpr const char* kInlineDisplayInterface = SORVEX_INLINE_DISPLAY "interface";
constexpr const char* kQueueDrawFeature = SORVEX_INLINE_DISPLAY "queue_draw";
#undef SORVEX_INLINE_DISPLAY

}  // namespace lv2
