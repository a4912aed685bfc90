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

// "10 REM tape_run" as a program file: its header block, then its data.
Bytes basic_tap() {
    const Bytes line{0x00, 0x0A, 10, 0x00, 0xEA, 't', 'a', 'p', 'e', '_', 'r', 'u', 'n', 0x0D};
    Bytes header{0, 't', 'a', 'p', 'e', '_', 'r', 'u', 'n', ' ', ' '};
    for (const std::size_t word : {line.size(), std::size_t{0x8000}, line.size()}) {
        header.push_back(static_cast<std::uint8_t>(word));
        header.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    Bytes tap;
    test_support::append_tap_block(tap, 0x00, header);
    test_support::append_tap_block(tap, 0xFF, line);
    return tap;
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

}  // namespace
}  // namespace frontend::headless
