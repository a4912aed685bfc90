#pragma once
// Replaces the global operator new to count heap allocations, in all and
// per thread, and to track the largest one. Include it in
// one source file of a benchmark or test program only.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// The replaced operators pair malloc with free; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// clang's ThreadSanitizer runtime defines the global operators itself, not
// replaceably: there the counts stay zero, and the other builds check them.
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORLAN_RUNTIME_OWNS_OPERATOR_NEW
#endif
#endif

namespace bench_support {

inline std::atomic<std::uint64_t> allocations{0};
inline thread_local std::uint64_t thread_allocations = 0;  // this thread's share
inline std::atomic<std::size_t> largest_allocation{0};  // bytes; a caller may reset it

}  // namespace bench_support

#ifndef QUORLAN_RUNTIME_OWNS_OPERATOR_NEW
void* operator new(std::size_t size) {
    bench_support::allocations.fetch_add(1, std::memory_order_relaxed);
    ++bench_support::thread_allocations;
    std::size_t largest = bench_support::largest_allocation.load(std::memory_order_relaxed);
    while (size > largest && !bench_support::largest_allocation.compare_exchange_weak(largest, size)) {
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
