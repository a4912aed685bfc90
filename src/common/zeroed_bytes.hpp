#pragma once
// A large block of bytes that starts as zeros. It comes from calloc, which
// hands out fresh pages from the system without clearing them: a page costs
// nothing until it is first used. Unlike a vector, making, copying and
// freeing it never touch the bytes one at a time, even in an unoptimised
// build.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace common {

class ZeroedBytes {
public:
    explicit ZeroedBytes(std::size_t size);
    ZeroedBytes(const ZeroedBytes& other);
    ZeroedBytes& operator=(const ZeroedBytes& other);
    ZeroedBytes(ZeroedBytes&&) noexcept = default;
    ZeroedBytes& operator=(ZeroedBytes&&) noexcept = default;

    // Bytes past the old size read as zeros; those within it are kept.
    void resize(std::size_t size);

    std::size_t size() const { return size_; }
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::uint8_t* begin() { return data(); }
    std::uint8_t* end() { return data() + size_; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size_; }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    std::uint8_t& back() { return bytes_[size_ - 1]; }

    bool operator==(const ZeroedBytes& other) const;

private:
    struct Free {
        void operator()(std::uint8_t* block) const;
    };
    std::unique_ptr<std::uint8_t[], Free> bytes_;
    std::size_t size_ = 0;
};

}  // namespace common
