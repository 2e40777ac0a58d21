#include "engine/bus/trigger_bus.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace triggerbus {

#if defined(SORVEX_TEST_HOOKS)
void (*afterLastUncount)() = nullptr;
#endif

namespace {

constexpr int64_t kHeadroom = 10;

// Serializes the counting of instances with the release of the buffers. Held
// for a few instructions (or the frees of the last close), never in an
// audio call, so waiting spins.
}  // namespace

class MembershipGuard {
 public:
  explicit MembershipGuard(const Bus& bus) : busy(bus.membershipBusy) {
    while (busy.exchange(true, std::memory_order_acquire)) {
    }
  }
  ~MembershipGuard() { busy.store(false, std::memory_order_release); }

 private:
  std::atomic<bool>& busy;
};

namespace {

// Takes a hold on a channel's published slot. A sender only claims a slot that
// is not published and has no hold, checked in that order after its claim;
// this checks the other way round (hold, then still published), so of the two
// one always sees the other.
int32_t holdPublished(const Channel& channel) {
  auto& readers = channel.readers;
  for (;;) {
    const int32_t slot = channel.published.load(std::memory_order_seq_cst);
    readers[slot].fetch_add(1, std::memory_order_seq_cst);
    if (channel.published.load(std::memory_order_seq_cst) == slot) return slot;
    releaseHold(channel, slot);
  }
}

// A slot that is neither published nor held nor claimed, now claimed by the
// caller; -1 when every slot is in use.
int32_t claimFreeSlot(const Channel& channel) {
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    if (channel.claimed[slot].load(std::memory_order_relaxed)) continue;
    if (channel.claimed[slot].exchange(true, std::memory_order_seq_cst)) continue;
    if (channel.published.load(std::memory_order_seq_cst) != slot &&
        channel.readers[slot].load(std::memory_order_seq_cst) == 0)
      return slot;
    channel.claimed[slot].store(false, std::memory_order_release);
  }
  return -1;
}

// New zeroed buffers of `capacity` samples per side. With `previous`, every
// channel's published block is carried over.
Buffers* allocate(int64_t capacity, const Buffers* previous) {
  auto* created = new (std::nothrow) Buffers();
  if (!created) return nullptr;
  created->capacity = capacity;
  // calloc: fresh pages come zeroed, and a slot that no sender uses is never touched.
  created->samples = static_cast<float*>(std::calloc(static_cast<size_t>(2 * kChannels * kSlots * capacity), sizeof(float)));
  if (!created->samples) {
    delete created;
    return nullptr;
  }
  if (previous) {
    for (int32_t channel = 0; channel < kChannels; ++channel) {
      const Channel& from = previous->channels[channel];
      const int32_t slot = holdPublished(from);
      const auto count = static_cast<size_t>(std::min(from.longest.load(std::memory_order_acquire), previous->capacity));
      std::memcpy(created->left(channel, 0), previous->left(channel, slot), sizeof(float) * count);
      std::memcpy(created->right(channel, 0), previous->right(channel, slot), sizeof(float) * count);
      created->channels[channel].longest.store(static_cast<int64_t>(count), std::memory_order_relaxed);
      releaseHold(from, slot);
    }
  }
  return created;
}

void release(Buffers* buffers) {
  if (!buffers) return;
  std::free(buffers->samples);
  delete buffers;
}

}  // namespace

void Bus::retire(Buffers* replaced) {
  Buffers* head = retired.load(std::memory_order_relaxed);
  do {
    replaced->retiredNext = head;
  } while (!retired.compare_exchange_weak(head, replaced, std::memory_order_release, std::memory_order_relaxed));
}

void Bus::releaseAll() {
  release(buffers.exchange(nullptr, std::memory_order_acq_rel));
  for (Buffers* old = retired.exchange(nullptr, std::memory_order_acq_rel); old;) {
    Buffers* next = old->retiredNext;
    release(old);
    old = next;
  }
}

// Engines outlive neither their bus nor its buffers; whatever is left goes.
Bus::~Bus() { releaseAll(); }

void Bus::attachInstance() {
  const MembershipGuard guard(*this);
  ++liveInstances;
}

// The last instance releases the buffers while still holding the guard: an
// instance created meanwhile on another thread is counted only afterwards,
// so its first block creates new buffers instead of using these.
void Bus::detachInstance() {
  const MembershipGuard guard(*this);
  if (--liveInstances != 0) return;
#if defined(SORVEX_TEST_HOOKS)
  if (afterLastUncount) afterLastUncount();
#endif
  releaseAll();
}

const Buffers* Bus::growBus(int32_t sampleFrames) {
  const int64_t needed = sampleFrames > 0 ? sampleFrames : 0;
  Buffers* existing = buffers.load(std::memory_order_acquire);
  while (!existing || existing->capacity < needed) {
    Buffers* grown = allocate(needed + kHeadroom, existing);
    if (!grown) return existing;
    if (buffers.compare_exchange_strong(existing, grown, std::memory_order_acq_rel, std::memory_order_acquire)) {
      if (existing) retire(existing);
      return grown;
    }
    release(grown);  // another thread published first; `existing` now holds its buffers
  }
  return existing;
}

// The new block goes into a free slot, with what lies beyond it up to the
// longest block taken from the published one, and then becomes the published
// block.
void sendToBus(const Buffers& buffers, int32_t channelIndex, const float* inL, const float* inR,
               int32_t sampleFrames) {
  if (sampleFrames <= 0) return;
  const Channel& channel = buffers.channels[channelIndex];
  const int32_t slot = claimFreeSlot(channel);
  if (slot < 0) return;
  const int64_t count = std::min<int64_t>(sampleFrames, buffers.capacity);
  float* left = buffers.left(channelIndex, slot);
  float* right = buffers.right(channelIndex, slot);
  std::memcpy(left, inL, sizeof(float) * static_cast<size_t>(count));
  std::memcpy(right, inR, sizeof(float) * static_cast<size_t>(count));
  const int64_t longest = channel.longest.load(std::memory_order_acquire);
  if (longest > count) {
    const int32_t previous = holdPublished(channel);
    const auto tail = static_cast<size_t>(longest - count);
    std::memcpy(left + count, buffers.left(channelIndex, previous) + count, sizeof(float) * tail);
    std::memcpy(right + count, buffers.right(channelIndex, previous) + count, sizeof(float) * tail);
    releaseHold(channel, previous);
  } else if (count > longest) {
    // Only grows; a lost race between two senders leaves the larger.
    int64_t seen = longest;
    while (seen < count && !channel.longest.compare_exchange_weak(seen, count, std::memory_order_acq_rel)) {
    }
  }
  channel.published.store(slot, std::memory_order_seq_cst);
  channel.claimed[slot].store(false, std::memory_order_release);
}

void Reading::take(const Buffers& bus, int32_t channelIndex) {
  buffers = &bus;
  channel = channelIndex;
  slot = holdPublished(bus.channels[channelIndex]);
}

int32_t Bus::instanceCount() const {
  const MembershipGuard guard(*this);
  return liveInstances;
}

}  // namespace triggerbus
