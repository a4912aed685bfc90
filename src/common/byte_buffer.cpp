/*
 * Manages one malloc block by hand, so that realloc can extend it. A decoder asks `room` for free
 * space, writes into it and commits the bytes it used; size_ stays within capacity_ only while a
 * commit is no larger than that room.
 */
#include "common/byte_buffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace common {

ByteBuffer::ByteBuffer(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    data_ = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
    if (!data_) throw std::bad_alloc();
    std::memcpy(data_, bytes.data(), bytes.size());
    size_ = capacity_ = bytes.size();
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

Result<void> ByteBuffer::reserve(std::uint64_t n) {
    if (n <= capacity_) return {};
    if (n > SIZE_MAX) return Error("out of memory");
    // realloc moves large blocks by remapping their pages, without a copy.
    void* moved = std::realloc(data_, static_cast<std::size_t>(n));
    // A failed realloc leaves the old block alone, and data_ is not yet touched, so the bytes held
    // so far stay valid.
    if (!moved) return Error("out of memory");
    data_ = static_cast<std::uint8_t*>(moved);
    capacity_ = n;
    return {};
}

Result<std::span<std::uint8_t>> ByteBuffer::room(std::uint64_t limit) {
    if (size_ == capacity_ && capacity_ < limit) {
        // Doubles the capacity within the two bounds: an empty buffer gets 64 KiB, 1 MiB grows to
        // 2 MiB, and 100 MiB grows by only 64 MiB.
        const std::uint64_t step = std::clamp(capacity_, min_step, max_step);
        if (auto grown = reserve(std::min(limit, capacity_ + step)); !grown) return grown.take_error();
    }
    // Both sides are cut to the limit, so a buffer already past it gives an empty span instead of
    // an unsigned wrap.
    const std::uint64_t free = std::min(capacity_, limit) - std::min(size_, limit);
    return std::span<std::uint8_t>(data_ + size_, static_cast<std::size_t>(free));
}

}  // namespace common
