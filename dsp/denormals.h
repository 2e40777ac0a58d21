// Flush-to-zero and denormals-are-zero for the length of an audio call, so a
// decaying tail costs no more than loud audio; the caller's mode comes back on
// return.
#pragma once

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>

// Writing the mode waits for all floating-point work in flight, so a caller
// that already runs with both bits set (as many hosts' audio threads do) is
// left alone.
class DenormalsAreZero {
 public:
  DenormalsAreZero() : saved(_mm_getcsr()) {
    if (!alreadySet()) _mm_setcsr(saved | kBoth);
  }
  ~DenormalsAreZero() {
    if (!alreadySet()) _mm_setcsr(saved);
  }
  DenormalsAreZero(const DenormalsAreZero&) = delete;
  DenormalsAreZero& operator=(const DenormalsAreZero&) = delete;

 private:
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  static constexpr unsigned kBoth = kFlushToZero | kDenormalsAreZero;
  bool alreadySet() const { return (saved & kBoth) == kBoth; }
  unsigned saved;
};
#else
class DenormalsAreZero {};
#endif
