// Layer 2 fetched one image line at a time: 256 × 192 at 8 bits, 320 × 256
// at 8 bits and 640 × 256 at 4 bits, the wide modes stored column by column.

#include "next/picture.hpp"

namespace next {

Layer2Drawn fetch_layer2_line(PictureBuffers& out, const LayerInputs& in, const Layer2Inputs& l2, bool wide,
                              unsigned line) {
    std::uint32_t* records = out.layer2_line.data();
    const unsigned count = wide ? kImageWidth : 256;
    const Layer2Display& d = l2.layer2;
    const auto& clip = l2.clip.coords;
    const std::uint32_t* colours = l2.colours;
    const std::uint32_t base = ((2u * l2.bank + 32) & 0xFF) * 0x2000u;
    const unsigned offset = d.palette_offset << 4;
    const bool shown = d.enabled && (d.resolution != 0) == wide && (l2.bank & 0x70) != 0x70;

    if (!wide) {
        const unsigned display_line = line - kUlaTop;
        if (!shown || line < kUlaTop || line >= kUlaTop + kUlaLines || display_line < clip[2] ||
            display_line > clip[3] || clip[0] > clip[1]) {
            std::fill_n(records, count, 0);
            return {};
        }
        std::fill_n(records, clip[0], 0);
        std::fill(records + clip[1] + 1, records + count, 0);
        const std::uint8_t* row = in.physical.data() + base + ((display_line + d.scroll_y) % 192) * 256;
        std::uint32_t common = kLayer2Opaque | kLayer2Priority;
        for (unsigned x = clip[0]; x <= clip[1]; ++x) {
            const std::uint32_t record = colours[static_cast<std::uint8_t>(row[(d.scroll_x + x) & 0xFF] + offset)];
            records[x] = record;
            common &= record;
        }
        return {kUlaLeft + 2 * clip[0], kUlaLeft + 2 * (clip[1] + 1u), common};
    }
    const unsigned x_first = clip[0] * 4u;
    const unsigned x_last = clip[1] < 159 ? clip[1] * 4u + 3 : kImageWidth - 1;
    if (!shown || line < clip[2] || line > clip[3] || x_first > x_last) {
        std::fill_n(records, count, 0);
        return {};
    }
    std::fill_n(records, x_first, 0);
    std::fill(records + x_last + 1, records + count, 0);
    // Column c's byte of this line is at c × 256; each column covers two pixels.
    const std::uint8_t* row = in.physical.data() + base + ((d.scroll_y + line) & 0xFF);
    unsigned column = (d.scroll_x % 320 + x_first / 2) % 320;
    std::uint32_t common = kLayer2Opaque | kLayer2Priority;
    if (d.resolution == 2) {
        for (unsigned p = x_first; p < x_last; p += 2) {
            const std::uint8_t byte = row[column * 256];
            records[p] = colours[((byte >> 4) | offset) & 0xFF];
            records[p + 1] = colours[((byte & 0x0F) | offset) & 0xFF];
            common &= records[p] & records[p + 1];
            if (++column == 320) column = 0;
        }
    } else {
        for (unsigned p = x_first; p < x_last; p += 2) {
            const std::uint32_t record = colours[static_cast<std::uint8_t>(row[column * 256] + offset)];
            records[p] = record;
            records[p + 1] = record;
            common &= record;
            if (++column == 320) column = 0;
        }
    }
    return {x_first, x_last + 1, common};
}

}  // namespace next
