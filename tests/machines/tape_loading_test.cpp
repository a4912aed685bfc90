// A 48K loads a program from a TAP file made by pasmo: in real time through
// the EAR input, with a loader of our own that times the tape's edges (or the
// real ROM's LD-BYTES when a ROM folder is given), and through the LD-BYTES
// trap. Every way must leave the same bytes and the same carry, also when a
// breakpoint in the loader stops the real-time load again and again.
// Release tree only: the loads take hundreds of frames, minutes under the
// sanitizers, and run the tape code that the tape player's tests run too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machines/spectrum48k.hpp"
#include "support/paths.hpp"
#include "support/tap_blocks.hpp"
#include "z80/cpu.hpp"

namespace machines {
namespace {

// A 48K ROM with an edge-timing LD-BYTES at 0x0556. Each pass of the edge
// loop takes 50 T-states (more under contention), so a pilot pulse (2168 T)
// lasts about 43 passes, a sync pulse (667 and 735 T) about 14, and a bit's
// two pulses about 34 (855 T each, a 0) or 68 (1710 T each, a 1).
constexpr const char* kLoaderRomSource = R"(
LONG    equ 26          ; passes: a pulse at least this long is pilot
ONE     equ 47          ; passes: a bit at least this long is a 1

        org 0
        di
idle:   jr idle

; A = flag, IX = address, DE = length, carry set (this one only loads).
; Returns carry set when the block's flag, length and checksum match.
        org 0x0556
ld_bytes:
        inc d           ; entry bytes of the 48K ROM, which the trap looks for
        ex af,af'       ; the flag waits in A'
        dec d
        di
        ld a,0x7f
        in a,(0xfe)
        and 0x40
        ld c,a          ; C: the EAR level last seen

; 256 pilot pulses in a row; a short pulse or a silence starts the count again.
pilot_again:
        ld h,0
pilot:  ld b,0
        call edge
        jr nc,pilot_again
        ld a,b
        cp LONG
        jr c,pilot_again
        dec h
        jr nz,pilot

; The first short pulse is the first sync pulse; the second must be short too.
sync:   ld b,0
        call edge
        jr nc,pilot_again
        ld a,b
        cp LONG
        jr nc,sync
        ld b,0
        call edge
        jr nc,fail
        ld a,b
        cp LONG
        jr nc,fail

        ex af,af'
        ld h,a          ; the checksum starts at the flag, so the flag byte
        call read_byte  ; read clears it when it matches
        jr nc,fail
        ld a,h
        and a
        jr nz,fail
        ld h,l          ; H: checksum of the bytes read

bytes:  ld a,d
        or e
        jr z,last
        call read_byte
        jr nc,fail
        ld (ix+0),l
        inc ix
        dec de
        jr bytes

last:   call read_byte  ; the checksum byte
        jr nc,fail
        ld a,h
        and a
        jr nz,fail
        scf
        ret
fail:   and a
        ret

; One byte, MSB first, into L and XORed into H; carry clear on a silence.
read_byte:
        ld l,1          ; marker bit, shifted out after the eighth bit
read_bit:
        ld b,0
        call edge
        ret nc
        call edge
        ret nc
        ld a,b
        cp ONE
        ccf
        rl l
        jr nc,read_bit
        ld a,h
        xor l
        ld h,a
        scf
        ret

; Waits for the EAR level to change, counting passes in B. Carry set at the
; edge (C takes the new level), clear when B runs out first.
edge:   and a
edge_wait:
        inc b
        ret z
        ld a,0x7f
        in a,(0xfe)
        xor c
        and 0x40
        jr z,edge_wait
        xor c
        ld c,a
        scf
        ret

        org 0x3fff
        db 0
)";

// Loads the header (flag 0, 17 bytes), then the data block it describes (its
// length at 11, its address at 13), keeping each carry as 0xff or 0.
constexpr const char* kProgramSource = R"(
        org 0x8000
        di
        ld sp,0x7ff0
        ld ix,header
        ld de,17
        xor a
        scf
        call 0x0556
        sbc a,a
        ld (carries),a
        ld ix,(header+13)
        ld de,(header+11)
        ld a,0xff
        scf
        call 0x0556
        sbc a,a
        ld (carries+1),a
        jp done

        org 0x80f0
done:   jr done

        org 0x8100
carries: db 0x55,0x55
header:  ds 17
)";

constexpr std::uint16_t kLoaderEdge = 0x05CD;  // `edge` in the loader above
constexpr std::uint16_t kRomEdge = 0x05E7;     // LD-EDGE-1 in the 48K ROM
constexpr std::uint16_t kProgram = 0x8000;
constexpr std::uint16_t kDone = 0x80F0;
constexpr std::uint16_t kCarries = 0x8100;
constexpr std::uint16_t kHeader = 0x8102;
constexpr std::uint16_t kCode = 0x6000;  // contended RAM
constexpr std::size_t kCodeLength = 256;
// The whole tape plays in about 480 frames.
constexpr int kMaxFrames = 700;
// A stop at every edge the loader times: about 16000.
constexpr int kMaxRuns = 50000;

const std::vector<std::uint8_t>& loader_rom() {
    static const auto image = test_support::assemble(kLoaderRomSource);
    return image;
}

const std::vector<std::uint8_t>& program() {
    static const auto image = test_support::assemble(kProgramSource);
    return image;
}

// Every byte value once.
std::vector<std::uint8_t> code_bytes() {
    std::vector<std::uint8_t> bytes(kCodeLength);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return bytes;
}

// `pasmo --tap` of the code at kCode: a CODE header block and the data block.
std::vector<std::uint8_t> pasmo_tap(const std::filesystem::path& dir) {
    std::string source = "        org " + std::to_string(kCode) + "\n";
    for (const auto byte : code_bytes()) source += "        defb " + std::to_string(byte) + "\n";
    test_support::write_text(dir / "code.asm", source);
    std::string log;
    const int status = test_support::run_command(
        "pasmo --tap " + (dir / "code.asm").string() + " " + (dir / "code.tap").string() + " 2>&1", &log);
    EXPECT_EQ(status, 0) << log;
    return test_support::read_file(dir / "code.tap");
}

struct TapeCase {
    const char* what;
    std::size_t data_sent;  // data bytes in the data block
    bool bad_checksum;
    bool loads;             // carry after the data block
    std::size_t loaded;     // leading bytes every way must store
};

const TapeCase kCases[] = {
    {"whole program", kCodeLength, false, true, kCodeLength},
    {"data checksum wrong", kCodeLength, true, false, 0},
    {"data block shorter than its header", 200, false, false, 200},
};

// The pasmo tape, its data block cut or spoilt as the case asks.
std::filesystem::path write_case_tap(const TapeCase& c) {
    const auto dir = test_support::scratch_dir(std::string("tape_loading_") + std::to_string(c.data_sent) +
                                               (c.bad_checksum ? "_bad" : ""));
    auto tap = pasmo_tap(dir);
    constexpr std::size_t kHeaderBlock = 2 + 19;
    EXPECT_EQ(tap.size(), kHeaderBlock + 2 + kCodeLength + 2) << "header and data block";
    if (c.data_sent != kCodeLength) {
        tap.resize(kHeaderBlock);
        const auto code = code_bytes();
        test_support::append_tap_block(tap, 0xFF, std::span(code).first(c.data_sent));
    }
    if (c.bad_checksum) tap.back() ^= 0x01;
    const auto path = dir / "code.tap";
    test_support::write_file(path, tap);
    return path;
}

struct Loaded {
    bool returned = false;
    std::vector<std::uint8_t> carries;
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> code;
    std::size_t stops = 0;
    std::vector<std::uint8_t> state;
    std::vector<float> sound;
};

// Runs the program on a 48K with `rom` (after `boot_frames`), the tape
// inserted in real-time or trap mode, until it returns from both loads. With
// a breakpoint, every stop is resumed at once. The machine's savestate is
// kept unless `keep_state` is false.
Loaded load(RomImage rom, int boot_frames, const std::filesystem::path& tap, spectrum::TapeMode mode,
            std::optional<std::uint16_t> breakpoint = std::nullopt, bool keep_state = true) {
    Spectrum48K machine(rom);
    auto audio = machine.configure_audio(44100);
    for (int frame = 0; frame < boot_frames; ++frame) machine.run_frame();
    // The boot's sound is dropped: unread, it fills the ring, which then
    // drops the load's first frame or not depending on when it is read.
    while (audio.pop()) {
    }
    machine.write_memory(kProgram, program());
    machine.set_register(0, kProgram);
    z80::set_halted(machine.cpu(), false);
    EXPECT_TRUE(machine.insert_tape(tap));
    machine.set_tape_mode(static_cast<std::uint8_t>(mode));
    if (mode == spectrum::TapeMode::Real) machine.set_tape_playing(true);
    if (breakpoint) {
        machine.set_breakpoints_active(true);
        machine.add_breakpoint({debugger::BreakKind::Execute, 0, *breakpoint, 0});
    }
    Loaded loaded;
    const std::uint32_t start = machine.frame_count();
    for (int runs = 0; runs < kMaxRuns && machine.frame_count() - start < kMaxFrames && machine.pc() != kDone;
         ++runs) {
        machine.run_frame();
        if (machine.take_break_hit()) ++loaded.stops;
        while (const auto sample = audio.pop()) loaded.sound.push_back(*sample);
    }
    loaded.returned = machine.pc() == kDone;
    loaded.carries = machine.read_memory(kCarries, 2);
    loaded.header = machine.read_memory(kHeader, 17);
    loaded.code = machine.read_memory(kCode, kCodeLength);
    if (keep_state) loaded.state = machine.save_state(false).value();
    return loaded;
}

std::vector<std::uint8_t> pasmo_header_data(const std::filesystem::path& tap) {
    const auto bytes = test_support::read_file(tap);
    return {bytes.begin() + 3, bytes.begin() + 20};
}

void expect_loaded(const Loaded& loaded, const TapeCase& c, const std::filesystem::path& tap, const char* way) {
    ASSERT_TRUE(loaded.returned) << c.what << ", " << way << ": both loads returned";
    EXPECT_EQ(loaded.carries[0], 0xFF) << c.what << ", " << way << ": header carry";
    EXPECT_EQ(loaded.carries[1], c.loads ? 0xFF : 0x00) << c.what << ", " << way << ": data carry";
    EXPECT_EQ(loaded.header, pasmo_header_data(tap)) << c.what << ", " << way;
    const auto code = code_bytes();
    EXPECT_TRUE(std::equal(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(c.loaded), loaded.code.begin()))
        << c.what << ", " << way << ": first " << c.loaded << " bytes";
}

TEST(TapeLoading, EarAndTrapLoadTheSameBytes) {
    for (const auto& c : kCases) {
        const auto tap = write_case_tap(c);
        const auto ear = load(loader_rom(), 0, tap, spectrum::TapeMode::Real);
        const auto trap = load(loader_rom(), 0, tap, spectrum::TapeMode::Fast);
        expect_loaded(ear, c, tap, "through EAR");
        expect_loaded(trap, c, tap, "through the trap");
    }
}

// A breakpoint at every edge the loader times, resumed at once, changes
// nothing: same bytes, same carries, same machine, same sound.
TEST(TapeLoading, EarLoadResumedAfterEveryStopInTheLoader) {
    ASSERT_EQ(loader_rom()[kLoaderEdge], 0xA7) << "`and a` at edge";
    for (const auto& c : kCases) {
        const auto tap = write_case_tap(c);
        const auto ear = load(loader_rom(), 0, tap, spectrum::TapeMode::Real);
        const auto stopped = load(loader_rom(), 0, tap, spectrum::TapeMode::Real, kLoaderEdge);
        expect_loaded(stopped, c, tap, "through EAR with stops");
        EXPECT_GT(stopped.stops, 10000u) << c.what;
        EXPECT_EQ(stopped.state, ear.state) << c.what;
        EXPECT_GT(ear.sound.size(), 400u * 882) << c.what;
        EXPECT_EQ(stopped.sound, ear.sound) << c.what;
    }
}

// A tape near the largest read: the pasmo tape followed by 340 blocks of
// 48 KB (16.7 MB), about 270 million edges in all. It inserts, and its first
// blocks load through EAR and the trap alike.
TEST(TapeLoading, LongTapeLoadsItsFirstBlocks) {
    const TapeCase& c = kCases[0];
    const auto path = write_case_tap(c);
    auto tap = test_support::read_file(path);
    const std::vector<std::uint8_t> filler(48 * 1024, 0xA5);
    for (int block = 0; block < 340; ++block) test_support::append_tap_block(tap, 0xFF, filler);
    const auto long_path = path.parent_path() / "long.tap";
    test_support::write_file(long_path, tap);
    const auto ear = load(loader_rom(), 0, long_path, spectrum::TapeMode::Real, std::nullopt, false);
    const auto trap = load(loader_rom(), 0, long_path, spectrum::TapeMode::Fast, std::nullopt, false);
    expect_loaded(ear, c, path, "through EAR");
    expect_loaded(trap, c, path, "through the trap");
}

// The real ROM's LD-BYTES reads the same tapes through EAR, also when
// stopped at every LD-EDGE-1 and resumed.
TEST(TapeLoading, RealRomLoadsThroughEar) {
    const char* folder = std::getenv("QUORLAN_TEST_ROMS");
    if (folder == nullptr) GTEST_SKIP() << "QUORLAN_TEST_ROMS not set";
    const auto rom_path = std::filesystem::path(folder) / "48.rom";
    if (!std::filesystem::exists(rom_path)) GTEST_SKIP() << "no 48.rom in " << folder;
    const auto rom = test_support::read_file(rom_path);
    ASSERT_EQ(rom.at(kRomEdge), 0x3E) << "LD A,0x16 at LD-EDGE-1";
    ASSERT_EQ(rom.at(kRomEdge + 1), 0x16) << "LD A,0x16 at LD-EDGE-1";
    for (const auto& c : kCases) {
        const auto tap = write_case_tap(c);
        // The ROM's start-up sets the system variables its interrupt uses.
        const auto ear = load(rom, 150, tap, spectrum::TapeMode::Real);
        const auto stopped = load(rom, 150, tap, spectrum::TapeMode::Real, kRomEdge);
        expect_loaded(ear, c, tap, "through the real ROM");
        expect_loaded(stopped, c, tap, "through the real ROM with stops");
        EXPECT_GT(stopped.stops, 10000u) << c.what;
        EXPECT_EQ(stopped.state, ear.state) << c.what;
        EXPECT_EQ(stopped.sound, ear.sound) << c.what;
    }
}

}  // namespace
}  // namespace machines
