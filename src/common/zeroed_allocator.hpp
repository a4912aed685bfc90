#pragma once
// An allocator for large buffers that start as zeros. The block comes from
// calloc, which hands out fresh pages from the system without clearing them,
// and value-initialised elements are left as they came: a page costs nothing
// until it is first used. For buffers sized once: growing one back after a
// shrink keeps the old bytes.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace common {

template <typename T>
struct ZeroedAllocator {
    static_assert(std::is_trivial_v<T>, "elements must be valid as zero bytes");
    using value_type = T;

    ZeroedAllocator() = default;
    template <typename U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        void* block = std::calloc(n, sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) noexcept { std::free(block); }

    template <typename U>
    void construct(U*) noexcept {}  // calloc made it zero
    template <typename U, typename... Args>
    void construct(U* element, Args&&... args) {
        std::construct_at(element, std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const ZeroedAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace common
