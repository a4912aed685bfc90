#pragma once
// Forced inlining for the per-cycle and per-pixel paths, in optimised builds
// only: at -O0 (the sanitizer and fuzz builds) it would make each copy of the
// processor core take many minutes to compile and gain nothing.

#if defined(__OPTIMIZE__)
#define QUORLAN_ALWAYS_INLINE [[gnu::always_inline]]
#else
#define QUORLAN_ALWAYS_INLINE
#endif
