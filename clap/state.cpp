// The state: the table's controls as versioned text.
#include "clap/plugin.h"

namespace clapedition {

// The text is written in a loop because a host stream may take fewer bytes than offered. A zero or
// negative count fails the save.
bool Plugin::save(const clap_ostream_t* stream) const {
  if (!stream || !stream->write) return false;
  const std::string text = settings.state();
  for (size_t done = 0; done < text.size();) {
    const int64_t wrote = stream->write(stream, text.data() + done, text.size() - done);
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

bool Plugin::load(const clap_istream_t* stream) {
  if (!stream || !stream->read) return false;
  char text[controls::kLongestState + 1];
  size_t size = 0;
  for (;;) {
    // The buffer holds one byte more than the longest state. A stream longer than kLongestState
    // fills that extra byte and fails at the size check below, so it is never truncated.
    const int64_t got = stream->read(stream, text + size, sizeof text - size);
    if (got < 0) return false;
    if (got == 0) break;
    size += static_cast<size_t>(got);
    if (size > controls::kLongestState) return false;
  }
  const uint32_t latencyBefore = latency();
  if (!settings.loadState(text, size)) return false;
  // Latency is compared across the load. Only when dynamics is set and latency changed is the host
  // asked to restart, which lets it take up the new latency.
  if (dynamics && latency() != latencyBefore && host && host->request_restart) host->request_restart(host);
  return true;
}

const clap_plugin_state_t kState = {
    [](const clap_plugin_t* p, const clap_ostream_t* stream) { return Plugin::self(p)->save(stream); },
    [](const clap_plugin_t* p, const clap_istream_t* stream) { return Plugin::self(p)->load(stream); },
};

}  // namespace clapedition
