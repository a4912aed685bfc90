#pragma once
// Where the frame goes on the canvas and how dark its scanline gaps are; the
// GL and software paths share these.

#include <cstdint>

#include "machines/machine_kind.hpp"

namespace desktop::presentation {

// Destination rectangle in physical pixels, origin top left.
struct PictureRect {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t w = 0;
    std::uint64_t h = 0;

    bool operator==(const PictureRect&) const = default;
};

// The whole canvas, or the largest centred rectangle of the machine's aspect
// (320:256 for the Next, 352:296 otherwise).
PictureRect picture_rect(std::uint64_t width, std::uint64_t height, bool maintain_aspect, machines::MachineKind kind);

// Brightness of a gap row: 1.0, 0.75, 0.5, 0.25 for levels 0..3, else 1.0.
float scanline_dim(std::uint8_t level);
// The same in 256ths: 256, 192, 128, 64.
unsigned scanline_factor(std::uint8_t level);

// Source row or column shown at destination `index` of `dest` (nearest).
inline std::uint64_t source_index(std::uint64_t index, std::uint64_t source, std::uint64_t dest) {
    const std::uint64_t s = index * source / dest;
    return s < source ? s : source - 1;
}

}  // namespace desktop::presentation
