/*
 * Scales an RGB frame into a canvas-sized RGBA picture in two steps, and separately makes the grey
 * noise and text lines for when there is no picture. prepare_cache turns a ScaleKey into the
 * rectangle, the row and column maps and a black canvas; draw_scaled then only follows those maps,
 * so it must run after prepare_cache on the same cache and with a frame of the key's size.
 */
#include "desktop/presentation/software_picture.hpp"

#include <algorithm>
#include <cstring>

namespace desktop::presentation {

ScaleKey scale_key(std::uint64_t canvas_w, std::uint64_t canvas_h, std::uint64_t frame_w, std::uint64_t frame_h,
                   std::uint8_t scanlines, bool maintain_aspect, machines::MachineKind kind) {
    return {canvas_w, canvas_h, frame_w, frame_h, scanlines, maintain_aspect,
            kind == machines::MachineKind::SpectrumNext};
}

bool prepare_cache(ScaleCache& cache, const ScaleKey& key) {
    // A fresh cache can already equal an all-zero key, so the empty picture is tested as well. A
    // canvas without area stays empty and is rebuilt on each call.
    if (cache.key == key && !cache.canvas_pixels.empty()) return false;
    cache.key = key;
    // The key holds only the aspect choice, so one non-Next kind stands for all the others.
    cache.rect = picture_rect(key.canvas_w, key.canvas_h, key.maintain_aspect,
                              key.next_aspect ? machines::MachineKind::SpectrumNext : machines::MachineKind::Spectrum48K);
    const PictureRect& r = cache.rect;
    cache.col_map.resize(r.w);
    for (std::uint64_t i = 0; i < r.w; ++i) cache.col_map[i] = source_index(i, key.frame_w, r.w);
    cache.row_map.resize(r.h);
    for (std::uint64_t j = 0; j < r.h; ++j) {
        const std::uint64_t source = source_index(j, key.frame_h, r.h);
        // A gap is a destination row that repeats the source row above it. Two source rows on six
        // destination rows map to 0 0 0 1 1 1, with gaps at 1, 2, 4 and 5; without enlargement
        // there are no repeats and no gaps.
        const bool gap = key.scanlines != 0 && j > 0 && source == source_index(j - 1, key.frame_h, r.h);
        cache.row_map[j] = {source, gap};
    }
    cache.canvas_pixels.assign(key.canvas_w * key.canvas_h * 4, 0);
    // Alpha is set once here; draw_scaled writes only the three colour bytes and relies on it.
    for (std::size_t p = 3; p < cache.canvas_pixels.size(); p += 4) cache.canvas_pixels[p] = 255;
    return true;
}

void draw_scaled(ScaleCache& cache, const std::uint8_t* frame) {
    const PictureRect& r = cache.rect;
    if (r.w == 0 || r.h == 0) return;
    const std::uint64_t stride = cache.key.canvas_w * 4;
    const std::uint64_t frame_stride = cache.key.frame_w * 3;
    const unsigned f = scanline_factor(cache.key.scanlines);
    const std::uint64_t* cols = cache.col_map.data();
    std::uint8_t* row0 = cache.canvas_pixels.data() + r.y * stride + r.x * 4;
    for (std::uint64_t j = 0; j < r.h; ++j) {
        const RowEntry entry = cache.row_map[j];
        std::uint8_t* out = row0 + j * stride;
        // A row equal to the one above in both source and gap is copied whole. At triple height
        // the second row is computed dimmed and the third copies it.
        if (j > 0 && cache.row_map[j - 1].source == entry.source && cache.row_map[j - 1].gap == entry.gap) {
            std::memcpy(out, out - stride, r.w * 4);
            continue;
        }
        const std::uint8_t* src = frame + entry.source * frame_stride;
        if (entry.gap) {
            for (std::uint64_t i = 0; i < r.w; ++i, out += 4) {
                const std::uint8_t* p = src + cols[i] * 3;
                // The factor is in 256ths, so 200 at factor 128 becomes 100.
                out[0] = static_cast<std::uint8_t>(p[0] * f / 256);
                out[1] = static_cast<std::uint8_t>(p[1] * f / 256);
                out[2] = static_cast<std::uint8_t>(p[2] * f / 256);
            }
        } else {
            for (std::uint64_t i = 0; i < r.w; ++i, out += 4) {
                const std::uint8_t* p = src + cols[i] * 3;
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
            }
        }
    }
}

void draw_static(std::uint32_t paint, std::uint64_t width, std::uint64_t height, std::vector<std::uint8_t>& rgba) {
    rgba.resize(width * height * 4);
    const std::uint32_t seed = paint * 0x9E3779B1u;
    for (std::uint64_t y = 0; y < height; ++y) {
        // Halving y and x gives both rows and both columns of a block the same hash input.
        const std::uint32_t r = static_cast<std::uint32_t>(y / 2) * 9277141u;
        std::uint8_t* out = rgba.data() + y * width * 4;
        for (std::uint64_t x = 0; x < width; x += 2) {
            std::uint32_t v = r ^ seed ^ (static_cast<std::uint32_t>(x / 2) * 1973173u);
            v ^= v >> 15;
            v *= 739982445u;
            v ^= v >> 12;
            // Maps 0..255 to the grey range 8..167.
            const auto level = static_cast<std::uint8_t>((v & 0xFF) * 5 / 8 + 8);
            // With an odd width the last block is one pixel wide.
            const std::uint64_t n = std::min<std::uint64_t>(2, width - x);
            for (std::uint64_t k = 0; k < n; ++k, out += 4) {
                out[0] = out[1] = out[2] = level;
                out[3] = 255;
            }
        }
    }
}

// A height of 600 gives 42 and 20 points and a margin of 25; the clamps hold the sizes on very
// small or large canvases.
StaticText static_text_layout(std::int64_t height) {
    return {static_cast<int>(std::clamp<std::int64_t>(height / 14, 16, 64)),
            static_cast<int>(std::clamp<std::int64_t>(height / 30, 10, 32)),
            static_cast<int>(std::max<std::int64_t>(height / 24, 12))};
}

std::vector<std::string> static_lines(std::string_view message) {
    std::vector<std::string> lines{"No Input"};
    while (!message.empty()) {
        const std::size_t end = message.find('\n');
        // Without a further LF, end is npos and the line is the whole rest. The message "a\r\n\nb"
        // adds "a" and "b".
        std::string_view line = message.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        message.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace desktop::presentation
