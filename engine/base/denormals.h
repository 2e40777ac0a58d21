// Flush-to-zero and denormals-are-zero for an audio call, so a decaying tail
// costs no more than loud audio; the caller's mode comes back on return.
#pragma once

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>

// Writing the mode waits for all floating-point work in flight, which costs
// a short block a good part of its time. So the mode is written only when
// engaged: a caller that already runs with both bits set (as many hosts'
// audio threads do) is left alone, and a block that provably meets no
// subnormal value computes the same bits either way and need not engage it.
class DenormalFlush {
 public:
  DenormalFlush() : saved(_mm_getcsr()) {}
  ~DenormalFlush() {
    if (isEngaged) _mm_setcsr(saved);
  }
  DenormalFlush(const DenormalFlush&) = delete;
  DenormalFlush& operator=(const DenormalFlush&) = delete;

  bool callerFlushes() const { return (saved & kBoth) == kBoth; }
  bool engaged() const { return isEngaged; }
  void engage() {
    if (isEngaged || callerFlushes()) return;
    _mm_setcsr(saved | kBoth);
    isEngaged = true;
  }

 private:
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  static constexpr unsigned kBoth = kFlushToZero | kDenormalsAreZero;
  unsigned saved;
  bool isEngaged = false;
};
#else
// Without the mode there is nothing to engage.
class DenormalFlush {
 public:
  bool callerFlushes() const { return true; }
  bool engaged() const { return true; }
  void engage() {}
};
#endif
