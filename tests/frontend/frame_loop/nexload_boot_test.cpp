// A .nex that keeps its file open loads through NextZXOS's .nexload from the
// card. Needs QUORLAN_NEXT_ROMS to name a folder with tbblue_loader.rom and
// dorevu-next-1gb.img; skipped otherwise.

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/nexload/nexload.hpp"
#include "frontend/run/build_machine.hpp"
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

}  // namespace
}  // namespace frontend::nexload
