#include "spectrum/disk_image.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "common/file.hpp"
#include "common/log.hpp"
#include "common/little_endian.hpp"

namespace spectrum {
namespace {

constexpr std::uint64_t kInfoSize = 256;         // disk and track information blocks
constexpr std::uint64_t kSectorListOffset = 0x18;
constexpr std::uint64_t kSectorEntrySize = 8;
constexpr std::uint64_t kTrackSizeTable = 0x34;
constexpr std::uint64_t kTrackSizeTableLength = 204;

enum class Format : std::uint8_t { Dsk, Edsk };

bool has_magic(std::span<const std::uint8_t> bytes, const char (&magic)[9]) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), magic, 8) == 0;
}

// One track block at `offset`, `length` bytes long (the file may end sooner).
common::Result<Track> parse_track(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t length,
                                  Format format) {
    const std::uint64_t file_length = bytes.size();
    if (file_length < offset + kInfoSize) return common::Error("track block extends past end of file");
    const std::uint64_t end = std::min(offset + length, file_length);
    const std::uint8_t count = bytes[offset + 0x15];

    Track track;
    track.sectors.reserve(count);
    std::uint64_t position = offset + kInfoSize;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = kSectorListOffset + i * kSectorEntrySize;
        if (entry + kSectorEntrySize > kInfoSize) {
            return common::Error("sector info entry " + std::to_string(i) + " extends past the track header");
        }
        const std::uint64_t at = offset + entry;
        Sector sector{bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3], bytes[at + 4], bytes[at + 5], {}};
        const std::uint64_t data_length =
            format == Format::Dsk ? std::uint64_t{128} << (sector.size_code & 7) : common::read_u16le(bytes, at + 6);
        if (position + data_length > end) {
            return common::Error("sector data for track sector " + std::to_string(i) + " extends past the track");
        }
        sector.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                           bytes.begin() + static_cast<std::ptrdiff_t>(position + data_length));
        position += data_length;
        track.sectors.push_back(std::move(sector));
    }
    return track;
}

common::Result<DiskImage> parse_dsk(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kInfoSize) return common::Error("DSK image too small");
    const std::uint8_t sides = std::max<std::uint8_t>(1, bytes[0x31]);
    const std::uint64_t track_size = common::read_u16le(bytes, 0x32);
    if (track_size == 0) return common::Error("DSK track size is 0");

    const std::uint64_t blocks = std::uint64_t{bytes[0x30]} * sides;
    std::vector<Track> tracks;
    tracks.reserve(blocks);
    for (std::uint64_t k = 0; k < blocks; ++k) {
        auto track = parse_track(bytes, kInfoSize + k * track_size, track_size, Format::Dsk);
        if (!track) return track.take_error().context("DSK track block " + std::to_string(k));
        tracks.push_back(std::move(*track));
    }
    return DiskImage(std::move(tracks), sides, true);
}

common::Result<DiskImage> parse_edsk(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kInfoSize) return common::Error("EDSK image too small");
    const std::uint8_t sides = std::max<std::uint8_t>(1, bytes[0x31]);

    const std::uint64_t blocks = std::uint64_t{bytes[0x30]} * sides;
    std::vector<Track> tracks;
    tracks.reserve(blocks);
    std::uint64_t offset = kInfoSize;
    for (std::uint64_t k = 0; k < blocks; ++k) {
        const std::uint64_t units = k < kTrackSizeTableLength ? bytes[kTrackSizeTable + k] : 0;
        if (units == 0) {  // unformatted: no block in the file
            tracks.emplace_back();
            continue;
        }
        auto track = parse_track(bytes, offset, units * 256, Format::Edsk);
        if (!track) return track.take_error().context("EDSK track block " + std::to_string(k));
        tracks.push_back(std::move(*track));
        offset += units * 256;
    }
    return DiskImage(std::move(tracks), sides, true);
}

}  // namespace

DiskImage::DiskImage(const DiskImage& other) : tracks(other.tracks), sides(other.sides), writable(other.writable) {}

DiskImage::DiskImage(DiskImage&& other) noexcept
    : tracks(std::move(other.tracks)), sides(other.sides), writable(other.writable), modified(other.modified) {
    other.modified = false;
}

DiskImage& DiskImage::operator=(const DiskImage& other) {
    if (this != &other) {
        warn_if_modified();
        tracks = other.tracks;
        sides = other.sides;
        writable = other.writable;
        modified = false;
    }
    return *this;
}

DiskImage& DiskImage::operator=(DiskImage&& other) noexcept {
    if (this != &other) {
        warn_if_modified();
        tracks = std::move(other.tracks);
        sides = other.sides;
        writable = other.writable;
        modified = std::exchange(other.modified, false);
    }
    return *this;
}

DiskImage::~DiskImage() { warn_if_modified(); }

void DiskImage::warn_if_modified() const {
    if (!modified) return;
    static const common::log::Logger logger = common::log::get("spectrum::disk_image");
    logger->warn("disk: changes to the disk were not saved (disk images are kept in memory only)");
}

Track* DiskImage::track(std::uint8_t cylinder, std::uint8_t side) {
    const std::uint64_t count = side_count();
    if (side >= count) return nullptr;
    const std::uint64_t index = cylinder * count + side;
    return index < tracks.size() ? &tracks[index] : nullptr;
}

const Track* DiskImage::track(std::uint8_t cylinder, std::uint8_t side) const {
    return const_cast<DiskImage*>(this)->track(cylinder, side);
}

common::Result<DiskImage> parse_disk_image(std::span<const std::uint8_t> bytes) {
    if (has_magic(bytes, "MV - CPC")) return parse_dsk(bytes);
    if (has_magic(bytes, "EXTENDED")) return parse_edsk(bytes);
    return common::Error("unrecognised disk image format (expected MV - CPC or EXTENDED magic)");
}

common::Result<DiskImage> read_disk_image(const std::filesystem::path& path) {
    auto bytes = common::read_file(path);
    if (!bytes) return bytes.take_error().context("failed to read disk image: " + path.string());
    return parse_disk_image(*bytes);
}

}  // namespace spectrum
