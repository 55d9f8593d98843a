// KIN_INLINE forces inlining of the small steps of the chain walk where the compiler allows it;
// KIN_NOINLINE keeps a rarely taken path out of the hot one.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define KIN_INLINE __attribute__((always_inline)) inline
#define KIN_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define KIN_INLINE __forceinline
#define KIN_NOINLINE __declspec(noinline)
#else
#define KIN_INLINE inline
#define KIN_NOINLINE
#endif
