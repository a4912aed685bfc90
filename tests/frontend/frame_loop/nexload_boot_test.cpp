// A .nex that keeps its file open loads through NextZXOS's .nexload from the
// card. Needs QUORLAN_NEXT_ROMS to name a folder with tbblue_loader.rom and
// dorevu-next-1gb.img; skipped otherwise.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/nexload/nexload.hpp"
#include "frontend/run/build_machine.hpp"
#include "support/log_capture.hpp"
#include "support/nex_file.hpp"
#include "support/paths.hpp"

namespace frontend::nexload {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the handle the loader left at 0x9000 to 0x9001, marks 0x9002 and
// stays there.
constexpr const char* kProgram = R"(
        org 0x8000
        ld a,(0x9000)
        ld (0x9001),a
        ld a,0x5A
        ld (0x9002),a
        di
spin:   jr spin
)";

// Bank 2 (0x8000-0xBFFF) holding the program, the handle written to 0x9000.
Bytes nex_file() {
    Bytes file = test_support::bank2_nex_file(test_support::assemble(kProgram));
    file[140] = 0x00;  // keep the file open; its handle goes to 0x9000
    file[141] = 0x90;
    file[512 + 0x1000] = 0xFF;  // 0x9000 before the loader writes the handle
    return file;
}

TEST(NexloadBoot, ProgramKeepingItsFileOpenRunsFromTheCard) {
    const char* roms = std::getenv("QUORLAN_NEXT_ROMS");
    if (roms == nullptr) GTEST_SKIP() << "QUORLAN_NEXT_ROMS not set";
    const std::filesystem::path image = std::filesystem::path(roms) / "dorevu-next-1gb.img";
    if (!std::filesystem::exists(image)) GTEST_SKIP() << image << " not there";

    const std::filesystem::path program = test_support::scratch_dir("nexload_boot") / "OPEN.NEX";
    test_support::write_file(program, nex_file());
    // Slot 0 read-only: copy-on-write, the image is never written.
    auto built = run::build_machine(machines::MachineKind::SpectrumNext, std::nullopt, false, std::nullopt, roms,
                                    image, std::nullopt, 0x0001);
    ASSERT_TRUE(built) << built.error().to_string();
    machines::Machine& machine = *built->machine;
    for (int frame = 0; frame < 1500; ++frame) machine.run_frame();

    auto loaded = nexload_load(machine, program, {}, {}, Route::Auto);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    for (int frame = 0; frame < 1500 && machine.read_memory(0x9002, 1) != Bytes{0x5A}; ++frame) machine.run_frame();
    ASSERT_EQ(machine.read_memory(0x9002, 1), Bytes{0x5A}) << "the program ran";
    const Bytes handle = machine.read_memory(0x9000, 2);
    EXPECT_NE(handle[0], 0xFF) << "the loader left the open file's handle";
    EXPECT_EQ(handle[1], handle[0]);
}

// NextZXOS's .nexload (v16) checks a file's version against V1.2: a V1.3 file
// written by sjasmplus stops it with its own error (A = 0), which a warning
// announces, while the same file marked V1.2 runs from the card.
TEST(NexloadBoot, V13FilesStopTheCardsNexload) {
    const char* roms = std::getenv("QUORLAN_NEXT_ROMS");
    if (roms == nullptr) GTEST_SKIP() << "QUORLAN_NEXT_ROMS not set";
    const std::filesystem::path image = std::filesystem::path(roms) / "dorevu-next-1gb.img";
    if (!std::filesystem::exists(image)) GTEST_SKIP() << image << " not there";

    const Bytes v13 = test_support::read_file(test_support::source_dir() /
                                              "tests/machines/spectrum_next/savenex/none.nex");
    Bytes v12 = v13;
    v12[7] = '2';
    const std::filesystem::path dir = test_support::scratch_dir("nexload_v13");
    for (const bool marked_v12 : {false, true}) {
        SCOPED_TRACE(marked_v12 ? "marked V1.2" : "V1.3");
        const std::filesystem::path program = dir / (marked_v12 ? "V12.NEX" : "V13.NEX");
        test_support::write_file(program, marked_v12 ? v12 : v13);
        auto built = run::build_machine(machines::MachineKind::SpectrumNext, std::nullopt, false, std::nullopt, roms,
                                        image, std::nullopt, 0x0001);
        ASSERT_TRUE(built) << built.error().to_string();
        machines::Machine& machine = *built->machine;
        for (int frame = 0; frame < 1500; ++frame) machine.run_frame();

        test_support::LogCapture log({"frontend::nexload"});
        ASSERT_TRUE(nexload_load(machine, program, {}, {}, Route::Nexload));
        for (int frame = 0; frame < 300 && machine.dot_command_result().first == 255 &&
                            machine.read_memory(0x8011, 1) != Bytes{1};
             ++frame) {
            machine.run_frame();
        }
        const bool warned = std::ranges::any_of(
            log.texts(), [](const std::string& line) { return line.find("refuses with \"Update .nexload\"") != std::string::npos; });
        if (marked_v12) {
            EXPECT_EQ(machine.read_memory(0x8010, 2), (Bytes{0xB0, 1})) << "the program ran";
            EXPECT_FALSE(warned);
        } else {
            EXPECT_EQ(machine.dot_command_result(), (machines::DotCommandResult{1, 0})) << "its own error";
            EXPECT_NE(machine.read_memory(0x8011, 1), Bytes{1});
            EXPECT_TRUE(warned);
        }
    }
}

}  // namespace
}  // namespace frontend::nexload
