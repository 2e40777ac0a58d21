// The trigger bus: six stereo channels (A to F) shared by every instance of the
// loaded module, through which a sending instance hands its input to receiving
// instances as their key signal.
//
// The buffers are created at the first audio block of any instance, sized by
// that block plus 10 samples. A later, longer block grows them; the replaced
// buffers stay alive until the last instance goes, so an instance still
// reading them on another thread is safe. Creation and growth publish the new
// buffers atomically: when two threads race, one wins and the other frees its
// copy.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace triggerbus {

constexpr int32_t kChannels = 6;

struct Buffers {
  int64_t capacity;     // samples per channel side
  float* samples;       // left and right of every channel, each `capacity` long
  Buffers* retiredNext; // chain of replaced buffers, freed with the bus
  float* left(int32_t channel) const { return samples + (2 * channel) * capacity; }
  float* right(int32_t channel) const { return samples + (2 * channel + 1) * capacity; }
};

// Counts an instance; the first one finds the bus absent.
void attachInstance();
// Uncounts an instance; the last one releases every buffer.
void detachInstance();
// Creates or grows the buffers to hold a block of `sampleFrames`; returns
// them, or the previous ones (null at first) when they could not be allocated.
const Buffers* growBus(int32_t sampleFrames);
extern std::atomic<Buffers*> bus;

// Makes sure buffers exist that hold a block of `sampleFrames`; returns them,
// or null when they could not be allocated. Allocates only when creating or
// growing the bus; otherwise it is one load, inline in the audio call.
inline const Buffers* ensureBus(int32_t sampleFrames) {
  const Buffers* existing = bus.load(std::memory_order_acquire);
  if (existing && existing->capacity >= sampleFrames) return existing;
  return growBus(sampleFrames);
}
// Copies a block of input into a channel.
void sendToBus(const Buffers& bus, int32_t channel, const float* inL, const float* inR,
               int32_t sampleFrames);

// For tests and diagnostics.
int32_t instanceCount();
const Buffers* current();

}  // namespace triggerbus
