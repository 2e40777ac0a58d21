// The state: the table's controls as versioned text.
#include "vst3/plugin.h"

namespace vst3edition {

// The text from settings.state() is written in a loop because the stream may take fewer bytes than
// offered. A failed call, or one that wrote nothing, returns V3_FALSE instead of spinning forever.
v3_result Plugin::getState(v3_bstream** stream) {
  if (!stream) return V3_INVALID_ARG;
  std::string text = settings.state();
  for (size_t done = 0; done < text.size();) {
    int32_t wrote = 0;
    if (v3_cpp_obj(stream)->write(stream, text.data() + done, static_cast<int32_t>(text.size() - done), &wrote) != V3_OK ||
        wrote <= 0)
      return V3_FALSE;
    done += static_cast<size_t>(wrote);
  }
  return V3_OK;
}

v3_result Plugin::setState(v3_bstream** stream) {
  if (!stream) return V3_INVALID_ARG;
  // One byte of spare room lets an over-long stream be detected. Once size passes kLongestState,
  // the state is rejected as invalid instead of being cut short.
  char text[controls::kLongestState + 1];
  size_t size = 0;
  for (;;) {
    int32_t got = 0;
    if (v3_cpp_obj(stream)->read(stream, text + size, static_cast<int32_t>(sizeof text - size), &got) != V3_OK) break;
    if (got <= 0) break;
    size += static_cast<size_t>(got);
    if (size > controls::kLongestState) return V3_INVALID_ARG;
  }
  // The latency is read before loading so that a state which changes it triggers
  // restartForLatency. A rejected load returns before that point.
  const uint32_t latencyBefore = latency();
  if (!settings.loadState(text, size)) return V3_INVALID_ARG;
  if (latency() != latencyBefore) restartForLatency();
  return V3_OK;
}

}  // namespace vst3edition
