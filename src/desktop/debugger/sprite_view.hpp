#pragma once
// The sprite viewer's picture: the Next's pattern image scaled by nearest
// neighbour into the canvas, keeping its aspect, centred on a dark ground.

#include <cstdint>
#include <optional>
#include <vector>

#include "frontend/session/shared_state.hpp"
#include "machines/machine.hpp"

namespace desktop::debugger {

inline constexpr std::uint8_t sprite_background[3] = {0x18, 0x18, 0x1C};

struct SpritePlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const SpritePlacement&) const = default;
};

// Where an image of width × height lands on a canvas; none when nothing is drawn.
std::optional<SpritePlacement> place_sprite_image(std::uint64_t width, std::uint64_t height, int canvas_width,
                                                  int canvas_height);

// The canvas as RGBA bytes: the background with the image, if any, on it.
std::vector<std::uint8_t> sprite_canvas_pixels(const machines::RgbImage* image, int canvas_width, int canvas_height);

// The canvas of the image the shared state holds; none for an empty canvas,
// which never takes the lock. The lock is held only to share the image.
std::optional<std::vector<std::uint8_t>> paint_sprite_canvas(frontend::session::SharedState& shared,
                                                             int canvas_width, int canvas_height);

// Status text 0 (no image), 1 (live) or 2 (frozen).
const char* sprite_status_text(std::uint8_t index);

}  // namespace desktop::debugger
