#pragma once
// The eight palettes as the layers read them: per entry the packed RGB with
// `kLayer2Opaque` where it is not globally transparent and `kLayer2Priority`
// where its priority bit is set. Derived only: each table is rebuilt when
// its palette or NextREG 0x14 differs from what it was built from.

#include <array>
#include <cstdint>
#include <cstring>

#include "next/palettes.hpp"
#include "next/picture.hpp"

namespace next {

class PaletteColours {
public:
    // The colours of palette `n` (0-7) of `palettes` under `transparency`.
    const std::uint32_t* colours(const Palettes& palettes, unsigned n, std::uint8_t transparency) {
        Table& t = tables[n];
        const std::uint16_t* entries = palettes.entries.data() + n * Palettes::kEntries;
        if (!t.built || t.transparency != transparency || std::memcmp(t.entries.data(), entries, sizeof t.entries) != 0) {
            t.rebuild(entries, transparency);
        }
        return t.colours.data();
    }
    // The colours of palette `n` as the last `colours` call for it made
    // them, each as both pixels of a pair: packed RGB twice, then two zero bytes.
    const std::uint64_t* pairs(unsigned n) const { return tables[n].pairs.data(); }
    // Whether an entry of palette `n` had `kLayer2Priority` at the last `colours` call for it.
    bool any_priority(unsigned n) const { return tables[n].any_priority; }

private:
    struct Table {
        std::array<std::uint32_t, Palettes::kEntries> colours{};
        std::array<std::uint64_t, Palettes::kEntries> pairs{};
        std::array<std::uint16_t, Palettes::kEntries> entries{};  // what `colours` was built from
        std::uint8_t transparency = 0;
        bool built = false;
        bool any_priority = false;

        void rebuild(const std::uint16_t* from, std::uint8_t transparency_now) {
            std::memcpy(entries.data(), from, sizeof entries);
            transparency = transparency_now;
            any_priority = false;
            for (unsigned i = 0; i < Palettes::kEntries; ++i) {
                const std::uint16_t e = entries[i];
                colours[i] = packed_rgb(e) | (globally_transparent(e, transparency) ? 0 : kLayer2Opaque) |
                             ((e & 0x400) ? kLayer2Priority : 0);
                const std::uint64_t rgb = packed_rgb(e);
                pairs[i] = rgb | rgb << 24;
                any_priority = any_priority || (e & 0x400) != 0;
            }
            built = true;
        }
    };
    std::array<Table, 8> tables;
};

}  // namespace next
