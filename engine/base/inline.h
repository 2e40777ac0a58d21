// Marks the parts of the audio loop that are always inlined into it (the
// detector runs here, the chunk run in the signal path), so that the
// per-sample work and its state stay in registers.
#pragma once

#if defined(__GNUC__)
#define SORVEX_INLINE inline __attribute__((always_inline))
#define SORVEX_INLINE_LAMBDA __attribute__((always_inline))
#else
#define SORVEX_INLINE inline
#define SORVEX_INLINE_LAMBDA
#endif
