// --load on a real Next through the frame loop: a stand-in loader ROM that
// idles at once, and (with QUORLAN_NEXT_ROMS naming a folder with
// tbblue_loader.rom and dorevu-next-1gb.img) NextZXOS itself booting from
// the card.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_loop.hpp"
#include "frontend/boot_state/boot_state.hpp"
#include "frontend/run/build_machine.hpp"
#include "support/log_capture.hpp"
#include "support/nex_file.hpp"
#include "support/paths.hpp"

namespace frontend::frame_loop {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Path = std::filesystem::path;

// A loader that settles at once.
constexpr const char* kStandInLoader = R"(
        org 0
        di
idle:   jr idle
)";

// Marks 0x9000 and stays there.
constexpr const char* kProgram = R"(
        org 0x8000
        ld a,0x5A
        ld (0x9000),a
        di
spin:   jr spin
)";

// A .nex with the program in bank 2 (0x8000), started at 0x8000.
Bytes nex_file() { return test_support::bank2_nex_file(test_support::assemble(kProgram)); }

// Runs the loop on `machine` until the program's mark appears or `limit`
// passes have run.
void run_until_marked(FrameLoop& loop, std::uint32_t limit) {
    FakeClock clock;
    loop.shared = std::make_shared<session::SharedState>();
    loop.last_debug_activity = clock.now() - 1s;
    std::uint32_t passes = 0;
    const auto serve = [&](FrameLoop& l) {
        if (++passes > limit || l.machine->read_memory(0x9000, 1) == Bytes{0x5A}) {
            std::lock_guard lock(l.shared->mutex);
            l.shared->quit = true;
        }
        return false;
    };
    frame_loop::run(loop, LoopServices{&clock, serve, lookup_hit});
}

TEST(NextBootLoad, StandInLoaderSettlesThenTheProgramIsInjected) {
    const Path home = test_support::scratch_dir("next_boot_home");
    ::setenv("HOME", home.c_str(), 1);
    const Path roms = test_support::scratch_dir("next_boot_roms");
    Bytes loader = test_support::assemble(kStandInLoader);
    loader.resize(8192, 0xFF);
    test_support::write_file(roms / "tbblue_loader.rom", loader);
    const Path program = roms / "GAME.NEX";
    test_support::write_file(program, nex_file());

    auto built = run::build_machine(machines::MachineKind::SpectrumNext, std::nullopt, false, std::nullopt, roms,
                                    std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(built) << built.error().to_string();
    test_support::LogCapture log({"frontend::frame_loop", "frontend::headless"});
    FrameLoop loop;
    loop.machine = std::move(built->machine);
    loop.machine_kind = machines::MachineKind::SpectrumNext;
    loop.pending_load = PendingLoad{.path = program};
    loop.boot_cache_key = 0xB007;
    run_until_marked(loop, 400);

    // The PC (1) repeats from the second frame: idle at 51, ENTER to 59, idle again at 109.
    EXPECT_TRUE(log.has(spdlog::level::info, "frontend::frame_loop",
                        fmt::format("--load: loaded {} after 109 boot frames", program.string())));
    EXPECT_EQ(loop.machine->read_memory(0x9000, 1), Bytes{0x5A}) << "the program ran";
    EXPECT_FALSE(loop.pending_load);
    const auto cached = boot_state::load(0xB007);
    ASSERT_TRUE(cached);
    EXPECT_TRUE(loop.machine->load_state(*cached)) << "the cached state is the Next's own";
}

// A 48K snapshot runs as NextZXOS's snapshot loader leaves the Next: the
// load's log line says which of its hardware is off and that a .snx keeps it.
TEST(NextBootLoad, ALegacySnapshotSaysWhichNextHardwareIsOff) {
    const Path roms = test_support::scratch_dir("next_sna_roms");
    Bytes loader = test_support::assemble(kStandInLoader);
    loader.resize(8192, 0xFF);
    test_support::write_file(roms / "tbblue_loader.rom", loader);
    // SP at 0xFF00, where the snapshot's PC 0x8000 waits; the program at 0x8000.
    Bytes sna(27 + 0xC000, 0);
    sna[23] = 0x00;
    sna[24] = 0xFF;
    sna[25] = 1;
    const Bytes code = test_support::assemble(kProgram);
    std::copy(code.begin(), code.end(), sna.begin() + 27 + 0x4000);
    sna[27 + 0xBF00 + 1] = 0x80;
    const Path program = roms / "game.sna";
    test_support::write_file(program, sna);

    auto built = run::build_machine(machines::MachineKind::SpectrumNext, std::nullopt, false, std::nullopt, roms,
                                    std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(built) << built.error().to_string();
    test_support::LogCapture log({"frontend::frame_loop"});
    FrameLoop loop;
    loop.machine = std::move(built->machine);
    loop.machine_kind = machines::MachineKind::SpectrumNext;
    loop.pending_load = PendingLoad{.path = program};
    run_until_marked(loop, 400);

    EXPECT_EQ(loop.machine->read_memory(0x9000, 1), Bytes{0x5A}) << "the snapshot ran";
    const auto lines = log.matching(fmt::format("--load: loaded {} after 109 boot frames; ", program.string()));
    ASSERT_EQ(lines.size(), 1u);
    for (const char* part : {"the ports of Layer 2, the sprites, the zxnDMA", "3.5 MHz", "a .snx keeps"}) {
        EXPECT_NE(lines[0].text.find(part), std::string::npos) << part << " in " << lines[0].text;
    }
}

TEST(NextBootLoad, NextZxosBootsSettlesAndLoads) {
    const char* roms = std::getenv("QUORLAN_NEXT_ROMS");
    if (roms == nullptr) GTEST_SKIP() << "QUORLAN_NEXT_ROMS not set";
    const Path image = Path(roms) / "dorevu-next-1gb.img";
    if (!std::filesystem::exists(image)) GTEST_SKIP() << image << " not there";
    const Path home = test_support::scratch_dir("next_zxos_home");
    ::setenv("HOME", home.c_str(), 1);
    const Path program = test_support::scratch_dir("next_zxos_program") / "GAME.NEX";
    test_support::write_file(program, nex_file());

    // Slot 0 read-only: copy-on-write, the image is never written.
    auto built = run::build_machine(machines::MachineKind::SpectrumNext, std::nullopt, false, std::nullopt, roms,
                                    image, std::nullopt, 0x0001);
    ASSERT_TRUE(built) << built.error().to_string();
    test_support::LogCapture log({"frontend::frame_loop", "frontend::headless"});
    FrameLoop loop;
    loop.machine = std::move(built->machine);
    loop.machine_kind = machines::MachineKind::SpectrumNext;
    loop.pending_load = PendingLoad{.path = program};
    run_until_marked(loop, 3000);

    EXPECT_TRUE(log.matching("never went idle").empty()) << "NextZXOS settled before the bound";
    EXPECT_EQ(log.matching(fmt::format("--load: loaded {} after ", program.string())).size(), 1u);
    EXPECT_EQ(loop.machine->read_memory(0x9000, 1), Bytes{0x5A}) << "the program ran";
}

}  // namespace
}  // namespace frontend::frame_loop
