/*
 * Owns a calloc block whose untouched bytes read as zero. Copying and resizing build a second
 * block first and then move it into place, so a failed allocation throws while the old contents
 * are still intact.
 */
#include "common/zeroed_bytes.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace common {

namespace {

std::uint8_t* zeroed_block(std::size_t size) {
    // One byte at least, so an empty block still has an address.
    void* block = std::calloc(std::max<std::size_t>(size, 1), 1);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(block);
}

}  // namespace

void ZeroedBytes::Free::operator()(std::uint8_t* block) const { std::free(block); }

ZeroedBytes::ZeroedBytes(std::size_t size) : bytes_(zeroed_block(size)), size_(size) {}

ZeroedBytes::ZeroedBytes(const ZeroedBytes& other) : ZeroedBytes(other.size_) {
    std::memcpy(data(), other.data(), size_);
}

ZeroedBytes& ZeroedBytes::operator=(const ZeroedBytes& other) {
    if (this != &other) *this = ZeroedBytes(other);
    return *this;
}

void ZeroedBytes::resize(std::size_t size) {
    ZeroedBytes resized(size);
    // Only the shared prefix is copied; a grown tail stays as calloc gave it. The block is
    // replaced even at an equal size, so earlier pointers into it no longer hold.
    std::memcpy(resized.data(), data(), std::min(size, size_));
    *this = std::move(resized);
}

bool ZeroedBytes::operator==(const ZeroedBytes& other) const {
    return size_ == other.size_ && std::memcmp(data(), other.data(), size_) == 0;
}

}  // namespace common
