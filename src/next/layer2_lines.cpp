// Layer 2 fetched one image line at a time: 256 × 192 at 8 bits, 320 × 256
// at 8 bits and 640 × 256 at 4 bits, the wide modes stored column by column.

#include "next/picture.hpp"

namespace next {
namespace {

std::uint32_t record(std::uint16_t entry, std::uint8_t transparency) {
    std::uint32_t r = packed_rgb(entry);
    if (!globally_transparent(entry, transparency)) r |= kLayer2Opaque;
    if (entry & 0x400) r |= kLayer2Priority;
    return r;
}

}  // namespace

void fetch_layer2_line(PictureBuffers& out, const LayerInputs& in, const Layer2Inputs& l2, bool wide, unsigned line) {
    std::fill_n(out.layer2_line.begin(), wide ? kImageWidth : 256, 0);
    const Layer2Display& d = l2.layer2;
    if (!d.enabled || (d.resolution != 0) != wide || (l2.bank & 0x70) == 0x70) return;
    std::array<std::uint32_t, 256> records;
    for (unsigned i = 0; i < 256; ++i) records[i] = record(l2.palette[i], in.transparency);
    const auto& clip = l2.clip.coords;
    const std::uint32_t base = ((2u * l2.bank + 32) & 0xFF) * 0x2000u;
    const unsigned offset = d.palette_offset << 4;

    if (!wide) {
        if (line < kUlaTop || line >= kUlaTop + kUlaLines) return;
        const unsigned display_line = line - kUlaTop;
        if (display_line < clip[2] || display_line > clip[3]) return;
        const unsigned y = (display_line + d.scroll_y) % 192;
        const std::uint8_t* row = in.physical.data() + base + y * 256;
        for (unsigned x = clip[0]; x <= clip[1]; ++x) {
            const std::uint8_t byte = row[(d.scroll_x + x) & 0xFF];
            out.layer2_line[x] = records[(offset + byte) & 0xFF];
        }
        return;
    }
    if (line < clip[2] || line > clip[3]) return;
    const unsigned row = (d.scroll_y + line) & 0xFF;
    const unsigned x_first = clip[0] * 4u;
    const unsigned x_last = clip[1] < 159 ? clip[1] * 4u + 3 : kImageWidth - 1;
    const bool four_bit = d.resolution == 2;
    unsigned column = (d.scroll_x % 320 + x_first / 2) % 320;
    for (unsigned p = x_first; p <= x_last; ++p) {
        if (p != x_first && (p & 1) == 0 && ++column == 320) column = 0;
        const std::uint8_t byte = in.physical[base + (column / 32) * 0x2000u + (column & 31) * 256 + row];
        const unsigned index = four_bit ? (((p & 1) ? byte & 0x0F : byte >> 4) | offset) & 0xFF
                                        : (offset + byte) & 0xFF;
        out.layer2_line[p] = records[index];
    }
}

}  // namespace next
