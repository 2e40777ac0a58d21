// The LV2 module's one export: the descriptor of the Sorvex plug-in.
#include <lv2/core/lv2.h>

#include <new>

#include "lv2/sorvex_lv2.h"

namespace {

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const*) {
  return new (std::nothrow) lv2::Plugin(sampleRate);
}
void connectPort(LV2_Handle instance, uint32_t port, void* data) {
  static_cast<lv2::Plugin*>(instance)->connect(port, data);
}
void activate(LV2_Handle instance) { static_cast<lv2::Plugin*>(instance)->activate(); }
void run(LV2_Handle instance, uint32_t frames) { static_cast<lv2::Plugin*>(instance)->run(frames); }
void deactivate(LV2_Handle) {}
void cleanup(LV2_Handle instance) { delete static_cast<lv2::Plugin*>(instance); }
const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptor = {lv2::kUri, instantiate, connectPort, activate, run, deactivate, cleanup,
                                    extensionData};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
