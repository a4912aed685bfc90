#pragma once
// Pointer warping through the X server, apart from the toolkit's connection.

#include <cstdint>

namespace desktop::handlers::mouse {

// Moves the host pointer to screen coordinates through the thread's own X
// display connection; nothing when there is no X display.
void warp_pointer(std::int32_t x, std::int32_t y);

}  // namespace desktop::handlers::mouse
