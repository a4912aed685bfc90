#pragma once
// Bytes on the heap that grow toward a limit in bounded steps, for decoders
// of outside input. Large blocks grow by remapping rather than copying, so
// holding n bytes needs about n bytes, also while growing. Running out of
// memory is an error value, never an exception.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/result.hpp"

namespace common {

class ByteBuffer {
public:
    ByteBuffer() = default;
    // A copy of the bytes (throws std::bad_alloc like any container).
    explicit ByteBuffer(std::span<const std::uint8_t> bytes);
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer();

    // Free room after the bytes in use, grown when none is left by one step
    // (at most max_step bytes) but never past `limit` bytes in all; empty
    // once `limit` bytes are in use. Fails with "out of memory".
    Result<std::span<std::uint8_t>> room(std::uint64_t limit);
    // Room for `n` bytes in all, in one allocation, when there is less.
    // Fails with "out of memory".
    Result<void> reserve(std::uint64_t n);
    // Marks `n` bytes of the room as used.
    void commit(std::size_t n) { size_ += n; }

    std::uint64_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }
    std::span<const std::uint8_t> bytes() const { return {data_, static_cast<std::size_t>(size_)}; }

    static constexpr std::uint64_t min_step = 64 << 10;
    static constexpr std::uint64_t max_step = 64 << 20;

private:
    std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t capacity_ = 0;
};

}  // namespace common
