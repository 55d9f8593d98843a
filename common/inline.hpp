// KIN_INLINE: forces inlining of the small steps of the chain walk where the compiler allows it.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define KIN_INLINE __attribute__((always_inline)) inline
#elif defined(_MSC_VER)
#define KIN_INLINE __forceinline
#else
#define KIN_INLINE inline
#endif
