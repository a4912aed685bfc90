#pragma once
// Test-file mode with SD cards: a ready point booted from a stand-in loader
// ROM (stand_in_loader.s) and a FAT card, the .nex image loaded and run to
// its ready address.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/config/config.hpp"
#include "machines/spectrum_next/sd_fixture.hpp"
#include "support/nex_file.hpp"
#include "support/paths.hpp"
#include "test_file_fixture.hpp"

namespace frontend::headless {

// The image's program in bank 2: marks 0x9000 and stops at its ready point, 0x8005.
inline constexpr const char* kReadyProgram = R"(
        ld a, 0x5A
        ld (0x9000), a
ready:  jr ready
)";

inline constexpr const char* kDefinitions = R"(
def test(name; address; body; commands): {name: name, file: "prog.asm", line: 1, address: address, body: body,
    state: {sp: 49152, slots: [255, 255, 10, 11, 4, 5, 0, 1], interrupts: false},
    commands: commands, cycle_limit: 10000000};
def file(tests): {image: {file: "prog.nex", blake3: $hash}, ready: {address: 32773, cycle_limit: 1000}, tests: tests};
)";

class TestFileCards : public TestFileFixture {
protected:
    TestFileCards() : TestFileFixture(kDefinitions) {}

    static void SetUpTestSuite() {
        // The boot-state cache lives beside the configuration file.
        config::set_config_override(test_support::scratch_dir("test-file-cards-config") / "config.json");
    }

    void SetUp() override {
        dir = test_support::scratch_dir("test-file-cards");
        roms = dir / "roms";
        std::filesystem::create_directories(roms);
        install_loader("stand_in_loader.s");
        card = spectrum_next_test::make_sd_image(dir, 40);
        pristine = dir / "pristine.img";
        std::filesystem::copy_file(card, pristine);
        test_support::write_file(dir / "prog.nex",
                                 test_support::bank2_nex_file(test_support::assemble_z80n(kReadyProgram)));
        hash = shell("b3sum --no-names " + (dir / "prog.nex").string());
    }

    void install_loader(const std::string& source_name) {
        const std::vector<std::uint8_t> source = test_support::read_file(test_support::source_dir() / "tests/frontend/headless" / source_name);
        test_support::write_file(roms / "tbblue_loader.rom",
                                 test_support::assemble_z80n(std::string(source.begin(), source.end())));
    }

    // The guest program that initialises the card in slot 0, writes the
    // 512 bytes at 0xC000 to sector 4000 and reads it back to 0xA400 (the
    // write's data response, 5 when accepted, at 0x9007); ends on HALT.
    std::string card_writer() {
        const std::vector<std::uint8_t> source = test_support::read_file(test_support::source_dir() /
                                                     "tests/machines/spectrum_next/sd_card_program.s");
        std::string text(source.begin(), source.end());
        const std::string last = "done:   jr done";
        const std::size_t at = text.find(last);
        EXPECT_NE(at, std::string::npos);
        return body(text.replace(at, last.size(), "        halt"));
    }

    Run run(bool boot_cache, std::optional<Path> sd0) {
        TestFileInputs inputs;
        inputs.tests = dir / "tests.json";
        inputs.cards = {std::move(sd0), std::nullopt};
        inputs.roms_dir = roms;
        inputs.boot_cache = boot_cache;
        return run_with(inputs);
    }

    Path roms;
    Path card;
    Path pristine;
};

}  // namespace frontend::headless
