// The floppy controller driven through its two registers: command bytes in,
// status, sector data and result bytes out, on a small double-sided disk.

#include "spectrum/fdc.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace spectrum {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Cylinders run from 0 to 2, so a seek to kCylinders itself lands on the first one the disk lacks.
constexpr std::uint8_t kCylinders = 3;
constexpr std::uint8_t kSectors = 9;

// The first byte is c * 64 + h * 32 + r, at most 128 + 32 + 9 = 169 on the test disk, so no two
// sectors start alike. Cylinder 1, head 0, R = 4 begins 68, 71, 74; later bytes wrap modulo 256.
std::uint8_t fill_byte(std::uint8_t c, std::uint8_t h, std::uint8_t r, std::size_t i) {
    return static_cast<std::uint8_t>(c * 64 + h * 32 + r + i * 3);
}

// Three cylinders, two sides, nine 512-byte sectors with R = 1..9. On
// cylinder 2 side 0: R = 3 carries a deleted-data mark, R = 5 a CRC error and
// R = 6 holds no data.
DiskImage test_disk() {
    DiskImage disk;
    disk.sides = 2;
    for (std::uint8_t c = 0; c < kCylinders; ++c) {
        for (std::uint8_t h = 0; h < 2; ++h) {
            Track track;
            for (std::uint8_t r = 1; r <= kSectors; ++r) {
                // N = 2 stands for 128 << 2 = 512 data bytes. The two zeros after it are the
                // stored status bytes, with no error set.
                Sector s{c, h, r, 2, 0, 0, Bytes(512)};
                for (std::size_t i = 0; i < 512; ++i) s.data[i] = fill_byte(c, h, r, i);
                track.sectors.push_back(std::move(s));
            }
            disk.tracks.push_back(std::move(track));
        }
    }
    // Tracks are pushed with both heads of a cylinder in turn, so track c * 2 + h puts cylinder 2,
    // head 0 at index 4. Sectors count from index 0, which makes special[2] the one with R = 3.
    auto& special = disk.tracks[2 * 2].sectors;
    special[2].st2 = 0x40;
    special[4].st1 = 0x20;
    special[4].st2 = 0x20;
    // The ID stays while the data goes, so a search still finds the sector; the read then ends
    // with ST1 0x01 instead of the 0x05 of an absent sector.
    special[5].data.clear();
    return disk;
}

// Rebuilds the expected contents from the formula, so a comparison does not depend on the disk
// held by the controller under test.
Bytes sector_bytes(std::uint8_t c, std::uint8_t h, std::uint8_t r) {
    Bytes data(512);
    for (std::size_t i = 0; i < 512; ++i) data[i] = fill_byte(c, h, r, i);
    return data;
}

// What the CPU sees of one command.
struct Transcript {
    Bytes data;    // bytes read in the execution phase
    Bytes result;  // bytes read in the result phase
    std::vector<std::uint8_t> statuses;  // distinct main status values, in order

    // Only consecutive repeats are dropped. A 512-byte read leaves a single 0xF0, but 0x80 is
    // listed twice, before the command and after the result.
    void note(std::uint8_t status) {
        if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
    }
};

// Writes a command as the +3 does, polling the status register before each
// byte, then reads sector data and result bytes until the controller is idle;
// `to_write` supplies the bytes of a write or format execution phase.
Transcript run(Fdc& fdc, const Bytes& command, const Bytes& to_write = {}) {
    Transcript t;
    for (std::uint8_t b : command) {
        const std::uint8_t status = fdc.read_status();
        t.note(status);
        // Bit 7 is ready and bit 6 the direction. Both 0x80, before the first byte, and 0x90,
        // between later ones, pass the mask; 0xD0, a result still waiting, does not.
        EXPECT_EQ(status & 0xC0, 0x80) << "controller not ready for a command byte";
        fdc.write_data(b);
    }
    std::size_t written = 0;
    // The bound ends the test even if the controller never goes idle. The longest transfer here,
    // eleven sectors, takes 5632 data bytes and seven result bytes, far below it.
    for (int guard = 0; guard < 100000; ++guard) {
        const std::uint8_t status = fdc.read_status();
        t.note(status);
        // The high four bits are ready, direction to the CPU, execution phase and busy. A write
        // phase lacks the direction bit, giving 0xB0, and the result phase lacks the execution
        // bit, giving 0xD0.
        if (status == 0xF0) {
            t.data.push_back(fdc.read_data());
        } else if (status == 0xB0) {
            // Zeros after the end of to_write let the command finish, while written keeps counting
            // so that the check below sees the excess.
            fdc.write_data(written < to_write.size() ? to_write[written] : 0);
            ++written;
        } else if (status == 0xD0) {
            t.result.push_back(fdc.read_data());
        } else {
            break;
        }
    }
    // Fails whether the controller took too few bytes or too many. When to_write is empty it also
    // proves that no write phase happened.
    EXPECT_EQ(written, to_write.size()) << "bytes the execution phase took";
    return t;
}

// Starting conditions of a test case. An empty {} means motor on, disk in and writable, so a table
// row names just what differs.
struct Drive {
    bool motor = true;
    bool disk = true;
    bool protect = false;
};

Fdc controller(const Drive& drive = {}) {
    Fdc fdc;
    // The disk goes in before the protection is set, because protecting an empty drive does
    // nothing and a newly inserted disk comes up writable.
    if (drive.disk) fdc.insert_disk(test_disk());
    fdc.set_write_protect(drive.protect);
    // Bit 3 of the written value is the motor.
    fdc.write_motor(drive.motor ? 0x08 : 0x00);
    return fdc;
}

TEST(Fdc, StatusRegisterFollowsEachPhase) {
    Fdc fdc = controller();
    // After the command code come drive and head (drive in bits 0-1, head in bit 2), then C, H, R,
    // N, EOT, GPL and DTL. 0x46 is READ DATA, 0x06, with the MFM bit 0x40.
    const Transcript read = run(fdc, {0x46, 0x00, 0, 0, 1, 2, 1, 0x2A, 0xFF});
    // The status is sampled before each command byte: 0x80 precedes the first and 0x90 the other
    // eight.
    EXPECT_EQ(read.statuses, (std::vector<std::uint8_t>{0x80, 0x90, 0xF0, 0xD0, 0x80}));
    const Transcript write = run(fdc, {0x45, 0x00, 0, 0, 1, 2, 1, 0x2A, 0xFF}, Bytes(512, 0x5A));
    EXPECT_EQ(write.statuses, (std::vector<std::uint8_t>{0x80, 0x90, 0xB0, 0xD0, 0x80}));
    fdc.disk->modified = false;
}

TEST(Fdc, ResultOnlyCommands) {
    using Setup = std::function<void(Fdc&)>;
    // The returned function copies both arguments, since it runs later, in the case loop, when the
    // parameters are gone. It sends no SENSE INTERRUPT STATUS, so the outcome of the seek stays
    // pending for the command under test.
    const auto seek_to = [](std::uint8_t drive_byte, std::uint8_t cylinder) {
        return [=](Fdc& fdc) { run(fdc, {0x0F, drive_byte, cylinder}); };
    };
    struct Case {
        const char* what;
        Drive drive;
        Setup setup;
        Bytes command;
        // These bytes are sums of flags. After a seek, ST0 is 0x20 plus the drive, and a failure
        // adds 0xC8, so drive 2 gives 0xEA. In the drive status 0x40 is write-protected, 0x20
        // ready, 0x10 track 0 and 0x08 two-sided: 0x38 becomes 0x28 away from track 0 and 0x18
        // with the motor off. A lone 0x80 means an invalid command, or an interrupt query with
        // nothing pending.
        Bytes result;
    } const cases[] = {
        {"SENSE INTERRUPT STATUS after power-on", {}, nullptr, {0x08}, {0x80}},
        {"SENSE INTERRUPT STATUS after SEEK 5", {}, seek_to(0x00, 5), {0x08}, {0x20, 5}},
        {"SENSE INTERRUPT STATUS after SEEK of drive 1", {}, seek_to(0x05, 7), {0x08}, {0x21, 7}},
        {"SEEK of drive 2 fails", {}, seek_to(0x02, 3), {0x08}, {0xEA, 3}},
        {"SEEK with the motor off fails", {.motor = false}, seek_to(0x00, 3), {0x08}, {0xE8, 3}},
        {"SEEK with no disk fails", {.disk = false}, seek_to(0x01, 3), {0x08}, {0xE9, 3}},
        {"RECALIBRATE with the motor off fails", {.motor = false},
         [](Fdc& fdc) { run(fdc, {0x07, 0x00}); }, {0x08}, {0xE8, 0}},
        {"SENSE INTERRUPT STATUS reports once", {}, [](Fdc& fdc) { run(fdc, {0x0F, 0, 5}); run(fdc, {0x08}); },
         {0x08}, {0x80}},
        {"SENSE DRIVE STATUS, ready at track 0", {}, nullptr, {0x04, 0x00}, {0x38}},
        {"SENSE DRIVE STATUS away from track 0", {}, seek_to(0x00, 2), {0x04, 0x00}, {0x28}},
        {"SENSE DRIVE STATUS of drive 1 with head 1", {}, nullptr, {0x04, 0x05}, {0x39}},
        {"SENSE DRIVE STATUS with the motor off", {.motor = false}, nullptr, {0x04, 0x00}, {0x18}},
        {"SENSE DRIVE STATUS, write-protected", {.protect = true}, nullptr, {0x04, 0x00}, {0x78}},
        {"SENSE DRIVE STATUS of drive 3", {.protect = true}, nullptr, {0x04, 0x03}, {0x4B}},
        {"READ ID on cylinder 0", {}, nullptr, {0x4A, 0x00}, {0, 0, 0, 0, 0, 1, 2}},
        {"READ ID after SEEK 1, head 1", {}, seek_to(0x00, 1), {0x4A, 0x04}, {0, 0, 0, 1, 1, 1, 2}},
        // A disk in: a track without sectors has no address mark; only an
        // absent disk or drive is not ready.
        {"READ ID past the last cylinder", {}, seek_to(0x00, kCylinders), {0x4A, 0x00}, {0x40, 0x01, 0, 0, 0, 0, 0}},
        {"READ ID of drive 2", {}, nullptr, {0x4A, 0x02}, {0x48, 0x01, 0, 0, 0, 0, 0}},
        {"READ ID with no disk", {.disk = false}, nullptr, {0x4A, 0x00}, {0x48, 0x01, 0, 0, 0, 0, 0}},
        {"READ ID of an unformatted track",
         {},
         [](Fdc& fdc) { fdc.disk->tracks[0].sectors.clear(); },
         {0x4A, 0x00},
         {0x40, 0x01, 0, 0, 0, 0, 0}},
        {"READ TRACK is invalid", {}, nullptr, {0x02}, {0x80}},
        {"VERSION is invalid", {}, nullptr, {0x10}, {0x80}},
        {"SPECIFY has no result", {}, nullptr, {0x03, 0xDF, 0x03}, {}},
        {"SEEK has no result", {}, nullptr, {0x0F, 0x00, 1}, {}},
    };
    for (const auto& c : cases) {
        // A new controller for each row keeps head positions and pending interrupts from leaking
        // into the next.
        Fdc fdc = controller(c.drive);
        // A nullptr setup makes an empty std::function, which tests false; calling it would throw.
        if (c.setup) c.setup(fdc);
        const Transcript t = run(fdc, c.command);
        EXPECT_TRUE(t.data.empty()) << c.what;
        EXPECT_EQ(t.result, c.result) << c.what;
        EXPECT_EQ(fdc.phase, FdcPhase::Idle) << c.what;
    }
}

TEST(Fdc, ReadData) {
    const Bytes nine_sectors = [] {
        Bytes all;
        for (std::uint8_t r = 1; r <= kSectors; ++r) {
            const Bytes s = sector_bytes(1, 0, r);
            all.insert(all.end(), s.begin(), s.end());
        }
        return all;
    }();
    // Multi-track order: R = 8 and 9 on head 0, then R = 1 to 9 on head 1, 5632 bytes in all. The
    // second head starts again at R = 1, not at the R = 8 of the command.
    const Bytes across_heads = [] {
        Bytes all;
        for (std::uint8_t r = 8; r <= kSectors; ++r) {
            const Bytes s = sector_bytes(0, 0, r);
            all.insert(all.end(), s.begin(), s.end());
        }
        for (std::uint8_t r = 1; r <= kSectors; ++r) {
            const Bytes s = sector_bytes(0, 1, r);
            all.insert(all.end(), s.begin(), s.end());
        }
        return all;
    }();
    // With N = 0 the length comes from DTL, 0x20 = 32 in that case, so just the start of the
    // 512-byte sector is expected.
    Bytes first_32 = sector_bytes(1, 1, 4);
    first_32.resize(32);
    struct Case {
        const char* what;
        Drive drive;
        // Options are added to the code 0x46: multi-track, 0x80, makes 0xC6, and SK, 0x20, makes
        // 0x66.
        Bytes command;
        Bytes data;
        // ST0, ST1, ST2, C, H, R, N. A read that delivers all its sectors still ends with 0x40,
        // 0x80, end of cylinder, because the command stops by running past EOT; the R it reports
        // is then EOT itself.
        Bytes result;
    } const cases[] = {
        {"one sector up to EOT", {}, {0x46, 0x00, 1, 0, 4, 2, 4, 0x2A, 0xFF}, sector_bytes(1, 0, 4),
         {0x40, 0x80, 0, 1, 0, 4, 2}},
        {"the whole track in one execution phase", {}, {0x46, 0x00, 1, 0, 1, 2, 9, 0x2A, 0xFF}, nine_sectors,
         {0x40, 0x80, 0, 1, 0, 9, 2}},
        {"multi-track continues on head 1", {}, {0xC6, 0x00, 0, 0, 8, 2, 9, 0x2A, 0xFF}, across_heads,
         {0x40, 0x80, 0, 0, 1, 9, 2}},
        {"head 1 without multi-track", {}, {0x46, 0x04, 2, 1, 9, 2, 9, 0x2A, 0xFF}, sector_bytes(2, 1, 9),
         {0x40, 0x80, 0, 2, 1, 9, 2}},
        {"cylinder of the command, not of the head", {}, {0x46, 0x00, 2, 0, 1, 2, 1, 0x2A, 0xFF},
         sector_bytes(2, 0, 1), {0x40, 0x80, 0, 2, 0, 1, 2}},
        {"without the motor", {.motor = false}, {0x46, 0x00, 1, 0, 4, 2, 4, 0x2A, 0xFF}, sector_bytes(1, 0, 4),
         {0x40, 0x80, 0, 1, 0, 4, 2}},
        {"N = 0 moves DTL bytes", {}, {0x46, 0x04, 1, 1, 4, 0, 4, 0x2A, 0x20}, first_32,
         {0x40, 0x80, 0, 1, 1, 4, 0}},
        {"sector missing from the track", {}, {0x46, 0x00, 1, 0, 12, 2, 12, 0x2A, 0xFF}, {},
         {0x40, 0x05, 0, 1, 0, 12, 2}},
        {"cylinder missing from the disk", {}, {0x46, 0x00, 9, 0, 1, 2, 1, 0x2A, 0xFF}, {},
         {0x40, 0x05, 0, 9, 0, 1, 2}},
        {"deleted data skipped under SK", {}, {0x66, 0x00, 2, 0, 3, 2, 3, 0x2A, 0xFF}, {},
         {0x40, 0x80, 0, 2, 0, 3, 2}},
        {"deleted data skipped to the next sector", {}, {0x66, 0x00, 2, 0, 2, 2, 4, 0x2A, 0xFF},
         [] {
             Bytes two = sector_bytes(2, 0, 2);
             const Bytes four = sector_bytes(2, 0, 4);
             two.insert(two.end(), four.begin(), four.end());
             return two;
         }(),
         {0x40, 0x80, 0, 2, 0, 4, 2}},
        {"deleted data without SK ends the command", {}, {0x46, 0x00, 2, 0, 3, 2, 3, 0x2A, 0xFF}, {},
         {0x40, 0x00, 0x40, 2, 0, 3, 2}},
        {"stored error status", {}, {0x46, 0x00, 2, 0, 5, 2, 5, 0x2A, 0xFF}, {}, {0x40, 0x20, 0x20, 2, 0, 5, 2}},
        {"sector without data", {}, {0x46, 0x00, 2, 0, 6, 2, 6, 0x2A, 0xFF}, {}, {0x40, 0x01, 0, 0, 0, 0, 0}},
        {"no disk", {.disk = false}, {0x46, 0x00, 0, 0, 1, 2, 1, 0x2A, 0xFF}, {}, {0x48, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Fdc fdc = controller(c.drive);
        const Transcript t = run(fdc, c.command);
        EXPECT_EQ(t.data, c.data) << c.what;
        EXPECT_EQ(t.result, c.result) << c.what;
        // Activity is raised by data moving, not by the command as such, so a read that ends
        // without a byte leaves it at 0.
        EXPECT_EQ(fdc.activity, c.data.empty() ? 0 : Fdc::kActivityFrames) << c.what;
    }
}

TEST(Fdc, ReadOfATurnedOverDiskTakesTheOtherSide) {
    Fdc fdc = controller();
    ASSERT_TRUE(fdc.flip_disk());
    // The command names head 0 and H = 0, yet the data comes from the head 1 track, whose sectors
    // are stored with H = 1.
    EXPECT_EQ(run(fdc, {0x46, 0x00, 1, 0, 2, 2, 2, 0x2A, 0xFF}).data, sector_bytes(1, 1, 2));
    // READ ID returns the ID as stored, so H = 1 shows the turned side. C = 0 also shows that
    // reading cylinder 1 just before did not move the head.
    EXPECT_EQ(run(fdc, {0x4A, 0x00}).result, (Bytes{0, 0, 0, 0, 1, 1, 2}));
    EXPECT_EQ(run(fdc, {0x46, 0x04, 1, 1, 2, 2, 2, 0x2A, 0xFF}).data, sector_bytes(1, 0, 2));
}

TEST(Fdc, WriteData) {
    Bytes pattern(512);
    // Starts 0xA5, 0xA4, 0xA7, while the first target sector held 0x63 at its start, so a write
    // that did nothing cannot pass.
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i ^ 0xA5);
    {
        Fdc fdc = controller();
        const Transcript t = run(fdc, {0x45, 0x04, 1, 1, 3, 2, 3, 0x2A, 0xFF}, pattern);
        EXPECT_EQ(t.result, (Bytes{0x40, 0x80, 0, 1, 1, 3, 2}));
        EXPECT_EQ(fdc.disk->track(1, 1)->sectors[2].data, pattern);
        // Sector R sits at index R - 1. R = 4 is checked too, to catch a write that runs on into
        // its neighbour.
        EXPECT_EQ(fdc.disk->track(1, 1)->sectors[3].data, sector_bytes(1, 1, 4));
        EXPECT_TRUE(fdc.disk->modified);
        EXPECT_EQ(fdc.activity, Fdc::kActivityFrames);
        fdc.disk->modified = false;
    }
    {
        SCOPED_TRACE("two sectors, the second taking its own bytes");
        Fdc fdc = controller();
        Bytes both = pattern;
        both.insert(both.end(), 512, 0x77);
        EXPECT_EQ(run(fdc, {0x45, 0x00, 0, 0, 8, 2, 9, 0x2A, 0xFF}, both).result, (Bytes{0x40, 0x80, 0, 0, 0, 9, 2}));
        EXPECT_EQ(fdc.disk->track(0, 0)->sectors[7].data, pattern);
        EXPECT_EQ(fdc.disk->track(0, 0)->sectors[8].data, Bytes(512, 0x77));
        fdc.disk->modified = false;
    }
    {
        SCOPED_TRACE("N = 0 writes DTL bytes and zeroes the rest");
        Fdc fdc = controller();
        EXPECT_EQ(run(fdc, {0x45, 0x00, 0, 0, 1, 0, 1, 0x2A, 0x20}, Bytes(32, 0xEE)).result,
                  (Bytes{0x40, 0x80, 0, 0, 0, 1, 0}));
        // The sector keeps its 512 bytes: 32 of 0xEE, then 480 zeros where the old contents were.
        Bytes expected(512, 0);
        std::fill_n(expected.begin(), 32, 0xEE);
        EXPECT_EQ(fdc.disk->track(0, 0)->sectors[0].data, expected);
        fdc.disk->modified = false;
    }
    {
        SCOPED_TRACE("write-protected disk");
        Fdc fdc = controller({.protect = true});
        // No bytes are supplied, so run() also checks that none are asked for. The statuses below
        // go from 0x90 straight to 0xD0, without the 0xB0 of a write phase.
        const Transcript t = run(fdc, {0x45, 0x00, 0, 0, 1, 2, 1, 0x2A, 0xFF});
        EXPECT_EQ(t.result, (Bytes{0x40, 0x02, 0, 0, 0, 1, 2}));
        EXPECT_EQ(t.statuses, (std::vector<std::uint8_t>{0x80, 0x90, 0xD0, 0x80}));
        EXPECT_FALSE(fdc.disk->modified);
    }
    {
        SCOPED_TRACE("sector missing");
        Fdc fdc = controller();
        EXPECT_EQ(run(fdc, {0x45, 0x00, 0, 0, 10, 2, 10, 0x2A, 0xFF}).result, (Bytes{0x40, 0x05, 0, 0, 0, 10, 2}));
        EXPECT_FALSE(fdc.disk->modified);
    }
}

// A weak sector stored as twelve differing 512-byte copies: a read moves one
// copy, a write leaves one sector of the command's size.
TEST(Fdc, SectorStoredInSeveralCopiesMovesOneSector) {
    Fdc fdc = controller();
    Bytes& stored = fdc.disk->track(1, 0)->sectors[6].data;
    stored.clear();
    // Copy n holds the value n, 12 * 512 = 6144 bytes in all, so the bytes read tell which copy
    // they came from. The read below gets copy 0.
    for (std::uint8_t copy = 0; copy < 12; ++copy) stored.insert(stored.end(), 512, copy);

    Transcript t = run(fdc, {0x46, 0x00, 1, 0, 7, 2, 7, 0x2A, 0xFF});
    EXPECT_EQ(t.data, Bytes(512, 0));
    EXPECT_EQ(t.result, (Bytes{0x40, 0x80, 0, 1, 0, 7, 2}));

    t = run(fdc, {0x45, 0x00, 1, 0, 7, 2, 7, 0x2A, 0xFF}, Bytes(512, 0xD1));
    EXPECT_EQ(t.result, (Bytes{0x40, 0x80, 0, 1, 0, 7, 2}));
    // The 512 new bytes replace all 6144 stored ones, so no older copy can turn up in the read
    // that follows.
    EXPECT_EQ(fdc.disk->track(1, 0)->sectors[6].data, Bytes(512, 0xD1));
    EXPECT_EQ(run(fdc, {0x46, 0x00, 1, 0, 7, 2, 7, 0x2A, 0xFF}).data, Bytes(512, 0xD1));
}

TEST(Fdc, FormatTrack) {
    Bytes ids;
    // Four ID bytes per sector: C, H, R, N. R runs from 0x41 to 0x49, clear of the old 1 to 9, so
    // a sector left over from before would show.
    for (std::uint8_t r = 1; r <= 9; ++r) ids.insert(ids.end(), {1, 0, static_cast<std::uint8_t>(0x40 + r), 2});
    {
        Fdc fdc = controller();
        // FORMAT TRACK carries no cylinder and works where the head stands, so the seek has to
        // come first; a new controller stands at cylinder 0.
        run(fdc, {0x0F, 0x00, 1});
        // The parameters are N = 2, nine sectors, gap 0x52 and filler 0xE5. The execution phase
        // takes 9 * 4 = 36 ID bytes and no sector data.
        const Transcript t = run(fdc, {0x4D, 0x00, 2, 9, 0x52, 0xE5}, ids);
        // Unlike a read or write that reaches EOT, a completed format reports ST0 = 0, followed by
        // the last ID sent.
        EXPECT_EQ(t.result, (Bytes{0, 0, 0, 1, 0, 0x49, 2}));
        const Track& track = *fdc.disk->track(1, 0);
        ASSERT_EQ(track.sectors.size(), 9u);
        for (std::uint8_t r = 1; r <= 9; ++r) {
            EXPECT_EQ(track.sectors[r - 1], (Sector{1, 0, static_cast<std::uint8_t>(0x40 + r), 2, 0, 0, Bytes(512, 0xE5)}));
        }
        // Index 3 is 1 * 2 + 1, cylinder 1 on head 1: the other side of the formatted cylinder
        // must stay as it was.
        EXPECT_EQ(*fdc.disk->track(1, 1), test_disk().tracks[3]);
        EXPECT_TRUE(fdc.disk->modified);
        fdc.disk->modified = false;
    }
    struct Case {
        const char* what;
        Drive drive;
        Bytes command;
        Bytes ids;
        Bytes result;
    } const cases[] = {
        {"motor off", {.motor = false}, {0x4D, 0x00, 2, 9, 0x52, 0xE5}, {}, {0x48, 0, 0, 0, 0, 0, 0}},
        {"no disk", {.disk = false}, {0x4D, 0x00, 2, 9, 0x52, 0xE5}, {}, {0x48, 0, 0, 0, 0, 0, 0}},
        {"drive 2", {}, {0x4D, 0x02, 2, 9, 0x52, 0xE5}, {}, {0x48, 0, 0, 0, 0, 0, 0}},
        {"write-protected", {.protect = true}, {0x4D, 0x00, 2, 9, 0x52, 0xE5}, {}, {0x40, 0x02, 0, 0, 0, 0, 2}},
        {"no sectors", {}, {0x4D, 0x00, 2, 0, 0x52, 0xE5}, {}, {0x40, 0x01, 0, 0, 0, 0, 0}},
        {"one 128-byte sector on head 1", {}, {0x4D, 0x04, 0, 1, 0x52, 0x00}, {0, 1, 7, 0}, {0, 0, 0, 0, 1, 7, 0}},
    };
    for (const auto& c : cases) {
        Fdc fdc = controller(c.drive);
        EXPECT_EQ(run(fdc, c.command, c.ids).result, c.result) << c.what;
        // The "no disk" row leaves the drive empty, so the disk is tested before it is used.
        if (fdc.disk) fdc.disk->modified = false;
    }
    {
        SCOPED_TRACE("track missing from the disk: the sectors are dropped");
        Fdc fdc = controller();
        run(fdc, {0x0F, 0x00, 7});
        // The controller still takes the four ID bytes when no track can hold them, and returns
        // that ID with ST1 0x05.
        EXPECT_EQ(run(fdc, {0x4D, 0x00, 2, 1, 0x52, 0xE5}, {7, 0, 1, 2}).result, (Bytes{0x40, 0x05, 0, 7, 0, 1, 2}));
        EXPECT_EQ(fdc.disk->tracks, test_disk().tracks);
    }
}

TEST(Fdc, MotorOffAbandonsTheCommand) {
    Fdc fdc = controller();
    for (std::uint8_t b : Bytes{0x46, 0x00, 1, 0, 1, 2, 9, 0x2A, 0xFF}) fdc.write_data(b);
    // 100 of the 9 * 512 = 4608 bytes are taken, so the motor write falls in the middle of a
    // sector.
    for (int i = 0; i < 100; ++i) (void)fdc.read_data();
    EXPECT_EQ(fdc.read_status(), 0xF0);
    // It is this write that drops the command: ReadData shows that a read begun with the motor
    // already off completes.
    fdc.write_motor(0x00);
    EXPECT_EQ(fdc.read_status(), 0x80);
    EXPECT_EQ(fdc.read_data(), 0xFF);
    fdc.write_motor(0x08);
    EXPECT_EQ(run(fdc, {0x04, 0x00}).result, Bytes{0x38});
}

TEST(Fdc, BytesWrittenDuringTheResultAreIgnored) {
    Fdc fdc = controller();
    fdc.write_data(0x02);  // READ TRACK: result 0x80 at once
    EXPECT_EQ(fdc.read_status(), 0xD0);
    for (std::uint8_t b : Bytes{0x00, 0, 0, 1, 2, 9, 0x2A, 0xFF}) fdc.write_data(b);  // its other bytes
    EXPECT_EQ(fdc.read_status(), 0xD0);
    EXPECT_EQ(fdc.read_data(), 0x80);
    EXPECT_EQ(fdc.read_status(), 0x80);
    EXPECT_EQ(fdc.read_data(), 0xFF);
    // A correct READ ID shows that none of the ignored bytes was kept as the start of a command.
    EXPECT_EQ(run(fdc, {0x4A, 0x00}).result, (Bytes{0, 0, 0, 0, 0, 1, 2}));
}

TEST(FdcDrive, InsertFlipProtectAndEject) {
    Fdc fdc;
    // The entry holds the side letter, two flags and the number of sides, which is 0 for an empty
    // drive.
    EXPECT_EQ(fdc.drive_entry(), (DriveEntry{'A', false, false, 0}));
    fdc.set_write_protect(true);  // empty drive: nothing
    EXPECT_FALSE(fdc.flip_disk());

    DiskImage single = test_disk();
    single.sides = 1;
    fdc.insert_disk(std::move(single));
    EXPECT_FALSE(fdc.flip_disk());
    EXPECT_EQ(fdc.drive_entry(), (DriveEntry{'A', false, false, 1}));

    DiskImage protected_disk = test_disk();
    protected_disk.writable = false;
    fdc.insert_disk(std::move(protected_disk));
    EXPECT_TRUE(fdc.disk->writable) << "a new insert is writable";
    EXPECT_TRUE(fdc.flip_disk());
    fdc.write_motor(0x08);
    run(fdc, {0x46, 0x00, 0, 0, 1, 2, 1, 0x2A, 0xFF});
    EXPECT_EQ(fdc.drive_entry(), (DriveEntry{'B', true, true, 2}));

    fdc.set_write_protect(true);
    EXPECT_FALSE(fdc.disk->writable);
    // Stops one frame short, with a count of 1 left, so the drive must still show as active.
    for (int frame = 0; frame < Fdc::kActivityFrames - 1; ++frame) fdc.end_frame();
    EXPECT_TRUE(fdc.drive_entry().active);
    // The first call uses up the last count; the second checks that it stays at 0 and does not go
    // negative.
    fdc.end_frame();
    fdc.end_frame();
    EXPECT_EQ(fdc.activity, 0);

    fdc.reset();  // keeps the disk and its side
    EXPECT_EQ(fdc.drive_entry(), (DriveEntry{'B', false, false, 2}));
    fdc.insert_disk(test_disk());
    EXPECT_EQ(fdc.drive_entry().side, 'A');
    EXPECT_TRUE(fdc.flip_disk());
    fdc.eject_disk();
    EXPECT_EQ(fdc.drive_entry(), (DriveEntry{'A', false, false, 0}));
    EXPECT_EQ(fdc.flip, 0);
}

TEST(FdcState, RoundTripsMidTransferAndRejectsABadPhase) {
    Fdc fdc = controller();
    // Leaves an interrupt pending and the head on cylinder 2, so those fields make the round trip
    // with values a new controller does not have.
    run(fdc, {0x0F, 0x00, 2});
    for (std::uint8_t b : Bytes{0xC6, 0x04, 1, 1, 2, 2, 9, 0x2A, 0xFF}) fdc.write_data(b);
    // 700 bytes are one whole sector and 188 bytes of the next, so the state is saved in
    // mid-sector.
    for (int i = 0; i < 700; ++i) (void)fdc.read_data();
    ASSERT_TRUE(fdc.flip_disk());

    Bytes encoded;
    common::StateWriter out(encoded);
    fdc.serialize(out);
    common::StateReader in(encoded);
    auto decoded = Fdc::deserialize(in);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    // Bytes left over would mean that serialize and deserialize disagree about the fields.
    EXPECT_EQ(in.remaining(), 0u);
    Fdc& restored = *decoded;
    EXPECT_EQ(restored.phase, fdc.phase);
    EXPECT_EQ(restored.command, fdc.command);
    EXPECT_EQ(restored.cylinders, fdc.cylinders);
    EXPECT_EQ(restored.disk, fdc.disk);
    EXPECT_EQ(restored.buffer, fdc.buffer);
    EXPECT_EQ(restored.buffer_pos, fdc.buffer_pos);
    EXPECT_EQ(restored.operation, fdc.operation);
    EXPECT_EQ(restored.pending_interrupt, fdc.pending_interrupt);
    EXPECT_EQ(restored.seek_cylinder, fdc.seek_cylinder);
    EXPECT_EQ(restored.activity, fdc.activity);
    EXPECT_EQ(restored.flip, fdc.flip);
    // Both continue alike.
    Transcript a = run(fdc, {});
    // An empty command makes run() go straight to draining what is left of the transfer and its
    // result.
    Transcript b = run(restored, {});
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.result, b.result);

    encoded[0] = 5;  // phase past ResultBytes
    common::StateReader bad_phase(encoded);
    EXPECT_FALSE(Fdc::deserialize(bad_phase));
    // Puts a valid phase back, so the failure below can come only from the missing byte.
    encoded[0] = 4;
    encoded.resize(encoded.size() - 1);  // cut inside the last field
    common::StateReader cut(encoded);
    EXPECT_FALSE(Fdc::deserialize(cut));
}

}  // namespace
}  // namespace spectrum
