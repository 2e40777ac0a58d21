// The LV2 module's one export: the descriptor of the Sorvex plug-in.
#include <lv2/core/lv2.h>

#include <cstring>
#include <new>

#include "lv2/sorvex_lv2.h"

namespace {

// Scans the host's null-terminated feature list, which may itself be null, for the queue_draw
// feature; without it the plug-in gets a null pointer and never asks for redraws.
LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features) {
  const LV2_Inline_Display* queueDraw = nullptr;
  for (; features && *features; ++features)
    if ((*features)->URI && std::strcmp((*features)->URI, lv2::kQueueDrawFeature) == 0)
      queueDraw = static_cast<const LV2_Inline_Display*>((*features)->data);
  // The nothrow form makes a failed allocation return null, which the host reads as a failed
  // instantiation, instead of letting an exception cross the C interface.
  return new (std::nothrow) lv2::Plugin(sampleRate, queueDraw);
}
void connectPort(LV2_Handle instance, uint32_t port, void* data) {
  static_cast<lv2::Plugin*>(instance)->connect(port, data);
}
void activate(LV2_Handle instance) { static_cast<lv2::Plugin*>(instance)->activate(); }
void run(LV2_Handle instance, uint32_t frames) { static_cast<lv2::Plugin*>(instance)->run(frames); }
void deactivate(LV2_Handle) {}
void cleanup(LV2_Handle instance) { delete static_cast<lv2::Plugin*>(instance); }
LV2_Inline_Display_Image_Surface* render(LV2_Handle instance, uint32_t width, uint32_t maxHeight) {
  return static_cast<lv2::Plugin*>(instance)->render(width, maxHeight);
}
const LV2_Inline_Display_Interface kInlineDisplay = {render};

const void* extensionData(const char* uri) {
  // Only the inline display interface is offered; any other URI, or a null one, gets null.
  return uri && std::strcmp(uri, lv2::kInlineDisplayInterface) == 0 ? &kInlineDisplay : nullptr;
}

const LV2_Descriptor kDescriptor = {lv2::kUri, instantiate, connectPort, activate, run, deactivate, cleanup,
                                    extensionData};

}  // namespace

// The module holds one plug-in: index 0 gives its descriptor and every other index gives null,
// which ends a host's enumeration.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
