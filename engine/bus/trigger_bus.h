// The trigger bus: six stereo channels (A to F) shared by the engines that
// belong to it, through which a sending engine hands its input to receiving
// engines as their key signal. A plug-in module keeps one bus for all its
// instances; a tool or a library that runs independent renders in one
// process gives each its own.
//
// Each channel holds a few stereo blocks (slots). One is published: that is
// what receivers read. A sender fills a slot that nobody reads or writes and
// then publishes it, so a receiver running at the same moment on another
// thread reads a whole block, this one or the previous one, never a mix, and
// no sample is ever written while it is read. Heard one call after another
// the bus behaves as one buffer per channel: a receiver called after the
// sender measures the same block, one called before it the previous block,
// and of two senders the later one's samples stand where it wrote (the
// earlier one's beyond).
//
// The buffers are created at the first audio block of any instance, sized by
// that block plus 10 samples. A later, longer block grows them; the replaced
// buffers stay alive until the last instance goes, so an instance still
// reading them on another thread is safe. Creation and growth publish the new
// buffers atomically: when two threads race, one wins and the other frees its
// copy. Counting an instance in and out is serialized with the release of the
// buffers by the last one, so a first block on another thread never meets
// buffers that are being freed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace triggerbus {

constexpr int32_t kChannels = 6;
// One published, and room for senders and for receivers still reading an
// earlier block on other threads. A sender that finds no free slot (only when
// several threads hold all the others at once) leaves the channel as it was:
// its receivers measure the previous block.
constexpr int32_t kSlots = 4;

// The slot bookkeeping of one channel, on a cache line of its own.
// Every instance changes it through the shared, otherwise unchanging buffers.
struct alignas(64) Channel {
  mutable std::atomic<int32_t> published{0};
  mutable std::atomic<int32_t> readers[kSlots] = {};  // holds on each slot
  mutable std::atomic<bool> claimed[kSlots] = {};     // a sender is filling the slot
  // The longest block ever published here: beyond it every slot is silent.
  mutable std::atomic<int64_t> longest{0};
};

struct Buffers {
  int64_t capacity = 0;  // samples per channel side
  float* samples = nullptr;
  Channel channels[kChannels];
  Buffers* retiredNext = nullptr;  // chain of replaced buffers, freed with the bus

  float* left(int32_t channel, int32_t slot) const { return samples + (2 * (channel * kSlots + slot)) * capacity; }
  float* right(int32_t channel, int32_t slot) const { return left(channel, slot) + capacity; }
  // The published block, for tests and diagnostics on one thread.
  const float* left(int32_t channel) const { return left(channel, channels[channel].published.load()); }
  const float* right(int32_t channel) const { return right(channel, channels[channel].published.load()); }
};

// The buffers and the count of the engines that use them. Constant-initialized,
// so a module can keep one as a global without any start-up order.
class Bus {
 public:
  constexpr Bus() = default;
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Counts an engine; the first one finds the bus absent.
  void attachInstance();
  // Uncounts an engine; the last one releases every buffer.
  void detachInstance();

  // Makes sure buffers exist that hold a block of `sampleFrames`; returns
  // them, or null when they could not be allocated. Allocates only when
  // creating or growing the bus; otherwise it is one load, inline in the
  // audio call.
  const Buffers* ensureBus(int32_t sampleFrames) {
    const Buffers* existing = buffers.load(std::memory_order_acquire);
    if (existing && existing->capacity >= sampleFrames) return existing;
    return growBus(sampleFrames);
  }

  // For tests and diagnostics.
  int32_t instanceCount() const;
  const Buffers* current() const { return buffers.load(std::memory_order_acquire); }

 private:
  // Creates or grows the buffers to hold a block of `sampleFrames`; returns
  // them, or the previous ones (null at first) when they could not be allocated.
  const Buffers* growBus(int32_t sampleFrames);
  void retire(Buffers* replaced);
  void releaseAll();

  std::atomic<Buffers*> buffers{nullptr};
  // Only engine creation and closing touch these; the audio calls never do.
  int32_t liveInstances = 0;
  mutable std::atomic<bool> membershipBusy{false};
  std::atomic<Buffers*> retired{nullptr};
  friend class MembershipGuard;
};

// Copies a block of input into a channel and publishes it.
void sendToBus(const Buffers& bus, int32_t channel, const float* inL, const float* inR, int32_t sampleFrames);

// Ends a hold on a slot, taken when the channel's published block was read.
inline void releaseHold(const Channel& channel, int32_t slot) {
  channel.readers[slot].fetch_sub(1, std::memory_order_release);
}

// A hold on a channel's published block for the length of an audio call:
// no sender writes into it until the hold ends.
class Reading {
 public:
  Reading() = default;
  ~Reading() {
    if (buffers) releaseHold(buffers->channels[channel], slot);
  }
  // Takes the hold; an instance takes at most one per call.
  void take(const Buffers& bus, int32_t channel);
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  const float* left() const { return buffers->left(channel, slot); }
  const float* right() const { return buffers->right(channel, slot); }

 private:
  const Buffers* buffers = nullptr;
  int32_t channel = 0;
  int32_t slot = 0;
};

#if defined(SORVEX_TEST_HOOKS)
// Called by the last instance's detach after it is uncounted, before the
// buffers are released, so a test can hold that moment open.
extern void (*afterLastUncount)();
#endif

}  // namespace triggerbus
