/*
 * Draws the sprite picture into an RGBA buffer of the canvas's size. paint_sprite_canvas takes a
 * reference to the shared image under the lock, then sprite_canvas_pixels fills the background,
 * asks place_sprite_image for the target rectangle and samples the image into it. When there is no
 * image or it cannot be placed, the plain background is the result.
 */
#include "desktop/debugger/sprite_view.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace desktop::debugger {

std::optional<SpritePlacement> place_sprite_image(std::uint64_t w, std::uint64_t h, int canvas_width,
                                                  int canvas_height) {
    if (w == 0 || h == 0 || canvas_width <= 0 || canvas_height <= 0) return std::nullopt;
    const auto cw = static_cast<std::uint64_t>(canvas_width);
    const auto ch = static_cast<std::uint64_t>(canvas_height);
    // Each side is scaled to fit the other and capped at the canvas. An image of 128 × 256 on a
    // canvas of 360 × 400 gives a width of 200 and a height of min(720, 400) = 400, placed at x
    // 80, y 0.
    const std::uint64_t dw = std::min(w * ch / h, cw);
    const std::uint64_t dh = std::min(h * cw / w, ch);
    // Integer division can round a very flat or narrow image to nothing: 1000 × 1 on 100 × 100 has
    // a height of 0.
    if (dw == 0 || dh == 0) return std::nullopt;
    return SpritePlacement{static_cast<int>((cw - dw) / 2), static_cast<int>((ch - dh) / 2), static_cast<int>(dw),
                           static_cast<int>(dh)};
}

std::vector<std::uint8_t> sprite_canvas_pixels(const machines::RgbImage* image, int canvas_width, int canvas_height) {
    const auto cw = static_cast<std::size_t>(std::max(canvas_width, 0));
    const auto ch = static_cast<std::size_t>(std::max(canvas_height, 0));
    std::vector<std::uint8_t> rgba(cw * ch * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = sprite_background[0];
        rgba[i + 1] = sprite_background[1];
        rgba[i + 2] = sprite_background[2];
        rgba[i + 3] = 0xFF;
    }
    if (image == nullptr) return rgba;
    const std::uint64_t w = image->width;
    const std::uint64_t h = image->height;
    // The pixel buffer must hold three bytes for each of w × h pixels. Dividing its size instead
    // of multiplying the sides avoids overflow, and w is already known not to be zero.
    if (w == 0 || h == 0 || image->pixels.size() / 3 / w < h) return rgba;
    const std::optional<SpritePlacement> place = place_sprite_image(w, h, canvas_width, canvas_height);
    if (!place) return rgba;
    const auto dw = static_cast<std::uint64_t>(place->width);
    const auto dh = static_cast<std::uint64_t>(place->height);
    for (std::uint64_t r = 0; r < dh; ++r) {
        // Nearest neighbour, rounded down: with 2 source rows drawn as 4, target rows 0 to 3 read
        // rows 0, 0, 1, 1.
        const std::uint64_t source_row = std::min(r * h / dh, h - 1);
        std::uint8_t* out = &rgba[((static_cast<std::size_t>(place->y) + r) * cw + static_cast<std::size_t>(place->x)) * 4];
        for (std::uint64_t c = 0; c < dw; ++c, out += 4) {
            const std::uint64_t source_column = std::min(c * w / dw, w - 1);
            const std::uint8_t* in = &image->pixels[(source_row * w + source_column) * 3];
            // Only the colours are written; alpha keeps the 0xFF from the background fill.
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }
    return rgba;
}

std::optional<std::vector<std::uint8_t>> paint_sprite_canvas(frontend::session::SharedState& shared,
                                                             int canvas_width, int canvas_height) {
    if (canvas_width <= 0 || canvas_height <= 0) return std::nullopt;
    std::shared_ptr<const machines::RgbImage> image;
    {
        std::lock_guard lock(shared.mutex);
        // The copied pointer keeps the image alive after the lock is released, even if the shared
        // state moves on to another one, so the slow scaling runs unlocked.
        image = shared.sprite_snapshot;
    }
    return sprite_canvas_pixels(image.get(), canvas_width, canvas_height);
}

const char* sprite_status_text(std::uint8_t index) {
    static constexpr std::array<const char*, 3> texts = {
        "Sprite RAM is a Next feature — no data on this machine",
        "Live — updating every frame",
        "Frozen — press Refresh for a new snapshot",
    };
    // An index past the table gives the last text.
    return texts[std::min<std::size_t>(index, texts.size() - 1)];
}

}  // namespace desktop::debugger
