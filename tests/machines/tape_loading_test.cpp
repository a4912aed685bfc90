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

std::string source_text(const char* name) {
    const auto text = test_support::read_file(test_support::source_dir() / "tests/machines" / name);
    return std::string(text.begin(), text.end());
}

// A 48K ROM that idles from 0; its LD-BYTES times the tape's edges
// (tape_edge_loader.s).
std::string loader_rom_source() {
    return "        org 0\n        di\nidle:   jr idle\n\n        org 0x0556\n" + source_text("tape_edge_loader.s") +
           "\n        org 0x3fff\n        db 0\n";
}

// The two loads of tape_two_loads.s from RAM, which the real ROM leaves alone.
std::string program_source() {
    return "        org 0x8000\n        di\n        ld sp,0x7ff0\n" + source_text("tape_two_loads.s") +
           "\n        org 0x80f0\ndone:   jr done\n\n        org 0x8100\ncarries: db 0x55,0x55\nheader:  ds 17\n";
}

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
    static const auto image = test_support::assemble(loader_rom_source());
    return image;
}

const std::vector<std::uint8_t>& program() {
    static const auto image = test_support::assemble(program_source());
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
