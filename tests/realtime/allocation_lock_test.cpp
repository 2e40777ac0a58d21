// A host that counts every allocation, deallocation and mutex call the
// plug-in makes while its audio operations run. Only the first block of the
// module (which creates the trigger bus) and a block longer than any before
// (which grows it) may allocate; nothing may ever lock.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "vst/aeffect.h"
#ifdef SORVEX_CLAP_PATH
#include "tests/clap/clap_host.h"
#endif
#ifdef SORVEX_VST3_BINARY
#include "tests/vst3/vst3_host.h"
#endif

#ifdef SORVEX_LV2_BINARY
#include "lv2/inline_display.h"
#endif

extern "C" {
// The allocator's internal entry points, which the counted functions below call directly so they
// avoid recursing into themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// Global switch: while it is false, every counted function forwards without counting. Relaxed
// atomics suffice because the tests start and stop counting on one thread.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0}, deallocations{0}, lockCalls{0};

void countAllocation() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
// free(nullptr) and delete on null are not counted, so only real releases show.
void countDeallocation(void* p) {
  if (p && counting.load(std::memory_order_relaxed)) deallocations.fetch_add(1, std::memory_order_relaxed);
}
void countLock() {
  if (counting.load(std::memory_order_relaxed)) lockCalls.fetch_add(1, std::memory_order_relaxed);
}

// Finds the next definition of a symbol after this executable, meaning the library's own function
// that the counted wrapper hides.
template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The malloc family and operator new/delete, counted. Visible to the loaded
// plug-in whatever the build's default visibility.
#define COUNTED extern "C" __attribute__((visibility("default")))
// Defined in the executable, these override the library's allocator for the whole process,
// including the dlopened plug-in.
COUNTED void* malloc(size_t size) {
  countAllocation();
  return __libc_malloc(size);
}
COUNTED void* calloc(size_t count, size_t size) {
  countAllocation();
  return __libc_calloc(count, size);
}
COUNTED void* realloc(void* p, size_t size) {
  // Every realloc counts as one allocation, even a shrink or a call with a null pointer.
  countAllocation();
  return __libc_realloc(p, size);
}
COUNTED void* memalign(size_t alignment, size_t size) {
  countAllocation();
  return __libc_memalign(alignment, size);
}
COUNTED void* aligned_alloc(size_t alignment, size_t size) {
  countAllocation();
  return __libc_memalign(alignment, size);
}
COUNTED int posix_memalign(void** out, size_t alignment, size_t size) {
  // Counted before allocating; a failed allocation still counts and reports ENOMEM.
  countAllocation();
  *out = __libc_memalign(alignment, size);
  return *out ? 0 : ENOMEM;
}
COUNTED void free(void* p) {
  countDeallocation(p);
  __libc_free(p);
}
void* operator new(size_t size) {
  countAllocation();
  // A zero-byte request is raised to one byte so new never returns null for a successful call.
  if (void* p = __libc_malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Array and sized forms forward to the scalar forms, so each call counts exactly once.
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  countAllocation();
  return __libc_malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept {
  countDeallocation(p);
  __libc_free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

// Locks, counted.
COUNTED int pthread_mutex_lock(pthread_mutex_t* m) {
  countLock();
  // The real function is resolved on first use and cached in a function-local static; the call is
  // counted before that happens.
  static auto lock = real<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
  return lock(m);
}
COUNTED int pthread_mutex_trylock(pthread_mutex_t* m) {
  countLock();
  static auto lock = real<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
  return lock(m);
}
COUNTED int pthread_mutex_unlock(pthread_mutex_t* m) {
  countLock();
  static auto unlock = real<int (*)(pthread_mutex_t*)>("pthread_mutex_unlock");
  return unlock(m);
}
COUNTED int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
  countLock();
  static auto lock = real<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
  return lock(l);
}
COUNTED int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
  countLock();
  static auto lock = real<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
  return lock(l);
}

namespace {

struct Counts {
  long allocations, deallocations, locks;
};

// Counts what `audio` does.
template <typename Audio>
Counts whileCounting(Audio audio) {
  // Counters are zeroed before each window, so every result reflects only that lambda. Anything
  // the lambda itself allocates, including test code, counts too.
  allocations = deallocations = lockCalls = 0;
  counting = true;
  audio();
  counting = false;
  return {allocations.load(), deallocations.load(), lockCalls.load()};
}

intptr_t host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

class AllocationLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = dlopen(SORVEX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    // The entry point is not checked for null here; a missing export fails when a test calls it.
    entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(library, "VSTPluginMain"));
  }
  void TearDown() override { dlclose(library); }
  void* library = nullptr;
  AEffect* (*entry)(audioMasterCallback) = nullptr;
};

struct Block {
  std::vector<float> l, r, ol, orr;
  float* in[2];
  float* out[2];
  // A 0.7-amplitude sine whose level alternates every 300 samples between full and 1 percent, so
  // the signal moves between loud and quiet passages. The right channel is the inverted left.
  explicit Block(size_t n) : l(n), r(n), ol(n), orr(n) {
    for (size_t i = 0; i < n; ++i) {
      l[i] = 0.7f * std::sin(0.02f * static_cast<float>(i)) * ((i / 300) % 2 ? 0.01f : 1.0f);
      r[i] = -l[i];
    }
    in[0] = l.data();
    in[1] = r.data();
    out[0] = ol.data();
    out[1] = orr.data();
  }
  int32_t frames() const { return static_cast<int32_t>(l.size()); }
};

TEST_F(AllocationLockTest, AudioAllocatesOnlyToCreateOrGrowTheBusAndNeverLocks) {
  // Three instances from one loaded module; parameter 5 differs between sender and receiver, and
  // plain keeps its default.
  AEffect* sender = entry(host);
  AEffect* receiver = entry(host);
  AEffect* plain = entry(host);
  sender->setParameter(sender, 5, 0.1f);
  receiver->setParameter(receiver, 5, 0.6f);
  receiver->setParameter(receiver, 1, 0.0f);
  plain->setParameter(plain, 3, 0.0f);
  Block block(512);
  // Processes all three instances in order, with the sender first. Plain runs through both the
  // older process callback and processReplacing; the in-place call writes its output over b.in, so
  // the block's input changes from cycle to cycle.
  auto cycle = [&](Block& b) {
    sender->processReplacing(sender, b.in, b.out, b.frames());
    receiver->processReplacing(receiver, b.in, b.out, b.frames());
    plain->process(plain, b.in, b.out, b.frames());
    plain->processReplacing(plain, b.in, b.in, b.frames());  // in place
  };

  // The first counted cycle is the first audio of the module, so it must allocate, and it still
  // must not lock.
  const Counts first = whileCounting([&] { cycle(block); });
  EXPECT_GT(first.allocations, 0) << "the first block creates the bus";
  EXPECT_EQ(first.locks, 0);

  Block shorter(64);
  const Counts steady = whileCounting([&] {
    for (int i = 0; i < 200; ++i) {
      // Indices divisible by 3 use the 64-frame block and the rest use the 512-frame one, so no
      // block exceeds the largest seen so far.
      cycle(i % 3 ? block : shorter);
      if (i == 100) {  // parameter changes between blocks change nothing
        // Counting pauses around setParameter so only the audio that follows is measured.
        counting = false;
        plain->setParameter(plain, 3, 0.4f);
        receiver->setParameter(receiver, 1, 0.9f);
        counting = true;
      }
    }
  });
  EXPECT_EQ(steady.allocations, 0);
  EXPECT_EQ(steady.deallocations, 0);
  EXPECT_EQ(steady.locks, 0);

  // 4096 frames exceeds the earlier maximum of 512, which forces exactly one growth.
  Block longer(4096);
  const Counts growth = whileCounting([&] { cycle(longer); });
  EXPECT_GT(growth.allocations, 0) << "a block longer than any before grows the bus, once";
  EXPECT_EQ(growth.deallocations, 0) << "replaced buffers stay alive until the last instance goes";
  EXPECT_EQ(growth.locks, 0);
  const Counts afterGrowth = whileCounting([&] {
    // Alternating between the 4096-frame and 512-frame blocks after growth must stay
    // allocation-free.
    for (int i = 0; i < 50; ++i) cycle(i % 2 ? longer : block);
  });
  EXPECT_EQ(afterGrowth.allocations, 0);
  EXPECT_EQ(afterGrowth.deallocations, 0);
  EXPECT_EQ(afterGrowth.locks, 0);

  // Reading the meter and the texts from the audio thread is free too.
  const Counts reads = whileCounting([&] {
    // The text buffer lives on the stack, so the reads themselves add no allocation.
    char text[64];
    for (AEffect* e : {sender, receiver, plain}) {
      e->dispatcher(e, effGetVu, 0, 0, nullptr, 0.0f);
      e->getParameter(e, 0);
      // Parameter displays for indices 0 to 5 are fetched for each instance.
      for (int32_t i = 0; i < 6; ++i) e->dispatcher(e, effGetParamDisplay, i, 0, text, 0.0f);
    }
  });
  EXPECT_EQ(reads.allocations, 0);
  EXPECT_EQ(reads.locks, 0);

  for (AEffect* e : {sender, receiver, plain}) e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

#ifdef SORVEX_LV2_BINARY
// The LV2 edition with the inline display offered: run publishes what the
// picture shows and asks for redraws, under control changes, ramps, fades
// and a moving level, without allocating or locking; render (on another
// thread in a host) may allocate.
TEST(Lv2AllocationLockTest, RunWithTheInlineDisplayNeitherAllocatesNorLocks) {
  void* library = dlopen(SORVEX_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto descriptorOf = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"));
  ASSERT_NE(descriptorOf, nullptr);
  const LV2_Descriptor* descriptor = descriptorOf(0);
  // Static, so the captureless lambda below can reach it and still convert to a plain function
  // pointer.
  static std::atomic<int> requests{0};
  LV2_Inline_Display queueDraw{nullptr, [](void*) { ++requests; }};
  // The only feature offered is the queue_draw callback, which counts each redraw request.
  const LV2_Feature feature{"http://harrisonconsoles.com/lv2/inlinedisplay#queue_draw", &queueDraw};
  const LV2_Feature* features[] = {&feature, nullptr};
  LV2_Handle instance = descriptor->instantiate(descriptor, 48000.0, "", features);
  ASSERT_NE(instance, nullptr);

  constexpr uint32_t kFrames = 256;
  std::vector<std::vector<float>> audio(6, std::vector<float>(kFrames));
  // Threshold, Ratio, Output, Attack, Release, Trigger, Key, Enabled, the
  // meters, Curve, Knee, Mix, the key's high-pass, Lookahead, Range, Hold,
  // Link, and the latency.
  float controls[20] = {-30.0f, 0.875f, 0.0f, 5.0f, 100.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f,
                        0.0f,   0.0f,   0.0f, 100.0f, 0.0f, 0.0f, -90.0f, 0.0f, 0.0f, 0.0f};
  // Ports 0 to 5 take audio buffers and ports 6 to 25 take the twenty controls, in the order
  // listed above.
  for (uint32_t port = 0; port < 6; ++port) descriptor->connect_port(instance, port, audio[port].data());
  for (uint32_t port = 6; port < 26; ++port) descriptor->connect_port(instance, port, &controls[port - 6]);
  descriptor->activate(instance);
  auto cycle = [&](int i) {
    for (uint32_t f = 0; f < kFrames; ++f) {
      const float level = (i / 20) % 2 ? 0.9f : 0.01f;
      // Ports 0 and 4 get the same sine and ports 1 and 5 its inversion. The level switches every
      // 20 cycles between 0.9 and 0.01.
      audio[0][f] = audio[4][f] = level * std::sin(0.03f * static_cast<float>(f + i * kFrames));
      audio[1][f] = audio[5][f] = -audio[0][f];
    }
    // Changes only when i is a multiple of 50. For example, i = 50 gives -40 + 50 % 7 = -39.
    controls[0] = i % 50 == 0 ? -40.0f + static_cast<float>(i % 7) : controls[0];  // the table rebuilt
    controls[2] = static_cast<float>(i % 5);                                     // Output ramps
    controls[6] = static_cast<float>((i / 30) % 2);                              // the key switches
    // Zero only when i % 97 is 50, so at i = 50, 147, 244 and so on.
    controls[7] = i % 97 == 50 ? 0.0f : 1.0f;                                    // the bypass fades
    // The everyday controls come and go: the general path, its delay lines
    // restarting, a lookahead limiter, the key's filter, hold, unlinked.
    const bool everyday = (i / 100) % 2 == 1;
    controls[12] = everyday ? 6.0f : 0.0f;
    controls[13] = everyday ? 60.0f : 100.0f;
    controls[14] = everyday ? 90.0f : 0.0f;
    // Cycles through 1, 2 and 3 as i / 200 advances.
    controls[15] = everyday ? static_cast<float>(1 + (i / 200) % 3) : 0.0f;
    controls[17] = everyday ? 30.0f : 0.0f;
    controls[18] = everyday ? 1.0f : 0.0f;
    controls[1] = everyday && i % 3 == 0 ? 1.0f : 0.875f;
    descriptor->run(instance, kFrames);
  };
  // Runs before counting starts, so the expected first allocation stays outside the window.
  cycle(0);  // the first block creates the trigger bus

  const Counts steady = whileCounting([&] {
    for (int i = 1; i < 2000; ++i) cycle(i);
  });
  EXPECT_EQ(steady.allocations, 0);
  EXPECT_EQ(steady.deallocations, 0);
  EXPECT_EQ(steady.locks, 0);
  // More than ten redraw requests must arrive during the counted cycles, which shows the display
  // path actually ran.
  EXPECT_GT(requests, 10) << "redraws were asked for while counting";

  descriptor->deactivate(instance);
  descriptor->cleanup(instance);
  dlclose(library);
}
#endif

#ifdef SORVEX_CLAP_PATH
// The CLAP edition after activation: process with parameter events at
// offsets (a table rebuilt, Output ramps, the bypass, the everyday
// controls), neither allocating nor locking.
TEST(ClapAllocationLockTest, ProcessNeitherAllocatesNorLocks) {
  claptest::Module module(SORVEX_CLAP_PATH);
  ASSERT_TRUE(module.error.empty()) << module.error;
  claptest::Host host;
  const clap_plugin_t* plugin =
      module.factory->create_plugin(module.factory, &host.host, module.factory->get_plugin_descriptor(module.factory, 0)->id);
  ASSERT_TRUE(plugin && plugin->init(plugin));
  constexpr uint32_t kFrames = 256;
  ASSERT_TRUE(plugin->activate(plugin, 48000, 1, kFrames));
  ASSERT_TRUE(plugin->start_processing(plugin));
  claptest::Audio audio(kFrames);
  claptest::Events events;
  // Capacity is reserved before counting, because the event list is cleared and refilled inside
  // the counted window with at most seven events per cycle.
  events.values.reserve(16);
  auto cycle = [&](int i) {
    for (uint32_t f = 0; f < kFrames; ++f) {
      const float level = (i / 20) % 2 ? 0.9f : 0.01f;
      audio.in[0][f] = audio.key[0][f] = level * std::sin(0.03f * static_cast<float>(f + i * kFrames));
      audio.in[1][f] = audio.key[1][f] = -audio.in[0][f];
    }
    events.values.clear();
    const bool everyday = (i / 100) % 2 == 1;
    // Arguments are frame offset, parameter id and value in plain units.
    events.add(0, 2, static_cast<double>(i % 5));              // Output
    if (i % 50 == 0) events.add(17, 0, -40.0 + i % 7);          // Threshold: the table rebuilt
    events.add(100, 7, i % 97 == 50 ? 1.0 : 0.0);               // Bypass
    events.add(130, 12, everyday ? 6.0 : 0.0);                  // Knee
    events.add(130, 14, everyday ? 90.0 : 0.0);                 // the key's high-pass
    events.add(200, 17, everyday ? 30.0 : 0.0);                 // Hold
    events.add(200, 18, everyday ? 1.0 : 0.0);                  // Link
    const claptest::Events& list = events;
    const clap_process_t process = audio.process(kFrames, list);
    plugin->process(plugin, &process);
  };
  // The first process call happens outside the counted window.
  cycle(0);
  const Counts steady = whileCounting([&] {
    for (int i = 1; i < 2000; ++i) cycle(i);
  });
  EXPECT_EQ(steady.allocations, 0);
  EXPECT_EQ(steady.deallocations, 0);
  EXPECT_EQ(steady.locks, 0);
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  plugin->destroy(plugin);
}
#endif

#ifdef SORVEX_VST3_BINARY
// The VST3 edition once active: process with automation at offsets (a
// table rebuilt, Output ramps, the bypass, the everyday controls) and the
// sidechain bus, neither allocating nor locking.
TEST(Vst3AllocationLockTest, ProcessNeitherAllocatesNorLocks) {
  vst3test::Module module(SORVEX_VST3_BINARY);
  ASSERT_TRUE(module.error.empty()) << module.error;
  vst3test::Instance plugin(module);
  constexpr int32_t kFrames = 256;
  ASSERT_TRUE(plugin.start(48000, kFrames));
  vst3test::Audio audio(kFrames);
  vst3test::Changes changes;
  auto cycle = [&](int i) {
    for (int32_t f = 0; f < kFrames; ++f) {
      const float level = (i / 20) % 2 ? 0.9f : 0.01f;
      audio.in[0][f] = audio.key[0][f] = level * std::sin(0.03f * static_cast<float>(f + i * kFrames));
      audio.in[1][f] = audio.key[1][f] = -audio.in[0][f];
    }
    changes.clear();
    const bool everyday = (i / 100) % 2 == 1;
    // Here the parameter id comes first and the offset second, the reverse of the CLAP events;
    // values are normalized to 0 to 1.
    changes.add(2, 0, 0.7 + 0.01 * (i % 5));                  // Output
    changes.add(0, 17, i % 50 == 0 ? 0.3 + 0.01 * (i % 7) : 0.3);  // Threshold: the table rebuilt
    changes.add(7, 100, i % 97 == 50 ? 1.0 : 0.0);            // Bypass
    changes.add(12, 130, everyday ? 0.25 : 0.0);              // Knee
    changes.add(14, 130, everyday ? 0.2 : 0.0);               // the key's high-pass
    changes.add(17, 200, everyday ? 0.1 : 0.0);               // Hold
    changes.add(18, 200, everyday ? 1.0 : 0.0);               // Link
    // The last change, at frame 250, still falls inside the 256-frame block.
    changes.add(6, 250, (i / 30) % 2);                        // Key
    v3_process_data data = audio.data(kFrames, &changes);
    plugin.proc()->process(plugin.processor, &data);
  };
  cycle(0);  // the trigger bus made, every queue made
  const Counts steady = whileCounting([&] {
    for (int i = 1; i < 2000; ++i) cycle(i);
  });
  EXPECT_EQ(steady.allocations, 0);
  EXPECT_EQ(steady.deallocations, 0);
  EXPECT_EQ(steady.locks, 0);
  plugin.stop();
}
#endif

TEST_F(AllocationLockTest, TheCounterSeesAllocationsAndLocks) {
  // Checks the counter itself: one new/delete pair and one malloc/free pair must give 2 and 2, and
  // one lock plus one unlock must give 2 lock calls.
  const Counts counted = whileCounting([] {
    delete new int(1);
    std::free(std::malloc(16));
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
  });
  EXPECT_EQ(counted.allocations, 2);
  EXPECT_EQ(counted.deallocations, 2);
  EXPECT_EQ(counted.locks, 2);
}

}  // namespace
