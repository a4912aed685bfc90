#pragma once
// Frame images handed to the desktop as shares of pooled buffers. A buffer
// is written only while the pool is its one holder, so a frame the desktop
// still paints is never touched; in the steady state nothing is allocated.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace frontend::frame_loop {

using FrameBuffer = std::shared_ptr<std::vector<std::uint8_t>>;
using FramePool = std::vector<FrameBuffer>;

// The first buffer no one else holds (a new one when all are held), filled
// with `pixels`.
const FrameBuffer& fill_free_buffer(FramePool& pool, std::span<const std::uint8_t> pixels);

}  // namespace frontend::frame_loop
