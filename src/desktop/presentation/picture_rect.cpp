/*
 * Computes where the picture sits on the canvas and converts a scanline level to a brightness, in
 * whole-number arithmetic up to the final float.
 */
#include "desktop/presentation/picture_rect.hpp"

#include <algorithm>

namespace desktop::presentation {

PictureRect picture_rect(std::uint64_t width, std::uint64_t height, bool maintain_aspect, machines::MachineKind kind) {
    if (!maintain_aspect) return {0, 0, width, height};
    const bool next = kind == machines::MachineKind::SpectrumNext;
    const std::uint64_t aw = next ? 320 : 352;
    const std::uint64_t ah = next ? 256 : 296;
    // Each side is limited by the other: on 800 × 600 with 352:296, w = min(713, 800) and h =
    // min(672, 600), giving {43, 0, 713, 600}.
    const std::uint64_t w = std::min(aw * height / ah, width);
    const std::uint64_t h = std::min(ah * width / aw, height);
    return {(width - w) / 2, (height - h) / 2, w, h};
}

float scanline_dim(std::uint8_t level) { return static_cast<float>(scanline_factor(level)) / 256.0f; }

unsigned scanline_factor(std::uint8_t level) {
    switch (level) {
        case 1: return 192;
        case 2: return 128;
        case 3: return 64;
        default: return 256;
    }
}

}  // namespace desktop::presentation
