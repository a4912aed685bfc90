#include "frontend/frame_loop/frame_pool.hpp"

#include <cstdlib>

namespace frontend::frame_loop {
namespace {

// use_count is a relaxed read. Copying the share is an acquire-release
// increment that reads the desktop's last decrement, so its reads of the
// buffer happen before our writes.
bool only_pool_holds(const FrameBuffer& buffer) {
    if (buffer.use_count() != 1) return false;
    const FrameBuffer ordered = buffer;
    return ordered.use_count() == 2;
}

}  // namespace

const FrameBuffer& fill_free_buffer(FramePool& pool, std::span<const std::uint8_t> pixels) {
    FrameBuffer* chosen = nullptr;
    for (FrameBuffer& buffer : pool) {
        if (only_pool_holds(buffer)) {
            chosen = &buffer;
            break;
        }
    }
    if (chosen == nullptr) chosen = &pool.emplace_back(std::make_shared<std::vector<std::uint8_t>>());
    if (!only_pool_holds(*chosen)) std::abort();
    (*chosen)->assign(pixels.begin(), pixels.end());
    return *chosen;
}

}  // namespace frontend::frame_loop
