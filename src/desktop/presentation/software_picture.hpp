#pragma once
// The software path's pictures, built in memory: the frame scaled into a
// canvas-sized RGBA picture through precomputed maps, and the grey static
// shown while the emulation has no picture.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/presentation/picture_rect.hpp"
#include "machines/machine_kind.hpp"

namespace desktop::presentation {

struct ScaleKey {
    std::uint64_t canvas_w = 0;
    std::uint64_t canvas_h = 0;
    std::uint64_t frame_w = 0;
    std::uint64_t frame_h = 0;
    std::uint8_t scanlines = 0;
    bool maintain_aspect = false;
    bool next_aspect = false;  // 320:256 rather than 352:296

    bool operator==(const ScaleKey&) const = default;
};

struct RowEntry {
    std::uint64_t source = 0;
    bool gap = false;
};

// The maps and the picture, reused until the key changes.
struct ScaleCache {
    ScaleKey key;
    PictureRect rect;
    std::vector<std::uint64_t> col_map;
    std::vector<RowEntry> row_map;
    std::vector<std::uint8_t> canvas_pixels;  // canvas_w × canvas_h × 4, RGBA
};

ScaleKey scale_key(std::uint64_t canvas_w, std::uint64_t canvas_h, std::uint64_t frame_w, std::uint64_t frame_h,
                   std::uint8_t scanlines, bool maintain_aspect, machines::MachineKind kind);

// Rebuilds the maps and a black picture when the key differs or there is no
// picture yet; true when it rebuilt.
bool prepare_cache(ScaleCache& cache, const ScaleKey& key);

// Writes the frame (RGB, frame_w × frame_h of the key, at least that many
// bytes) through the maps into the picture; gap rows are dimmed.
void draw_scaled(ScaleCache& cache, const std::uint8_t* frame);

// Fills `rgba` (width × height × 4) with 2×2 blocks of grey static seeded by
// the paint number.
void draw_static(std::uint32_t paint, std::uint64_t width, std::uint64_t height, std::vector<std::uint8_t>& rgba);

// Font sizes (points) and margin (pixels) of the no-picture text for a canvas
// `height` pixels tall.
struct StaticText {
    int title_points = 0;
    int line_points = 0;
    int margin = 0;

    bool operator==(const StaticText&) const = default;
};
StaticText static_text_layout(std::int64_t height);

// "No Input" followed by the message's non-empty lines (CR before LF ignored).
std::vector<std::string> static_lines(std::string_view message);

}  // namespace desktop::presentation
