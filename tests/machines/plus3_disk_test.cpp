// The +3's floppy controller reached through its ports by programs run on
// the Z80 core over the +2A/+3 bus, with a disk made by libdsk's dsktrans.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "machines/spectrum_plus2a.hpp"
#include "spectrum/disk_fixtures.hpp"
#include "support/paths.hpp"

namespace machines {
namespace {

// Locks paging through 0x7FFD (the motor bit of 0x1FFD still works), starts
// the motor, seeks to cylinder 2 and reads R = 5 and 6 of head 1 into 0x9000,
// polling the main status register before every byte. The SENSE INTERRUPT
// STATUS result goes to 0x8F00, the READ DATA result to 0x8F10.
constexpr const char* kReadProgram = R"(
        org 0x8000
        di
        ld bc,0x7ffd
        ld a,0x20
        out (c),a
        ld bc,0x1ffd
        ld a,0x08
        out (c),a
        ld hl,seek
        ld e,3
        call send
        ld hl,sense
        ld e,1
        call send
        ld hl,0x8f00
        call results
        ld hl,read
        ld e,9
        call send
        ld hl,0x9000
data:   ld bc,0x2ffd
dwait:  in a,(c)
        jp p,dwait
        and 0x20
        jr z,done
        ld b,0x3f
        in a,(c)
        ld (hl),a
        inc hl
        jr data
done:   ld hl,0x8f10
        call results
        halt

send:   ld bc,0x2ffd
swait:  in a,(c)
        and 0xc0
        cp 0x80
        jr nz,swait
        ld b,0x3f
        ld a,(hl)
        out (c),a
        inc hl
        dec e
        jr nz,send
        ret

results: ld bc,0x2ffd
rwait:  in a,(c)
        jp p,rwait
        and 0x40
        ret z
        ld b,0x3f
        in a,(c)
        ld (hl),a
        inc hl
        jr results

seek:   defb 0x0f,0x00,2
sense:  defb 0x08
read:   defb 0x46,0x04,2,1,5,2,6,0x2a,0xff
)";

struct Plus3 {
    std::unique_ptr<BusPlus2A> bus = std::make_unique<BusPlus2A>();
    z80::Cpu cpu;

    Plus3(bool plus3, std::string_view source) {
        bus->is_plus3 = plus3;
        bus->reset();
        write_block(bus->memory, 0x8000, test_support::assemble(source));
        cpu.registers.pc = 0x8000;
    }
    void run_to_halt() {
        for (int i = 0; i < 200000 && !z80::halted(cpu); ++i) step_cpu(cpu, *bus);
        ASSERT_TRUE(z80::halted(cpu)) << "program did not finish";
    }
    std::vector<std::uint8_t> memory(std::uint16_t address, std::uint16_t length) const {
        return read_block(bus->memory, address, length);
    }
};

TEST(Plus3Disk, ProgramReadsSectorsOfAToolMadeDiskThroughThePorts) {
    auto image = spectrum::read_disk_image(disk_fixtures::tool_made_disk("pcw720", "dsk"));
    ASSERT_TRUE(image) << image.error().to_string();
    Plus3 machine(true, kReadProgram);
    machine.bus->fdc.insert_disk(std::move(*image));
    machine.run_to_halt();

    EXPECT_TRUE(machine.bus->memory.paging_locked());
    EXPECT_TRUE(machine.bus->fdc.motor);
    EXPECT_EQ(machine.memory(0x8F00, 2), (std::vector<std::uint8_t>{0x20, 2}));
    EXPECT_EQ(machine.memory(0x8F10, 7), (std::vector<std::uint8_t>{0x40, 0x80, 0, 2, 1, 6, 2}));
    const auto data = machine.memory(0x9000, 1024);
    const auto first = disk_fixtures::raw_offset(2, 1, 2, 5);
    for (std::size_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(data[i], disk_fixtures::pattern(first + i)) << "byte " << i;
    }
}

TEST(Plus3Disk, OnlyTheThreeReadsTheControllerAndDrivesItsMotor) {
    // Status, data after SENSE INTERRUPT STATUS, then the motor bit.
    constexpr const char* probe = R"(
        org 0x8000
        ld bc,0x2ffd
        in a,(c)
        ld (0x8f00),a
        ld bc,0x3ffd
        ld a,0x08
        out (c),a
        in a,(c)
        ld (0x8f01),a
        ld bc,0x1ffd
        ld a,0x08
        out (c),a
        halt
    )";
    struct Case {
        const char* what;
        bool plus3;
        std::vector<std::uint8_t> seen;
        bool motor;
    } const cases[] = {
        {"+3", true, {0x80, 0x80}, true},
        {"+2A", false, {0xFF, 0xFF}, false},
    };
    for (const auto& c : cases) {
        Plus3 machine(c.plus3, probe);
        machine.run_to_halt();
        EXPECT_EQ(machine.memory(0x8F00, 2), c.seen) << c.what;
        EXPECT_EQ(machine.bus->fdc.motor, c.motor) << c.what;
        // The data write reaches the controller on both models.
        EXPECT_EQ(machine.bus->fdc.phase, c.plus3 ? spectrum::FdcPhase::Idle : spectrum::FdcPhase::ResultBytes)
            << c.what;
    }
}

TEST(Plus3Disk, ResetKeepsTheDiskAndStopsTheMotor) {
    Plus3 machine(true, "org 0x8000\nhalt\n");
    machine.bus->fdc.insert_disk(spectrum::DiskImage({spectrum::Track{}}, 2, true));
    ASSERT_TRUE(machine.bus->fdc.flip_disk());
    machine.bus->fdc.write_motor(0x08);
    machine.bus->reset();
    EXPECT_EQ(machine.bus->fdc.drive_entry(), (spectrum::DriveEntry{'B', false, false, 2}));
}

TEST(Plus3Disk, DriveAMachineOperations) {
    const std::array<RomImage, 4> roms{};
    const auto dir = test_support::scratch_dir("plus3_drive_a");
    const auto disk_path = disk_fixtures::tool_made_disk("pcw720", "edsk");
    test_support::write_file(dir / "bad.dsk", std::vector<std::uint8_t>(300, 'X'));

    SpectrumPlus2A plus2a(roms, false);
    EXPECT_TRUE(plus2a.disk_extensions().empty());
    EXPECT_TRUE(plus2a.drive_status().empty());
    const auto no_drive = plus2a.insert_media(kMediaDriveA, disk_path);
    ASSERT_FALSE(no_drive);
    EXPECT_EQ(no_drive.error().to_string(), "Spectrum +2A has no floppy drive");

    SpectrumPlus2A plus3(roms, true);
    EXPECT_EQ(std::vector<std::string_view>(plus3.disk_extensions().begin(), plus3.disk_extensions().end()),
              (std::vector<std::string_view>{"dsk", "edsk"}));
    EXPECT_EQ(plus3.drive_status(), (std::vector<spectrum::DriveEntry>{{'A', false, false, 0}}));
    EXPECT_FALSE(plus3.flip_disk());

    struct Failure {
        const char* what;
        std::uint8_t slot;
        std::filesystem::path path;
        std::string message;
    } const failures[] = {
        {"other slot", 2, disk_path, "unsupported media slot for ZX Spectrum +3"},
        {"missing file", kMediaDriveA, dir / "absent.dsk", "failed to read disk image: " + (dir / "absent.dsk").string()},
        {"not a disk image", kMediaDriveA, dir / "bad.dsk",
         "unrecognised disk image format (expected MV - CPC or EXTENDED magic)"},
    };
    for (const auto& f : failures) {
        const auto status = plus3.insert_media(f.slot, f.path);
        ASSERT_FALSE(status) << f.what;
        EXPECT_EQ(status.error().message(), f.message) << f.what;
        EXPECT_FALSE(plus3.bus().fdc.disk) << f.what;
    }

    ASSERT_TRUE(plus3.insert_media(kMediaDriveA, disk_path));
    plus3.set_disk_write_protect(true);
    EXPECT_FALSE(plus3.bus().fdc.disk->writable);
    EXPECT_TRUE(plus3.flip_disk());
    plus3.bus().fdc.write_motor(0x08);
    plus3.bus().fdc.activity = 2;
    EXPECT_EQ(plus3.drive_status(), (std::vector<spectrum::DriveEntry>{{'B', true, true, 2, false, true}}));
    plus3.run_frame();
    plus3.run_frame();
    EXPECT_EQ(plus3.bus().fdc.activity, 0);

    plus3.eject_media(kMediaTape);  // not the drive
    EXPECT_TRUE(plus3.bus().fdc.disk);
    plus3.eject_media(kMediaDriveA);
    EXPECT_FALSE(plus3.bus().fdc.disk);
    EXPECT_EQ(plus3.bus().fdc.flip, 0);
    ASSERT_TRUE(plus3.insert_media(kMediaDriveA, disk_path));
    EXPECT_TRUE(plus3.bus().fdc.disk->writable) << "a new insert is writable";
}

// The disk a state brings has the file of the disk it replaces only when it
// holds what that file holds; any other has no file of its own, so nothing
// names it after the file it replaced. Either way it comes unchanged.
TEST(Plus3Disk, AStatesDiskHasTheReplacedDisksFileOnlyWithThatFilesContents) {
    const std::array<RomImage, 4> roms{};
    const auto dir = test_support::scratch_dir("plus3_state_disk");
    for (const std::uint8_t fill : {0xE5, 0x00}) {
        const spectrum::Track track{{spectrum::Sector{0, 0, 1, 2, 0, 0, std::vector<std::uint8_t>(512, fill)}}};
        test_support::write_file(dir / (fill == 0xE5 ? "a.dsk" : "b.dsk"),
                                 disk_fixtures::build_image(disk_fixtures::Kind::Dsk, 1, {track}));
    }
    const struct Row {
        const char* what;
        bool written;  // the state's disk was written to after a.dsk went in
        bool empty;    // the state was saved with the drive empty
        const char* inserted;  // in the drive when the state loads
        std::uint8_t sides;
        bool has_file;
    } rows[] = {
        {"a changed disk over another file's", true, false, "b.dsk", 1, false},
        {"a changed disk over its own file's", true, false, "a.dsk", 1, false},
        {"a file's disk over that file's", false, false, "a.dsk", 1, true},
        {"a file's disk over another file's", false, false, "b.dsk", 1, false},
        {"an empty drive", false, true, "a.dsk", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SpectrumPlus2A plus3(roms, true);
        ASSERT_TRUE(plus3.insert_media(kMediaDriveA, dir / "a.dsk"));
        spectrum::Fdc& fdc = plus3.bus().fdc;
        if (row.written) {
            for (const std::uint8_t byte : {0x45, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0x2A, 0xFF}) fdc.write_data(byte);
            for (int i = 0; i < 512; ++i) fdc.write_data(0x11);
            for (int i = 0; i < 7; ++i) (void)fdc.read_data();
            ASSERT_TRUE(plus3.drive_status().front().modified);
        }
        if (row.empty) plus3.eject_media(kMediaDriveA);
        const auto state = plus3.save_state(false);
        ASSERT_TRUE(state);
        ASSERT_TRUE(plus3.insert_media(kMediaDriveA, dir / row.inserted));
        ASSERT_TRUE(plus3.load_state(*state));
        const spectrum::DriveEntry drive = plus3.drive_status().front();
        EXPECT_EQ(drive.sides, row.sides);
        EXPECT_FALSE(drive.modified);
        EXPECT_EQ(drive.has_file, row.has_file);
    }
}

// Real ROMs, when a folder of them is given: +3 BASIC's FORMAT "a:" formats
// a blank EDSK (every track unformatted), which +3DOS first probes with READ
// ID, typed from the menu as a user types it.
TEST(Plus3Disk, RealRomFormatsABlankDisk) {
    const char* folder = std::getenv("QUORLAN_TEST_ROMS");
    if (folder == nullptr) GTEST_SKIP() << "QUORLAN_TEST_ROMS not set";
    std::array<std::vector<std::uint8_t>, 4> images;
    for (std::size_t i = 0; i < images.size(); ++i) {
        images[i] = test_support::read_file(std::filesystem::path(folder) / ("plus3-" + std::to_string(i) + ".rom"));
    }
    const std::array<RomImage, 4> roms{images[0], images[1], images[2], images[3]};
    constexpr std::uint8_t kTracks = 40;
    std::vector<std::uint8_t> blank(256, 0);
    std::copy_n("EXTENDED CPC DSK File\r\nDisk-Info\r\n", 34, blank.begin());
    blank[0x30] = kTracks;
    blank[0x31] = 1;
    const auto path = test_support::scratch_dir("plus3_blank_disk") / "blank.dsk";
    test_support::write_file(path, blank);

    SpectrumPlus2A plus3(roms, true);
    ASSERT_TRUE(plus3.insert_media(kMediaDriveA, path));
    const auto frames = [&](int count, std::array<std::uint8_t, 8> rows) {
        plus3.set_keyboard(rows);
        for (int i = 0; i < count; ++i) plus3.run_frame();
    };
    const std::array<std::uint8_t, 8> none{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // A key by half-row and bit, with CAPS SHIFT or SYMBOL SHIFT held when asked.
    const auto key = [&](std::size_t row, int bit, bool caps = false, bool symbol = false) {
        std::array<std::uint8_t, 8> rows = none;
        rows[row] &= static_cast<std::uint8_t>(~(1 << bit));
        if (caps) rows[0] &= 0xFE;
        if (symbol) rows[7] &= 0xFD;
        frames(4, rows);
        frames(6, none);
    };
    frames(200, none);           // the start-up menu
    key(4, 4, true);             // down: "+3 BASIC"
    key(6, 0);                   // enter
    frames(50, none);
    // F O R M A T, space, SYMBOL+P A SYMBOL+Z SYMBOL+P, enter: FORMAT "a:"
    key(1, 3), key(5, 1), key(2, 3), key(7, 2), key(1, 0), key(2, 4), key(7, 0);
    key(5, 0, false, true), key(1, 0), key(0, 1, false, true), key(5, 0, false, true);
    key(6, 0);
    frames(1500, none);
    const spectrum::DiskImage& disk = *plus3.bus().fdc.disk;
    ASSERT_EQ(disk.tracks.size(), kTracks);
    for (std::size_t track = 0; track < kTracks; ++track) {
        EXPECT_EQ(disk.tracks[track].sectors.size(), 9u) << "track " << track;
    }
}

}  // namespace
}  // namespace machines
