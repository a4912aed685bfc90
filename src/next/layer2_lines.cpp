// Layer 2 fetched one image line at a time: 256 × 192 at 8 bits, 320 × 256
// at 8 bits and 640 × 256 at 4 bits, the wide modes stored column by column.

#include <type_traits>

#include "next/picture.hpp"

namespace next {
namespace {

// The two longest runs of image pixels whose records hide the ULA layer,
// kept as the records are made from pixel `from` on: each record covers
// the two pixels up to `end`, one ULA pixel wide, so runs have even bounds.
// A run closes only at a record that does not hide.
class LongestHidingRuns {
public:
    LongestHidingRuns(std::uint32_t hiding, unsigned from) : hiding_(hiding), start_(from) {}

    void add(std::uint32_t record, unsigned end) {
        if ((record & hiding_) != hiding_) broken_at(end);
    }
    // A record that does not hide, ending at `end`.
    void broken_at(unsigned end) {
        close(end - 2);
        start_ = end;
    }
    // Closes the last run, whose final record ends at `end`, and gives the two longest in order.
    Hidden finish(unsigned end) {
        if (hiding_ == 0) return {};
        close(end);
        return second_.from < best_.from ? Hidden{{second_, best_}} : Hidden{{best_, second_}};
    }

private:
    static unsigned length(HiddenRun run) { return run.to - run.from; }
    void close(unsigned at) {
        const HiddenRun run{start_, at};
        if (length(run) > length(second_)) second_ = run;
        if (length(second_) > length(best_)) std::swap(best_, second_);
    }

    std::uint32_t hiding_;
    unsigned start_;
    HiddenRun best_, second_;  // runs never overlap: a record that does not hide lies between
};

}  // namespace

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
        out.layer2_priority = l2.any_priority;
        const std::uint8_t* row = in.physical.data() + base + ((display_line + d.scroll_y) % 192) * 256;
        // Locals, which the record stores cannot change.
        const unsigned first = clip[0], last = clip[1], scroll_x = d.scroll_x;
        LongestHidingRuns run(l2.hiding, kUlaLeft + 2 * first);
        // The records that do not hide, in order: the runs are found from them afterwards.
        std::array<std::uint8_t, 256> breaks;
        unsigned break_count = 0;
        // Records [from, to) from bytes that follow one another in the row.
        const auto fetch = [&](unsigned from, unsigned to, auto palette_offset) {
            // Locals again: the byte stores below could otherwise change what the closure holds.
            const std::uint64_t* const pair_of = l2.pairs;
            const std::uint32_t* const colours_of = colours;
            const std::uint32_t hiding = l2.hiding;
            std::uint8_t* const broken = breaks.data();
            unsigned count = break_count;
            const std::uint8_t* bytes = row + ((scroll_x + from) & 0xFF);
            const std::uint8_t* const bytes_end = bytes + (to - from);
            std::uint32_t* record = records + from;
            std::uint8_t* pair = out.layer2_pairs.data() + 6 * from;
            for (; bytes != bytes_end; ++bytes, ++record, pair += 6) {
                const std::uint8_t index = static_cast<std::uint8_t>(*bytes + palette_offset);
                const std::uint32_t colour = colours_of[index];
                *record = colour;
                std::memcpy(pair, &pair_of[index], 8);
                if ((colour & hiding) != hiding) broken[count++] = static_cast<std::uint8_t>(record - records);
            }
            break_count = count;
        };
        // Record x shows byte (scroll_x + x) mod 256: the row wraps once at most.
        const unsigned wrap = std::clamp(256 - (scroll_x & 0xFF), first, last + 1);
        const auto fetch_row = [&](auto palette_offset) {
            fetch(first, wrap, palette_offset);
            fetch(wrap, last + 1, palette_offset);
        };
        if (offset == 0) {
            fetch_row(std::integral_constant<unsigned, 0>{});  // each byte its own index
        } else {
            fetch_row(offset);
        }
        for (unsigned i = 0; i < break_count; ++i) run.broken_at(kUlaLeft + 2 * (breaks[i] + 1u));
        const unsigned end = kUlaLeft + 2 * (last + 1);
        return {kUlaLeft + 2 * first, end, run.finish(end)};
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
    LongestHidingRuns run(l2.hiding, x_first);
    if (d.resolution == 2) {
        for (unsigned p = x_first; p < x_last; p += 2) {
            const std::uint8_t byte = row[column * 256];
            records[p] = colours[((byte >> 4) | offset) & 0xFF];
            records[p + 1] = colours[((byte & 0x0F) | offset) & 0xFF];
            run.add(records[p] & records[p + 1], p + 2);  // hiding when both pixels hide
            if (++column == 320) column = 0;
        }
    } else {
        for (unsigned p = x_first; p < x_last; p += 2) {
            const std::uint32_t record = colours[static_cast<std::uint8_t>(row[column * 256] + offset)];
            records[p] = record;
            records[p + 1] = record;
            run.add(record, p + 2);
            if (++column == 320) column = 0;
        }
    }
    return {x_first, x_last + 1, run.finish(x_last + 1)};
}

}  // namespace next
