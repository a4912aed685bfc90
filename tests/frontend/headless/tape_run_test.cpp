// A tape given to a capture run loads on every classic model in every mode,
// read by the stand-in ROM of tape_fixture.hpp or by the real ROMs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/headless/capture_run.hpp"
#include "frontend/headless/tape_fixture.hpp"
#include "frontend/run/build_machine.hpp"
#include "support/log_capture.hpp"

namespace frontend::headless {
namespace {

using machines::MachineKind;
using spectrum::TapeMode;
using namespace tape_fixture;

// Two pulses of pilot length: a block only real-time playback plays.
const Bytes kPureTone{0x12, 0x78, 0x08, 0x02, 0x00};

// The machine as the capture run left it: a fresh one given its savestate.
std::unique_ptr<machines::Machine> machine_after_run(run::Args args, const Path& dir) {
    args.savestate = dir / "end.qlsv";
    auto ran = run_headless(args);
    EXPECT_TRUE(ran) << ran.error().to_string();
    auto built = run::build_machine(args.machine, std::nullopt, false, std::nullopt, args.roms_dir, std::nullopt,
                                    std::nullopt, 0);
    EXPECT_TRUE(built) << built.error().to_string();
    if (!ran || !built) return nullptr;
    auto loaded = built->machine->load_state(test_support::read_file(*args.savestate));
    EXPECT_TRUE(loaded) << loaded.error().to_string();
    return std::move(built->machine);
}

struct Row {
    const char* what;
    MachineKind kind;
    const char* name;
    Bytes tape;
    std::optional<TapeMode> mode;
    std::uint32_t delay;  // frames before the ROM loads
    bool real_time;
};

TEST(TapeRun, TapesLoadOnEveryModelInEveryMode) {
    const Row rows[] = {
        {"a TAP in real time on the 48K", MachineKind::Spectrum48K, "code.tap", tap_file(), TapeMode::Real, 1, true},
        {"a TAP in real time on the +3, loaded after the first header's leader", MachineKind::SpectrumPlus3,
         "code.tap", tap_file(), TapeMode::Real, 300, true},
        {"a TAP in real time on the 128K, loaded late", MachineKind::Spectrum128K, "code.tap", tap_file(),
         TapeMode::Real, 300, true},
        {"a TZX on the 48K, loaded late", MachineKind::Spectrum48K, "code.tzx", tzx_of(tap_file()), std::nullopt, 300,
         true},
        {"a TZX on the +2A, loaded late", MachineKind::SpectrumPlus2A, "code.tzx", tzx_of(tap_file()), std::nullopt, 300,
         true},
        {"a TZX in fast mode: its standard-speed blocks feed the trap", MachineKind::Spectrum48K, "code.tzx",
         tzx_of(tap_file()), TapeMode::Fast, 1, false},
        {"a TZX the trap cannot serve, in fast mode: real time", MachineKind::Spectrum128K, "tone.tzx",
         tzx_of(tap_file(), kPureTone), TapeMode::Fast, 1, true},
        {"a TAP in fast mode on the +3", MachineKind::SpectrumPlus3, "code.tap", tap_file(), TapeMode::Fast, 300,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test_support::LogCapture log({"machines::classic_machine"});
        const Path dir = test_support::scratch_dir("tape_run");
        run::Args args;
        args.machine = row.kind;
        args.roms_dir = rom_folder(row.delay);
        args.tape = dir / row.name;
        test_support::write_file(*args.tape, row.tape);
        args.tape_mode = row.mode;
        args.screenshot_frames = row.delay + (row.real_time ? kRealTimeFrames : 5);
        const auto machine = machine_after_run(args, dir);
        ASSERT_TRUE(machine);
        EXPECT_EQ(machine->read_memory(kCarries, 2), (Bytes{0xFF, 0xFF})) << "both loads succeeded";
        EXPECT_EQ(machine->read_memory(kHeader, 17), header_bytes());
        EXPECT_EQ(machine->read_memory(kCode, kCodeLength), code_bytes());
        const bool told = !log.matching("tape: tone.tzx holds blocks the ROM trap cannot load; it loads in real time")
                               .empty();
        EXPECT_EQ(told, row.name == std::string_view("tone.tzx"));
    }
}

// Two programs on one tape: the fixture's code, a stop block, then 48 bytes for 0x7000.
constexpr std::uint16_t kSecondCode = 0x7000;
constexpr std::size_t kSecondLength = 48;
constexpr std::uint16_t kStopCarries = 0x8100;
constexpr std::uint16_t kStopHeaders = 0x8110;

Bytes second_code() {
    Bytes code(kSecondLength);
    for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<std::uint8_t>(i * 53 + 7);
    return code;
}

Bytes stop_block_tzx(const Bytes& stop) {
    Bytes second;
    test_support::append_tap_block(second, 0x00, tape_header(3, "second", kSecondLength, kSecondCode, 0x8000));
    test_support::append_tap_block(second, 0xFF, second_code());
    Bytes tzx = tzx_of(tap_file());
    tzx.insert(tzx.end(), stop.begin(), stop.end());
    const Bytes rest = tzx_of(second);
    tzx.insert(tzx.end(), rest.begin() + 10, rest.end());
    return tzx;
}

// The stand-in ROM of tape_two_programs.s, with the fixture's edge-timing LD-BYTES.
Path two_program_roms(std::uint32_t gap) {
    const std::string source = fmt::format(R"(
        org 0
        di
        ld sp,0x7ff0
{}
done:   jr done

gap     equ {}
carries equ 0x{:04x}
headers equ 0x{:04x}

        org 0x0556
{}
        org 0x3fff
        db 0
)",
                                           source_text("tape_two_programs.s", "tests/frontend/headless"), gap, kStopCarries, kStopHeaders,
                                           source_text("tape_edge_loader.s"));
    return every_classic_rom(source, fmt::format("tape_stop_roms_{}", gap));
}

// A stop block stops the tape; the next loader to wait for it starts it
// again after the block: the ROM's LD-BYTES entered after the stop, or a
// loader entered before it, polling EAR when the tape stops.
TEST(TapeRun, AStopBlockCuesTheTapeAgain) {
    const Bytes pause0{0x20, 0x00, 0x00};
    const Bytes stop48{0x2A, 0x00, 0x00, 0x00, 0x00};
    const struct {
        const char* what;
        MachineKind kind;
        Bytes stop;
        std::uint32_t gap;  // frames between the programs
        const char* starter;
    } rows[] = {
        {"48K, pause 0, the second program asked for after the stop", MachineKind::Spectrum48K, pause0, 100,
         "the ROM's tape loader"},
        {"+3, pause 0, the second program asked for after the stop", MachineKind::SpectrumPlus3, pause0, 100,
         "the ROM's tape loader"},
        {"48K, stop on the 48K, the second program asked for at once", MachineKind::Spectrum48K, stop48, 1,
         "a loader polling EAR"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test_support::LogCapture log({"machines::classic_machine"});
        const Path dir = test_support::scratch_dir("tape_stop");
        run::Args args;
        args.machine = row.kind;
        args.roms_dir = two_program_roms(row.gap);
        args.tape = dir / "two.tzx";
        test_support::write_file(*args.tape, stop_block_tzx(row.stop));
        args.screenshot_frames = 2 * kRealTimeFrames + row.gap + 100;
        const auto machine = machine_after_run(args, dir);
        ASSERT_TRUE(machine);
        EXPECT_EQ(machine->read_memory(kStopCarries, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF})) << "all four loads";
        EXPECT_EQ(machine->read_memory(kCode, kCodeLength), code_bytes());
        EXPECT_EQ(machine->read_memory(kSecondCode, kSecondLength), second_code());
        EXPECT_EQ(log.matching("tape: two.tzx stopped at a stop block").size(), 1u);
        EXPECT_EQ(log.matching(std::string("tape: ") + row.starter + " started two.tzx").size(),
                  row.starter == std::string_view("a loader polling EAR") ? 1u : 2u);
    }
}

// A ROM that idles with interrupts off; its interrupt handler scans the
// keyboard's eight rows, as the 48K ROM's does.
Path scanning_roms() {
    const Bytes rom = test_support::assemble(R"(
        org 0
        di
idle:   jr idle
        org 0x38
        push af
        push bc
        ld bc,0xfefe
scan:   in a,(c)
        rlc b
        jr c,scan
        pop bc
        pop af
        ei
        ret
        org 0x3fff
        db 0
)");
    const Path roms = test_support::scratch_dir("tape_scanning_roms");
    test_support::write_file(roms / "48.rom", rom);
    return roms;
}

constexpr std::uint16_t kProgramStart = 0x8000;
constexpr std::uint16_t kOwnCarry = 0x8300;

// A 48K SNA of `program` at kProgramStart, entered there with interrupts
// off and IM 1.
Bytes program_sna(const Bytes& program) {
    constexpr std::size_t kRam = 27;
    constexpr std::uint16_t kStack = 0x7FF0;
    Bytes sna(kRam + 49152, 0);
    sna[23] = kStack & 0xFF;
    sna[24] = kStack >> 8;
    sna[25] = 1;
    sna[kRam + kStack - 0x4000] = kProgramStart & 0xFF;
    sna[kRam + kStack - 0x4000 + 1] = kProgramStart >> 8;
    std::copy(program.begin(), program.end(), sna.begin() + kRam + kProgramStart - 0x4000);
    return sna;
}

// The fixture's code as a turbo block (0x11) alone, in standard timings but
// for a short pilot: a block only real-time playback plays.
Bytes turbo_tzx() {
    const Bytes code = code_bytes();
    Bytes body{0xFF};
    body.insert(body.end(), code.begin(), code.end());
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : body) sum ^= byte;
    body.push_back(sum);
    Bytes tzx{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20, 0x11};
    for (const std::uint16_t word : {2168, 667, 735, 855, 1710, 500}) {
        tzx.push_back(static_cast<std::uint8_t>(word));
        tzx.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    tzx.insert(tzx.end(), {8, 0x00, 0x00, static_cast<std::uint8_t>(body.size()), 0x00, 0x00});
    tzx.insert(tzx.end(), body.begin(), body.end());
    return tzx;
}

// A cued tape in real mode, and a snapshot that is not at the ROM's LD-BYTES:
// its own loader, polling EAR with interrupts off, starts the tape; a
// program waiting for a key, in a tight loop or in HALTs while the interrupt
// scans the keyboard, leaves it waiting.
TEST(TapeRun, ALoaderPollingEarStartsACuedTape) {
    const std::string own_loader = fmt::format("        org 0x{:04x}\n{}\n{}\ncode equ 0x{:04x}\nlength equ {}\ncarry equ 0x{:04x}\n",
                                               kProgramStart, source_text("own_loader.s", "tests/frontend/headless"),
                                               source_text("tape_edge_loader.s"), kCode, kCodeLength, kOwnCarry);
    const auto key_wait = [](const char* entry) {
        return fmt::format("        org 0x{:04x}\n        jp {}\n{}", kProgramStart, entry, source_text("key_waits.s", "tests/frontend/headless"));
    };
    const struct {
        const char* what;
        std::string source;
        bool starts;
    } rows[] = {
        {"the snapshot's own loader", own_loader, true},
        {"a tight key loop with interrupts on", key_wait("tight"), false},
        {"HALTs while the interrupt scans the keyboard", key_wait("halting"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test_support::LogCapture log({"machines::classic_machine"});
        const Path dir = test_support::scratch_dir("tape_own_loader");
        run::Args args;
        args.machine = MachineKind::Spectrum48K;
        args.roms_dir = scanning_roms();
        args.tape = dir / "turbo.tzx";
        test_support::write_file(*args.tape, turbo_tzx());
        args.tape_mode = TapeMode::Real;
        args.load = dir / "program.sna";
        test_support::write_file(*args.load, program_sna(test_support::assemble(row.source)));
        args.screenshot_frames = 150;
        const auto machine = machine_after_run(args, dir);
        ASSERT_TRUE(machine);
        EXPECT_EQ(log.matching("tape: a loader polling EAR started turbo.tzx at frame ").size(), row.starts ? 1u : 0u);
        EXPECT_TRUE(log.matching("tape: the ROM's tape loader started").empty());
        if (row.starts) {
            EXPECT_EQ(machine->read_memory(kOwnCarry, 1), Bytes{0xFF});
            EXPECT_EQ(machine->read_memory(kCode, kCodeLength), code_bytes());
        } else {
            const auto status = machine->tape_status();
            ASSERT_TRUE(status);
            EXPECT_EQ(status->progress, 0.0f) << "the tape has not moved";
        }
    }
}

// A BASIC program file: its header block, then its data; an autostart line
// from 32768 on means none.
Bytes program_tap(const char* name, const Bytes& program, std::uint16_t autostart) {
    const auto length = static_cast<std::uint16_t>(program.size());
    Bytes tap;
    test_support::append_tap_block(tap, 0x00, tape_header(0, name, length, autostart, length));
    test_support::append_tap_block(tap, 0xFF, program);
    return tap;
}

// "10 REM tape_run" as a program file.
Bytes basic_tap() {
    return program_tap("tape_run", {0x00, 0x0A, 10, 0x00, 0xEA, 't', 'a', 'p', 'e', '_', 'r', 'u', 'n', 0x0D}, 0x8000);
}

// The real ROMs read a program typed for late: LOAD "" on the 48K after the
// first header's leader would have passed, the Loader of the 128K and +3
// menus (whose disk probe outlasts that leader on the +3).
TEST(TapeRun, RealRomsLoadAProgramAskedForLate) {
    const char* folder = std::getenv("QUORLAN_TEST_ROMS");
    if (folder == nullptr) GTEST_SKIP() << "QUORLAN_TEST_ROMS not set";
    struct RealRow {
        const char* what;
        MachineKind kind;
        const char* name;
        std::optional<TapeMode> mode;
        const char* keys;
        std::uint32_t frames;
    };
    const RealRow rows[] = {
        {"48K, a TZX and LOAD \"\" typed after six seconds", MachineKind::Spectrum48K, "basic.tzx", std::nullopt,
         "300:j 320:sym+p 340:sym+p 360:enter", 900},
        {"128K, a TAP in real time and the Tape Loader", MachineKind::Spectrum128K, "basic.tap", TapeMode::Real,
         "150:enter", 800},
        {"+3, a TAP in real time and the Loader", MachineKind::SpectrumPlus3, "basic.tap", TapeMode::Real,
         "150:enter", 1000},
    };
    for (const RealRow& row : rows) {
        SCOPED_TRACE(row.what);
        const Path dir = test_support::scratch_dir("tape_run_real");
        run::Args args;
        args.machine = row.kind;
        args.roms_dir = folder;
        args.tape = dir / row.name;
        test_support::write_file(*args.tape, std::string_view(row.name).ends_with(".tzx") ? tzx_of(basic_tap())
                                                                                          : basic_tap());
        args.tape_mode = row.mode;
        args.keys = row.keys;
        args.screenshot_frames = row.frames;
        const auto machine = machine_after_run(args, dir);
        ASSERT_TRUE(machine);
        const Bytes prog = machine->read_memory(23635, 2);  // PROG
        const Bytes tap = basic_tap();
        EXPECT_EQ(machine->read_memory(static_cast<std::uint16_t>(prog[0] | prog[1] << 8), 14),
                  Bytes(tap.end() - 15, tap.end() - 1))
            << "the program line in memory";
    }
}

// The real ROMs read a tape of two parts with a stop block between them,
// the first part loading the second at once as multi-part tapes do; and
// their own keyboard waits, at the 48K's prompt and the 128K's menu, leave a
// cued tape waiting.
TEST(TapeRun, RealRomsReadOnAfterAStopAndLeaveTheTapeToKeyWaits) {
    const char* folder = std::getenv("QUORLAN_TEST_ROMS");
    if (folder == nullptr) GTEST_SKIP() << "QUORLAN_TEST_ROMS not set";
    const Bytes second{0x00, 0x0A, 8, 0x00, 0xEA, 's', 'e', 'c', 'o', 'n', 'd', 0x0D};  // 10 REM second
    const auto two_part_tzx = [&](const Bytes& first) {
        Bytes tzx = tzx_of(program_tap("first", first, 10));
        tzx.insert(tzx.end(), {0x20, 0x00, 0x00});
        const Bytes rest = tzx_of(program_tap("second", second, 0x8000));
        tzx.insert(tzx.end(), rest.begin() + 10, rest.end());
        return tzx;
    };
    const Bytes load{0x00, 0x0A, 4, 0x00, 0xEF, '"', '"', 0x0D};  // 10 LOAD ""
    // 10 LOAD "t:": LOAD "" (the +3 loads from its disk drive unless told)
    const Bytes tape_load{0x00, 0x0A, 10, 0x00, 0xEF, '"', 't', ':', '"', ':', 0xEF, '"', '"', 0x0D};
    const struct {
        const char* what;
        MachineKind kind;
        Bytes first;  // empty: no program is asked for
        const char* keys;
        std::uint32_t frames;
    } rows[] = {
        {"48K, LOAD \"\" typed", MachineKind::Spectrum48K, load, "300:j 320:sym+p 340:sym+p 360:enter", 1400},
        {"+3, the Loader", MachineKind::SpectrumPlus3, tape_load, "150:enter", 1600},
        {"48K, waiting at the prompt", MachineKind::Spectrum48K, {}, nullptr, 300},
        {"128K, waiting at the menu", MachineKind::Spectrum128K, {}, nullptr, 300},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test_support::LogCapture log({"machines::classic_machine"});
        const Path dir = test_support::scratch_dir("tape_run_real_stop");
        run::Args args;
        args.machine = row.kind;
        args.roms_dir = folder;
        args.tape = dir / "two.tzx";
        test_support::write_file(*args.tape, two_part_tzx(row.first.empty() ? load : row.first));
        if (row.keys != nullptr) args.keys = row.keys;
        args.screenshot_frames = row.frames;
        const auto machine = machine_after_run(args, dir);
        ASSERT_TRUE(machine);
        if (row.first.empty()) {
            EXPECT_TRUE(log.matching(" started two.tzx").empty());
            continue;
        }
        EXPECT_EQ(log.matching("tape: two.tzx stopped at a stop block").size(), 1u);
        const Bytes prog = machine->read_memory(23635, 2);  // PROG
        EXPECT_EQ(machine->read_memory(static_cast<std::uint16_t>(prog[0] | prog[1] << 8), second.size()), second)
            << "the second program in memory";
    }
}

}  // namespace
}  // namespace frontend::headless
