/*
 * Checks reading, writing and discarding DSK and EDSK disk images. Parsing is tested on small
 * files built in memory, some of them then damaged byte by byte, and on disks made by the dsktrans
 * and dskform command-line tools, which must be installed. The writing tests save a disk, read it
 * back and compare, so they rely on the parser being right. Between the two, one test follows the
 * modified flag through copies, moves and destruction by counting log warnings.
 */
#include "spectrum/disk_image.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spectrum/disk_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace spectrum {
namespace {

using disk_fixtures::build_image;
using disk_fixtures::Bytes;
using disk_fixtures::Kind;
using disk_fixtures::sector;

// An empty list stands for an unformatted track.
Track track_of(std::vector<Sector> sectors) { return Track{std::move(sectors)}; }

TEST(DiskImageParse, MalformedFilesFailWithTheirMessage) {
    // The eight characters are enough to be taken for a DSK. With the rest zero, the header
    // declares no tracks and a track size of 0, which is refused even though there is no track to
    // read.
    Bytes dsk_header(256, 0);
    std::copy_n("MV - CPC", 8, dsk_header.begin());
    Bytes one_track_no_block = dsk_header;
    // One track is declared, but the file ends with its 256-byte header, so the block has nowhere
    // to be.
    one_track_no_block[0x30] = 1;
    one_track_no_block[0x32] = 0x13;  // track size 0x1300

    Bytes thirty_sectors = build_image(Kind::Edsk, 1, {track_of({sector(0, 0, 1, 2, 0, 0)})});
    // Sector entries start at 0x18 and take eight bytes, so entry 28 ends at 24 + 29 * 8 = 256,
    // the end of the track header. Entry 29, the thirtieth, is the first that does not fit.
    thirty_sectors[256 + 0x15] = 30;
    // Room for the entries that reach past the 256-byte track header.
    thirty_sectors.resize(256 + 0x18 + 8 * 30, 0);
    for (int i = 1; i < 30; ++i) thirty_sectors[256 + 0x18 + 8 * i + 2] = static_cast<std::uint8_t>(i + 1);

    // The DSK sector says N = 3 (1024 bytes) in a block sized for 512.
    Bytes dsk_oversized = build_image(Kind::Dsk, 1, {track_of({sector(0, 0, 1, 2, 512, 0xE5)})});
    // Byte 3 of a sector entry is its size code, after cylinder, head and sector number.
    dsk_oversized[256 + 0x18 + 3] = 3;
    // The EDSK second sector's length runs past the block.
    Bytes edsk_oversized =
        build_image(Kind::Edsk, 1, {track_of({}), track_of({sector(1, 0, 1, 2, 512, 1), sector(1, 0, 2, 2, 256, 2)})});
    // The first track is unformatted and takes no room, so offset 256 is already the second
    // track's block. Bytes 6 and 7 of an entry hold the recorded length, low byte first. The block
    // has 768 data bytes, and 512 + 513 goes past them.
    edsk_oversized[256 + 0x18 + 8 + 6] = 0x01;
    edsk_oversized[256 + 0x18 + 8 + 7] = 0x02;  // 0x201 bytes
    Bytes edsk_short_file = build_image(Kind::Edsk, 1, {track_of({sector(0, 0, 1, 2, 512, 1)})});
    // The block is complete except for its last byte, so the sector ends one byte past the file.
    edsk_short_file.resize(edsk_short_file.size() - 1);

    struct Case {
        const char* what;
        Bytes file;
        std::string message;
    } const cases[] = {
        {"empty file", {}, "unrecognised disk image format (expected MV - CPC or EXTENDED magic)"},
        {"seven bytes of the magic", Bytes{'M', 'V', ' ', '-', ' ', 'C', 'P'},
         "unrecognised disk image format (expected MV - CPC or EXTENDED magic)"},
        {"other magic", Bytes(300, 'X'), "unrecognised disk image format (expected MV - CPC or EXTENDED magic)"},
        {"DSK header cut short", Bytes(dsk_header.begin(), dsk_header.begin() + 255), "DSK image too small"},
        {"DSK track size 0", dsk_header, "DSK track size is 0"},
        {"EDSK header cut short", Bytes{'E', 'X', 'T', 'E', 'N', 'D', 'E', 'D', 0}, "EDSK image too small"},
        {"DSK of 256 bytes declaring a track", one_track_no_block,
         "DSK track block 0: track block extends past end of file"},
        {"thirty sector entries", thirty_sectors,
         "EDSK track block 0: sector info entry 29 extends past the track header"},
        {"DSK sector bigger than its block", dsk_oversized,
         "DSK track block 0: sector data for track sector 0 extends past the track"},
        {"EDSK sector bigger than its block", edsk_oversized,
         "EDSK track block 1: sector data for track sector 1 extends past the track"},
        {"EDSK sector past the end of the file", edsk_short_file,
         "EDSK track block 0: sector data for track sector 0 extends past the track"},
    };
    // The magic is looked at before the length: nine bytes starting with EXTENDED fail as a short
    // EDSK, while seven bytes of the DSK magic are simply not recognised.
    for (const auto& c : cases) {
        const auto image = parse_disk_image(c.file);
        ASSERT_FALSE(image) << c.what;
        EXPECT_EQ(image.error().to_string(), c.message) << c.what;
    }
}

TEST(DiskImageParse, DskSectorSizeComesFromTheLowBitsOfN) {
    // N = 10 reads as 128 << 2; the track header's own size byte is not used.
    const std::vector<Track> tracks = {track_of({sector(0, 0, 1, 2, 512, 0x11), sector(0, 0, 2, 10, 512, 0x22)}),
                                       track_of({sector(1, 0, 1, 2, 512, 0x33)})};
    // Both blocks take the size of the larger, 256 + 1024 = 1280 bytes, so the second starts at
    // 1536. A parser that went by the second track's own 512 data bytes would lose its place.
    const Bytes file = build_image(Kind::Dsk, 0, tracks);  // 0 sides reads as 1
    const auto image = parse_disk_image(file);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->sides, 1);
    EXPECT_TRUE(image->writable);
    EXPECT_EQ(image->tracks, tracks);
}

TEST(DiskImageParse, EdskUnformattedTracksTakeNoRoomAndEmptySectorsNoBytes) {
    // In EDSK the length in the entry counts, not the size code: with N = 2, one sector here has 0
    // bytes and another 300. Blocks are padded to a multiple of 256, so the track with 300 data
    // bytes takes 768.
    const std::vector<Track> tracks = {
        track_of({sector(0, 0, 1, 2, 512, 0xA0)}),
        track_of({sector(0, 1, 1, 2, 512, 0xA1)}),
        track_of({sector(1, 0, 1, 2, 512, 0xB0)}),
        track_of({}),  // block 3 unformatted: block 4 starts where it would have
        track_of({sector(2, 0, 1, 2, 0, 0), sector(2, 0, 2, 2, 300, 0xC0)}),
        track_of({sector(2, 1, 7, 3, 1024, 0xC1)}),
    };
    const auto image = parse_disk_image(build_image(Kind::Edsk, 2, tracks));
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->sides, 2);
    EXPECT_EQ(image->tracks, tracks);
    // Blocks are numbered cylinder * sides + side, so cylinder 1, side 1 is block 3. An
    // unformatted track is still found, with no sectors, unlike one outside the disk, which gives
    // null.
    EXPECT_EQ(image->track(1, 1), &image->tracks[3]);
    EXPECT_EQ(image->track(3, 0), nullptr);
    // Side 2 has to be refused by itself: 0 * 2 + 2 would otherwise find block 2, which belongs to
    // cylinder 1.
    EXPECT_EQ(image->track(0, 2), nullptr);
}

TEST(DiskImageParse, ToolMadeDisksLoadWithTheirGeometryAndData) {
    struct Case {
        const char* format;
        const char* type;
        std::size_t tracks;
        std::uint8_t sides;
    } const cases[] = {
        {"pcw180", "dsk", 40, 1},
        {"pcw180", "edsk", 40, 1},
        {"pcw720", "dsk", 160, 2},
        {"pcw720", "edsk", 160, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.type);
        const auto path = disk_fixtures::tool_made_disk(c.format, c.type);
        const auto image = read_disk_image(path);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->sides, c.sides);
        ASSERT_EQ(image->tracks.size(), c.tracks);
        // Cylinder 39 is the last one on the 40-track format, so these three exist on both.
        for (std::uint8_t cylinder : {0, 1, 39}) {
            for (std::uint8_t side = 0; side < c.sides; ++side) {
                const Track* track = image->track(cylinder, side);
                ASSERT_NE(track, nullptr);
                ASSERT_EQ(track->sectors.size(), 9u);
                for (const Sector& s : track->sectors) {
                    EXPECT_EQ(s.cylinder, cylinder);
                    EXPECT_EQ(s.head, side);
                    EXPECT_EQ(s.size_code, 2);
                    ASSERT_EQ(s.data.size(), 512u);
                    // The sector's place in the raw image follows from its ID, not from its
                    // position in the track, so the order of sectors in the file does not matter.
                    // Cylinder 1, side 1, sector 3 of a two-sided disk is sector (3 * 9 + 2) = 29
                    // of the image, at offset 14848.
                    const auto base = disk_fixtures::raw_offset(cylinder, side, c.sides, s.sector_id);
                    // Steps of 97 test six bytes of each sector, at 0, 97 and so on up to 485.
                    for (std::size_t i = 0; i < 512; i += 97) {
                        ASSERT_EQ(s.data[i], disk_fixtures::pattern(base + i)) << "sector " << int(s.sector_id);
                    }
                }
            }
        }
    }
}

TEST(DiskImageParse, FreshlyFormattedDisksHoldTheFormatsSectorIds) {
    struct Case {
        const char* format;
        const char* type;
        std::size_t tracks;
        std::uint8_t sides;
        std::uint8_t first_id;
    } const cases[] = {
        {"cpcsys", "dsk", 40, 1, 0x41},
        {"pcw720", "edsk", 160, 2, 0x01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.type);
        const auto path = test_support::scratch_dir(std::string("dskform_") + c.format) / "disk.dsk";
        const std::string command = std::string("dskform -type ") + c.type + " -format " + c.format + " '" +
                                    path.string() + "' >/dev/null 2>&1";
        ASSERT_EQ(test_support::run_command(command), 0) << command;
        const auto image = read_disk_image(path);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->sides, c.sides);
        ASSERT_EQ(image->tracks.size(), c.tracks);
        for (std::size_t k = 0; k < c.tracks; ++k) {
            const auto& sectors = image->tracks[k].sectors;
            ASSERT_EQ(sectors.size(), 9u) << "block " << k;
            for (std::size_t i = 0; i < sectors.size(); ++i) {
                // Block k belongs to cylinder k / sides: on two sides, block 7 is cylinder 3.
                EXPECT_EQ(sectors[i].cylinder, k / c.sides);
                // The IDs must also come in rising order within the track, from 0x41 on the cpcsys
                // disk and from 1 on the other.
                EXPECT_EQ(sectors[i].sector_id, c.first_id + i);
                EXPECT_EQ(sectors[i].data.size(), 512u);
            }
        }
    }
}

TEST(DiskImageRead, MissingFileNamesThePathAndTheSystemError) {
    const auto path = test_support::scratch_dir("disk_missing") / "absent.dsk";
    const auto image = read_disk_image(path);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message(), "failed to read disk image: " + path.string());
    // The system's error is kept as the cause, apart from the message that names the path.
    ASSERT_NE(image.error().cause(), nullptr);
}

TEST(DiskImageChanges, DroppingAWrittenDiskWarnsOnce) {
    const test_support::LogCapture log{"spectrum::disk_image"};
    // Asks the capture anew at each call, so every check sees the warnings logged up to that
    // point.
    const auto warnings = [&] { return log.texts(spdlog::level::warn); };

    {
        DiskImage untouched;
        DiskImage written;
        written.modified = true;
        // If a copy kept the flag, one lost change would be reported once for each copy.
        DiskImage copy = written;  // a copy is not the written disk
        EXPECT_FALSE(copy.modified);
        DiskImage moved = std::move(written);  // the flag moves with the contents
        EXPECT_TRUE(moved.modified);
        EXPECT_TRUE(warnings().empty());
        // Assigning over a modified disk loses its changes just as destroying it would, so the
        // warning comes here, before the scope ends.
        moved = DiskImage{};  // replaced
        EXPECT_EQ(warnings().size(), 1u);
    }
    // Leaving the scope destroyed the moved-from disk as well. That it stayed silent shows that
    // the move cleared its flag.
    EXPECT_EQ(warnings().size(), 1u);  // nothing else was written to
    {
        DiskImage written;
        written.modified = true;
    }
    // An ASSERT, because the next line reads the second warning by index.
    ASSERT_EQ(warnings().size(), 2u);
    EXPECT_EQ(warnings()[1], "disk: changes to the disk were not saved");
}

// A saved disk reads back as it was: in the plain form when its sectors hold
// what their size codes say, else in the extended form.
TEST(DiskImageWrite, ASavedDiskReadsBackTheSame) {
    // Plain DSK has no recorded length for a sector and goes by the size code, so 256 bytes under
    // N = 2 need the extended form. The two status bytes are nonzero to show that they survive the
    // trip.
    Sector weak = sector(1, 0, 2, 2, 256, 0x11);  // N says 512 bytes; 256 are recorded
    weak.st1 = 0x20;
    weak.st2 = 0x40;
    struct Case {
        const char* what;
        DiskImage disk;
        std::string magic;
    } const cases[] = {
        {"one side, two formatted tracks",
         DiskImage({track_of({sector(0, 0, 0xC1, 2, 512, 1), sector(0, 0, 0xC2, 2, 512, 2)}),
                    track_of({sector(1, 0, 0xC1, 3, 1024, 3)})},
                   1, true),
         "MV - CPCEMU Disk-File\r\nDisk-Info\r\n"},
        {"two sides, an unformatted track between",
         DiskImage({track_of({sector(0, 0, 1, 2, 512, 4)}), track_of({}), track_of({sector(1, 0, 1, 1, 256, 5)}),
                    track_of({sector(1, 1, 1, 2, 512, 6)})},
                   2, true),
         "MV - CPCEMU Disk-File\r\nDisk-Info\r\n"},
        {"a sector shorter than its size code and an unformatted track",
         DiskImage({track_of({sector(0, 0, 1, 2, 512, 7)}), track_of({}), track_of({weak, sector(1, 0, 3, 6, 6144, 8)})},
                   1, true),
         "EXTENDED CPC DSK File\r\nDisk-Info\r\n"},
    };
    // The first two disks differ in sides and in having an unformatted track, yet both use the
    // plain form, so such a track does not force the extended one. In the third, the 6144-byte
    // sector is also short of its size code, as N = 6 means 8192.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = test_support::scratch_dir("disk_write") / "saved.dsk";
        ASSERT_TRUE(write_disk_image(path, c.disk));
        const auto bytes = test_support::read_file(path);
        ASSERT_GE(bytes.size(), 256u);
        // 34 characters cover the 23 of the format line and the 11 of "Disk-Info" with its line
        // end.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 34), c.magic);
        const auto image = read_disk_image(path);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(*image, c.disk);
    }

    // A whole disk the tool made, in either form, saves in the plain form and
    // reads back the same.
    for (const char* type : {"dsk", "edsk"}) {
        SCOPED_TRACE(type);
        const auto image = read_disk_image(disk_fixtures::tool_made_disk("pcw720", type));
        ASSERT_TRUE(image) << image.error().to_string();
        const auto encoded = encode_disk_image(*image);
        ASSERT_TRUE(encoded) << encoded.error().to_string();
        // An M is expected even for the disk loaded from an EDSK file: the form follows from the
        // contents, not from the file they came from.
        EXPECT_EQ((*encoded)[0], 'M');
        EXPECT_EQ(parse_disk_image(*encoded).value(), *image);
    }
}

TEST(DiskImageWrite, WhatNoFormHoldsIsRefusedAndThePreviousFileKept) {
    const auto path = test_support::scratch_dir("disk_write_refused") / "kept.dsk";
    test_support::write_text(path, "previous");
    std::vector<Sector> thirty;
    // At 128 bytes each, the thirty sectors hold just 3840 bytes. It is their number that is
    // refused, since a track header has room for 29 entries.
    for (std::uint8_t r = 1; r <= 30; ++r) thirty.push_back(sector(0, 0, r, 0, 128, r));
    struct Case {
        const char* what;
        DiskImage disk;
        std::string message;
    } const cases[] = {
        {"thirty sectors on a track", DiskImage({track_of(thirty)}, 1, true), "track block 0 has more than 29 sectors"},
        {"256 cylinders", DiskImage(std::vector<Track>(256), 1, true), "a disk image holds at most 255 cylinders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto written = write_disk_image(path, c.disk);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().to_string(), "failed to save disk image: " + path.string() + ": " + c.message);
        // The refusal has to come before the target is opened for writing, or a failed save would
        // cost the user the older file.
        const auto kept = test_support::read_file(path);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous");
    }
}

}  // namespace
}  // namespace spectrum
