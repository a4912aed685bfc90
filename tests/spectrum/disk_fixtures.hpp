#pragma once
// Disk images for the disk and controller tests: small DSK and EDSK files
// built from sector lists, and disks made by libdsk's dsktrans from a raw
// image with a known byte pattern.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "spectrum/disk_image.hpp"
#include "support/paths.hpp"

namespace disk_fixtures {

using Bytes = std::vector<std::uint8_t>;

enum class Kind { Dsk, Edsk };

inline void put_u16(Bytes& out, std::size_t at, std::size_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline Bytes track_block(const spectrum::Track& track, std::size_t block_size) {
    Bytes block(block_size, 0);
    std::copy_n("Track-Info\r\n", 12, block.begin());
    block[0x15] = static_cast<std::uint8_t>(track.sectors.size());
    std::size_t data_at = 256;
    for (std::size_t i = 0; i < track.sectors.size(); ++i) {
        const spectrum::Sector& s = track.sectors[i];
        const std::size_t entry = 0x18 + 8 * i;
        const std::uint8_t id[] = {s.cylinder, s.head, s.sector_id, s.size_code, s.st1, s.st2};
        std::copy(std::begin(id), std::end(id), block.begin() + static_cast<std::ptrdiff_t>(entry));
        put_u16(block, entry + 6, s.data.size());
        std::copy(s.data.begin(), s.data.end(), block.begin() + static_cast<std::ptrdiff_t>(data_at));
        data_at += s.data.size();
    }
    return block;
}

inline std::size_t block_bytes(const spectrum::Track& track) {
    std::size_t size = 256;
    for (const auto& s : track.sectors) size += s.data.size();
    return (size + 255) / 256 * 256;
}

// A file holding `tracks` in block order (cylinder × sides + side). DSK blocks
// all take the largest block's size; an empty EDSK track is left unformatted.
inline Bytes build_image(Kind kind, std::uint8_t sides, const std::vector<spectrum::Track>& tracks) {
    Bytes file(256, 0);
    std::copy_n(kind == Kind::Dsk ? "MV - CPCEMU Disk-File\r\n" : "EXTENDED CPC DSK File\r\n", 23, file.begin());
    file[0x30] = static_cast<std::uint8_t>(tracks.size() / std::max<std::uint8_t>(sides, 1));
    file[0x31] = sides;
    std::size_t dsk_size = 256;
    for (const auto& t : tracks) dsk_size = std::max(dsk_size, block_bytes(t));
    if (kind == Kind::Dsk) put_u16(file, 0x32, dsk_size);
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        if (kind == Kind::Edsk && tracks[k].sectors.empty()) continue;
        const std::size_t size = kind == Kind::Dsk ? dsk_size : block_bytes(tracks[k]);
        if (kind == Kind::Edsk) file[0x34 + k] = static_cast<std::uint8_t>(size / 256);
        const Bytes block = track_block(tracks[k], size);
        file.insert(file.end(), block.begin(), block.end());
    }
    return file;
}

inline spectrum::Sector sector(std::uint8_t c, std::uint8_t h, std::uint8_t r, std::uint8_t n, std::size_t length,
                               std::uint8_t fill) {
    return spectrum::Sector{c, h, r, n, 0, 0, Bytes(length, fill)};
}

// The byte at `offset` of the raw image the tool-made disks are copied from:
// different in every position of a sector and between neighbouring sectors.
inline std::uint8_t pattern(std::uint64_t offset) { return static_cast<std::uint8_t>(offset * 7 + offset / 512); }

// Offset in that raw image of a 512-byte, nine-sector-per-track disk's sector.
inline std::uint64_t raw_offset(std::uint8_t cylinder, std::uint8_t side, std::uint8_t sides, std::uint8_t sector_id) {
    return ((std::uint64_t{cylinder} * sides + side) * 9 + (sector_id - 1u)) * 512;
}

// A disk of libdsk's `format` (pcw180: 40 × 1 side, pcw720: 80 × 2 sides)
// written by dsktrans as `type` ("dsk" or "edsk") from the pattern.
inline std::filesystem::path tool_made_disk(std::string_view format, std::string_view type) {
    const std::uint64_t size = format == "pcw720" ? 80u * 2 * 9 * 512 : 40u * 9 * 512;
    const auto dir = test_support::scratch_dir(std::string("disk_") + std::string(format) + "_" + std::string(type));
    Bytes raw(size);
    for (std::uint64_t i = 0; i < size; ++i) raw[i] = pattern(i);
    test_support::write_file(dir / "raw.img", raw);
    const auto out = dir / "disk.dsk";
    const std::string command = "dsktrans -itype raw -otype " + std::string(type) + " -format " + std::string(format) +
                                " '" + (dir / "raw.img").string() + "' '" + out.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(test_support::run_command(command), 0) << command;
    return out;
}

}  // namespace disk_fixtures
