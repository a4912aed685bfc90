#pragma once
// +3 disks as CPC disk images: the plain DSK form ("MV - CPC") and the
// extended form ("EXTENDED"), read whole into tracks of sectors that the
// floppy controller reads and writes in memory.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "common/state_encoding.hpp"

namespace spectrum {

struct Sector {
    std::uint8_t cylinder = 0;   // ID field C
    std::uint8_t head = 0;       // ID field H
    std::uint8_t sector_id = 0;  // ID field R
    std::uint8_t size_code = 0;  // ID field N
    std::uint8_t st1 = 0;        // error bits a read reports
    std::uint8_t st2 = 0;        // bit 6: deleted-data mark
    std::vector<std::uint8_t> data;

    bool operator==(const Sector&) const = default;
};

struct Track {
    std::vector<Sector> sectors;  // in the order of the track's sector list

    bool operator==(const Track&) const = default;
};

// A disk held in memory. Dropping or replacing one that the controller wrote
// to since it was read or saved logs a warning that the changes were lost.
struct DiskImage {
    std::vector<Track> tracks;  // index = cylinder × sides + side
    std::uint8_t sides = 1;
    bool writable = true;

    // Not saved: written since it was read or saved.
    bool modified = false;

    DiskImage() = default;
    DiskImage(std::vector<Track> tracks, std::uint8_t sides, bool writable)
        : tracks(std::move(tracks)), sides(sides), writable(writable) {}
    // A copy starts unmodified; a move takes the flag with the contents.
    DiskImage(const DiskImage& other);
    DiskImage(DiskImage&& other) noexcept;
    DiskImage& operator=(const DiskImage& other);
    DiskImage& operator=(DiskImage&& other) noexcept;
    ~DiskImage();

    // The sides the geometry uses: a stored 0 counts as 1.
    std::uint8_t side_count() const { return sides == 0 ? 1 : sides; }
    // The track of a cylinder and side, or null when the image has none.
    Track* track(std::uint8_t cylinder, std::uint8_t side);
    const Track* track(std::uint8_t cylinder, std::uint8_t side) const;

    // Savestate record: tracks (u64 count; each a u64 sector count, then per
    // sector C, H, R, N, ST1, ST2 and its data), sides, writable.
    void serialize(common::StateWriter& out) const;
    static common::Result<DiskImage> deserialize(common::StateReader& in);

    // The tracks and sides, which a file holds; not the write protection.
    bool same_contents(const DiskImage& other) const {
        return tracks == other.tracks && side_count() == other.side_count();
    }

    // Contents only; the modified flag is not part of the disk.
    bool operator==(const DiskImage& other) const {
        return tracks == other.tracks && sides == other.sides && writable == other.writable;
    }

private:
    void warn_if_modified() const;
};

// Reads a whole DSK or EDSK file; either the complete image or one error.
common::Result<DiskImage> parse_disk_image(std::span<const std::uint8_t> bytes);

// Reads and parses a disk image file ("failed to read disk image: <path>").
common::Result<DiskImage> read_disk_image(const std::filesystem::path& path);

// The disk as a file: the plain DSK form when every sector holds the bytes
// its size code gives and every track fits one block size, else the extended
// form. Fails when neither can hold it (more than 255 cylinders or 29 sectors
// on a track, a track too large for its block).
common::Result<std::vector<std::uint8_t>> encode_disk_image(const DiskImage& image);

// Writes the disk as `path`, replacing a previous file whole or not at all
// ("failed to save disk image: <path>"); a file that cannot be opened for
// writing is left as it is ("the file is read-only").
common::Result<void> write_disk_image(const std::filesystem::path& path, const DiskImage& image);

}  // namespace spectrum
