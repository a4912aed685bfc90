/*
 * Converts disk image files to and from a DiskImage in memory. The first eight bytes of a file
 * choose the plain or the extended parser, and both have parse_track copy the sectors out of a
 * track block. Encoding goes over the tracks twice: once to check them and choose the form, once
 * to append their blocks. The DiskImage members keep the modified flag with the one object that
 * owns the unsaved changes, so that losing them is logged.
 */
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
// (256 - 24) / 8 = 29 entries fit between the start of the sector list and the end of the
// information block.
constexpr std::uint64_t kMaxSectorsPerTrack = (kInfoSize - kSectorListOffset) / kSectorEntrySize;
constexpr std::uint8_t kGap3Length = 0x4E;
constexpr std::uint8_t kFillerByte = 0xE5;
constexpr char kCreator[] = "Quorlan";

// The form decides where a sector's data length comes from: its size code in Dsk, the last two
// bytes of its list entry in Edsk.
enum class Format : std::uint8_t { Dsk, Edsk };

// A sector's length as its size code gives it.
std::uint64_t sector_bytes(const Sector& sector) { return std::uint64_t{128} << (sector.size_code & 7); }

// The array of 9 is an eight-character literal with its terminator, which is not compared.
bool has_magic(std::span<const std::uint8_t> bytes, const char (&magic)[9]) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), magic, 8) == 0;
}

// One track block at `offset`, `length` bytes long (the file may end sooner).
common::Result<Track> parse_track(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t length,
                                  Format format) {
    const std::uint64_t file_length = bytes.size();
    // The information block must be there in full, as the reads of the header below have no checks
    // of their own.
    if (file_length < offset + kInfoSize) return common::Error("track block extends past end of file");
    // A last track cut short by the end of the file is still accepted, as long as the data of the
    // sectors it lists is complete.
    const std::uint64_t end = std::min(offset + length, file_length);
    const std::uint8_t count = bytes[offset + 0x15];

    Track track;
    track.sectors.reserve(count);
    std::uint64_t position = offset + kInfoSize;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = kSectorListOffset + i * kSectorEntrySize;
        // The count byte can say up to 255, but entry 29 would start at 0x18 + 29 * 8 = 256, which
        // is already sector data.
        if (entry + kSectorEntrySize > kInfoSize) {
            return common::Error("sector info entry " + std::to_string(i) + " extends past the track header");
        }
        const std::uint64_t at = offset + entry;
        Sector sector{bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3], bytes[at + 4], bytes[at + 5], {}};
        // In the plain form size code 2 means 512 bytes. The extended form stores the length
        // itself, which may differ from the size code; Fdc::transfer_length deals with longer
        // sectors.
        const std::uint64_t data_length =
            format == Format::Dsk ? sector_bytes(sector) : common::read_u16le(bytes, at + 6);
        if (position + data_length > end) {
            return common::Error("sector data for track sector " + std::to_string(i) + " extends past the track");
        }
        sector.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                           bytes.begin() + static_cast<std::ptrdiff_t>(position + data_length));
        // Sector data lies back to back in list order, so each sector's start is known only from
        // the lengths of those before it.
        position += data_length;
        track.sectors.push_back(std::move(sector));
    }
    return track;
}

common::Result<DiskImage> parse_dsk(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kInfoSize) return common::Error("DSK image too small");
    // A side count of 0 is read as 1; otherwise the image would come out with no tracks at all.
    const std::uint8_t sides = std::max<std::uint8_t>(1, bytes[0x31]);
    const std::uint64_t track_size = common::read_u16le(bytes, 0x32);
    if (track_size == 0) return common::Error("DSK track size is 0");

    const std::uint64_t blocks = std::uint64_t{bytes[0x30]} * sides;
    std::vector<Track> tracks;
    tracks.reserve(blocks);
    for (std::uint64_t k = 0; k < blocks; ++k) {
        // Blocks lie at a fixed stride. With a track size of 4864 (256 + 9 * 512), block 1 starts
        // at 256 + 4864 = 5120.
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
    // Blocks differ in size here, so the offset is a running sum and not a multiple of k.
    std::uint64_t offset = kInfoSize;
    for (std::uint64_t k = 0; k < blocks; ++k) {
        // The table has one byte per track, in units of 256 bytes, and fills the disk information
        // block to its end (0x34 + 204 = 256). Tracks past it count as unformatted.
        const std::uint64_t units = k < kTrackSizeTableLength ? bytes[kTrackSizeTable + k] : 0;
        if (units == 0) {  // unformatted: no block in the file
            // The empty track keeps its place in the vector, since DiskImage::track finds tracks
            // by index. The offset stays put because the next block follows directly.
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

// A track's block: the information block and the sectors' data, rounded up
// to whole 256-byte units.
std::uint64_t block_size(const Track& track) {
    std::uint64_t size = kInfoSize;
    for (const Sector& sector : track.sectors) size += sector.data.size();
    // One 128-byte sector gives 256 + 128 = 384, rounded up to 512; nine of 512 bytes give 4864,
    // already a multiple of 256.
    return (size + 255) / 256 * 256;
}

// Overwrites bytes that must already exist in `out`; no terminator is written.
void put_text(std::vector<std::uint8_t>& out, std::uint64_t at, std::string_view text) {
    std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

// Appends the track's block of `size` bytes: track `cylinder`, side `side`.
void append_track(std::vector<std::uint8_t>& out, const Track& track, std::uint8_t cylinder, std::uint8_t side,
                  std::uint64_t size, Format format) {
    const std::uint64_t at = out.size();
    // The zero fill covers the header fields not set below, the padding after the last sector and,
    // in the plain form, the two length bytes of each list entry.
    out.resize(at + size, 0);
    put_text(out, at, "Track-Info\r\n");
    out[at + 0x10] = cylinder;
    out[at + 0x11] = side;
    out[at + 0x14] = track.sectors.empty() ? 2 : track.sectors.front().size_code;
    // The count fits the byte, and the list fits the header, because encode_disk_image has already
    // refused tracks of more than 29 sectors.
    out[at + 0x15] = static_cast<std::uint8_t>(track.sectors.size());
    out[at + 0x16] = kGap3Length;
    out[at + 0x17] = kFillerByte;
    std::uint64_t data = at + kInfoSize;
    for (std::size_t i = 0; i < track.sectors.size(); ++i) {
        const Sector& sector = track.sectors[i];
        const std::uint64_t entry = at + kSectorListOffset + i * kSectorEntrySize;
        out[entry] = sector.cylinder;
        out[entry + 1] = sector.head;
        out[entry + 2] = sector.sector_id;
        out[entry + 3] = sector.size_code;
        out[entry + 4] = sector.st1;
        out[entry + 5] = sector.st2;
        if (format == Format::Edsk) {
            // Low byte first, as parse_track reads it. Two bytes are enough: the caller limits an
            // extended block to 255 * 256 = 65280 bytes.
            out[entry + 6] = static_cast<std::uint8_t>(sector.data.size());
            out[entry + 7] = static_cast<std::uint8_t>(sector.data.size() >> 8);
        }
        std::copy(sector.data.begin(), sector.data.end(), out.begin() + static_cast<std::ptrdiff_t>(data));
        data += sector.data.size();
    }
}

}  // namespace

// The modified flag is left out and so takes its default of false: dropping the copy logs nothing,
// and the source still answers for its changes.
DiskImage::DiskImage(const DiskImage& other) : tracks(other.tracks), sides(other.sides), writable(other.writable) {}

DiskImage::DiskImage(DiskImage&& other) noexcept
    : tracks(std::move(other.tracks)), sides(other.sides), writable(other.writable), modified(other.modified) {
    // The emptied source must not warn when it is destroyed, as its changes now live in this
    // object.
    other.modified = false;
}

DiskImage& DiskImage::operator=(const DiskImage& other) {
    if (this != &other) {
        // The warning has to come before the members are overwritten, while the flag still
        // describes the disk about to be lost. The self-assignment test keeps a disk from being
        // reported lost to itself.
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
    logger->warn("disk: changes to the disk were not saved");
}

Track* DiskImage::track(std::uint8_t cylinder, std::uint8_t side) {
    const std::uint64_t count = side_count();
    // Without this test, side 1 of cylinder 3 on a single-sided disk would give index 3 * 1 + 1 =
    // 4, which is cylinder 4.
    if (side >= count) return nullptr;
    const std::uint64_t index = cylinder * count + side;
    return index < tracks.size() ? &tracks[index] : nullptr;
}

const Track* DiskImage::track(std::uint8_t cylinder, std::uint8_t side) const {
    // Casting const away is sound here because the other overload changes nothing, and the result
    // is const again.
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

common::Result<std::vector<std::uint8_t>> encode_disk_image(const DiskImage& image) {
    const std::uint64_t sides = image.side_count();
    // Rounded up to whole cylinders: 81 tracks on two sides make 41 cylinders and 82 blocks, the
    // last one from the empty track that track_at supplies. side_count is at least 1, so the
    // division is defined.
    const std::uint64_t cylinders = (image.tracks.size() + sides - 1) / sides;
    if (cylinders > 255) return common::Error("a disk image holds at most 255 cylinders");
    const std::uint64_t blocks = cylinders * sides;
    const Track unformatted;
    const auto track_at = [&](std::uint64_t k) -> const Track& {
        return k < image.tracks.size() ? image.tracks[k] : unformatted;
    };

    // The plain form: every sector as long as its size code says, one block
    // size for all tracks.
    bool plain = true;
    // Starting at one information block keeps the stored track size above 0 even for a disk
    // without tracks; parse_dsk refuses a size of 0.
    std::uint64_t largest = kInfoSize;
    for (std::uint64_t k = 0; k < blocks; ++k) {
        const Track& track = track_at(k);
        if (track.sectors.size() > kMaxSectorsPerTrack) {
            return common::Error("track block " + std::to_string(k) + " has more than " +
                                 std::to_string(kMaxSectorsPerTrack) + " sectors");
        }
        for (const Sector& sector : track.sectors) plain = plain && sector.data.size() == sector_bytes(sector);
        largest = std::max(largest, block_size(track));
    }
    // The plain header has 16 bits for the track size.
    plain = plain && largest <= 0xFFFF;

    std::vector<std::uint8_t> out(kInfoSize, 0);
    put_text(out, 0, plain ? "MV - CPCEMU Disk-File\r\nDisk-Info\r\n" : "EXTENDED CPC DSK File\r\nDisk-Info\r\n");
    put_text(out, 0x22, kCreator);
    out[0x30] = static_cast<std::uint8_t>(cylinders);
    out[0x31] = static_cast<std::uint8_t>(sides);
    if (plain) {
        out[0x32] = static_cast<std::uint8_t>(largest);
        out[0x33] = static_cast<std::uint8_t>(largest >> 8);
    }
    for (std::uint64_t k = 0; k < blocks; ++k) {
        const Track& track = track_at(k);
        // Undoes index = cylinder * sides + side.
        const auto cylinder = static_cast<std::uint8_t>(k / sides);
        const auto side = static_cast<std::uint8_t>(k % sides);
        if (plain) {
            // Each block is padded to the largest, empty tracks included, because the plain reader
            // finds blocks by stride.
            append_track(out, track, cylinder, side, largest, Format::Dsk);
            continue;
        }
        // The size byte stays 0, which parse_edsk reads as an empty track. This comes before the
        // table limit, so empty tracks past entry 204 do not make the save fail.
        if (track.sectors.empty()) continue;  // unformatted: size 0, no block
        const std::uint64_t size = block_size(track);
        if (k >= kTrackSizeTableLength) {
            return common::Error("track block " + std::to_string(k) + " lies past the extended form's " +
                                 std::to_string(kTrackSizeTableLength) + " tracks");
        }
        // The size must fit the table's single byte, counted in units of 256.
        if (size / 256 > 255) return common::Error("track block " + std::to_string(k) + " is too large to save");
        out[kTrackSizeTable + k] = static_cast<std::uint8_t>(size / 256);
        append_track(out, track, cylinder, side, size, Format::Edsk);
    }
    return out;
}

common::Result<void> write_disk_image(const std::filesystem::path& path, const DiskImage& image) {
    // A file that cannot be opened for writing is never replaced by a rename.
    if (common::is_read_only_file(path)) {
        return common::Error("the file is read-only").context("failed to save disk image: " + path.string());
    }
    auto bytes = encode_disk_image(image);
    // If encoding fails, replace_file is not called and a previous file stays untouched. Errors
    // from both steps get the same context below.
    common::Result<void> written = bytes ? common::replace_file(path, *bytes) : common::Result<void>(bytes.take_error());
    if (!written) return written.take_error().context("failed to save disk image: " + path.string());
    return written;
}

}  // namespace spectrum
