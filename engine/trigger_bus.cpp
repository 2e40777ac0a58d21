/*
 * Keeps the shared bus behind one atomic pointer. growBus builds a larger zeroed copy that carries
 * over the old samples, publishes it by compare-exchange and pushes the replaced buffers onto a
 * lock-free retired list. A counter of live instances decides when memory goes: the detach that
 * takes the count to zero frees the published buffers and every retired one. sendToBus writes into
 * whichever buffers its caller loaded.
 */
#include "engine/trigger_bus.h"

#include <atomic>
#include <cstring>
#include <new>

namespace triggerbus {

std::atomic<Buffers*> bus{nullptr};

namespace {

std::atomic<int32_t> liveInstances{0};
std::atomic<Buffers*> retired{nullptr};

// A first block of 512 frames yields a capacity of 522, so later blocks of up to 522 frames reuse
// the buffers.
constexpr int64_t kHeadroom = 10;

// New zeroed buffers of `capacity` samples per side, holding the contents of
// `previous` when there is one.
Buffers* allocate(int64_t capacity, const Buffers* previous) {
  auto* created = new (std::nothrow) Buffers{capacity, nullptr, nullptr};
  if (!created) return nullptr;
  // The trailing () zeroes the array, sized for both sides of all six channels: 2 × 6 × capacity
  // floats.
  created->samples = new (std::nothrow) float[static_cast<size_t>(2 * kChannels * capacity)]();
  if (!created->samples) {
    delete created;
    return nullptr;
  }
  if (previous) {
    for (int32_t channel = 0; channel < kChannels; ++channel) {
      // Only previous->capacity samples per side are copied; the tail of each longer side stays
      // zero.
      std::memcpy(created->left(channel), previous->left(channel), sizeof(float) * previous->capacity);
      std::memcpy(created->right(channel), previous->right(channel), sizeof(float) * previous->capacity);
    }
  }
  return created;
}

void release(Buffers* buffers) {
  if (!buffers) return;
  delete[] buffers->samples;
  delete buffers;
}

// On a failed exchange `head` is reloaded, so the link is set again before each retry. Release
// order publishes retiredNext to the acquiring exchange in detachInstance.
void retire(Buffers* replaced) {
  Buffers* head = retired.load(std::memory_order_relaxed);
  do {
    replaced->retiredNext = head;
  } while (!retired.compare_exchange_weak(head, replaced, std::memory_order_release,
                                          std::memory_order_relaxed));
}

}  // namespace

void attachInstance() {
  // A module with no instance has already released its buffers (detachInstance).
  liveInstances.fetch_add(1, std::memory_order_acq_rel);
}

void detachInstance() {
  // fetch_sub returns the count before the decrement, so only the call that takes it from 1 to 0
  // frees anything.
  if (liveInstances.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  release(bus.exchange(nullptr, std::memory_order_acq_rel));
  for (Buffers* old = retired.exchange(nullptr, std::memory_order_acq_rel); old;) {
    Buffers* next = old->retiredNext;
    release(old);
    old = next;
  }
}

const Buffers* growBus(int32_t sampleFrames) {
  const int64_t needed = sampleFrames > 0 ? sampleFrames : 0;
  Buffers* existing = bus.load(std::memory_order_acquire);
  // This is a loop because a lost exchange reloads `existing`, which may still be too small.
  while (!existing || existing->capacity < needed) {
    Buffers* grown = allocate(needed + kHeadroom, existing);
    // On allocation failure the current buffers come back, which may be null or shorter than
    // needed.
    if (!grown) return existing;
    if (bus.compare_exchange_strong(existing, grown, std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
      if (existing) retire(existing);
      return grown;
    }
    release(grown);  // another thread published first; `existing` now holds its buffers
  }
  return existing;
}

void sendToBus(const Buffers& buffers, int32_t channel, const float* inL, const float* inR,
               int32_t sampleFrames) {
  if (sampleFrames <= 0) return;
  // The copy is clamped to capacity, so a block longer than the bus copies only its first capacity
  // samples.
  const auto count = static_cast<size_t>(sampleFrames < buffers.capacity ? sampleFrames : buffers.capacity);
  std::memcpy(buffers.left(channel), inL, sizeof(float) * count);
  std::memcpy(buffers.right(channel), inR, sizeof(float) * count);
}

int32_t instanceCount() { return liveInstances.load(std::memory_order_acquire); }
const Buffers* current() { return bus.load(std::memory_order_acquire); }

}  // namespace triggerbus
