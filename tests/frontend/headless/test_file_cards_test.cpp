// Test-file mode with SD cards: a ready point booted from a stand-in loader
// ROM (stand_in_loader.s) and a FAT card, the .nex image loaded and run to
// its ready address, the state cached for the next run; cards attached
// copy-on-write, so a test that writes to its card (the guest program of
// tests/machines/spectrum_next/sd_card_program.s) leaves the image as it was.

#include "frontend/headless/test_file_run.hpp"

#include <atomic>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "frontend/config/config.hpp"
#include "machines/spectrum_next/sd_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/nex_file.hpp"
#include "support/paths.hpp"
#include "test_file_fixture.hpp"

namespace frontend::headless {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The image's program in bank 2: marks 0x9000 and stops at its ready point, 0x8005.
constexpr const char* kReadyProgram = R"(
        ld a, 0x5A
        ld (0x9000), a
ready:  jr ready
)";

constexpr const char* kDefinitions = R"(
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
        const Bytes source = test_support::read_file(test_support::source_dir() / "tests/frontend/headless" / source_name);
        test_support::write_file(roms / "tbblue_loader.rom",
                                 test_support::assemble_z80n(std::string(source.begin(), source.end())));
    }

    // The guest program that initialises the card in slot 0, writes the
    // 512 bytes at 0xC000 to sector 4000 and reads it back to 0xA400 (the
    // write's data response, 5 when accepted, at 0x9007); ends on HALT.
    std::string card_writer() {
        const Bytes source = test_support::read_file(test_support::source_dir() /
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

TEST_F(TestFileCards, EveryTestStartsFromTheReadyStateWhichTheNextRunReuses) {
    write_tests(R"(file([
        test("changes the mark"; 37120; $read; [{init_mem: {address: 36864, value: 17}},
                                                {assert_reg: {register: "a", value: 17}}]),
        test("sees the mark"; 37120; $read; [{assert_reg: {register: "a", value: 90}}]),
        test("writes its card"; 32768; $writer; [{init_mem: {address: 49152, fill: 119, length: 512}},
                                                 {assert_mem: {address: 41984, fill: 119, length: 512}},
                                                 {assert_mem: {address: 36871, value: 5}}])
    ]))",
                {{"read", body("ld a, (0x9000)\nhalt")}, {"writer", card_writer()}});
    const std::string report =
        "test changes the mark ... ok\ntest sees the mark ... ok\ntest writes its card ... ok\n"
        "test result: 3 passed, 0 failed\n";
    {
        test_support::LogCapture log({"frontend::boot_state"}, spdlog::level::info);
        const Run first = run(true, card);
        ASSERT_TRUE(first.result) << first.result.error().to_string();
        EXPECT_TRUE(*first.result);
        EXPECT_EQ(first.output, report);
        EXPECT_EQ(log.matching("boot state: cached").size(), 1u);
        EXPECT_TRUE(log.matching("boot state: reusing").empty());
    }
    {
        test_support::LogCapture log({"frontend::boot_state"}, spdlog::level::info);
        const Run second = run(true, card);
        ASSERT_TRUE(second.result) << second.result.error().to_string();
        EXPECT_EQ(second.output, report);
        EXPECT_EQ(log.matching("boot state: reusing").size(), 1u);
        EXPECT_TRUE(log.matching("boot state: cached").empty());
    }
    EXPECT_TRUE(spectrum_next_test::same_file(card, pristine)) << "the card image is unchanged";
}

TEST_F(TestFileCards, ReadyPointFailures) {
    struct Case {
        const char* filter;
        std::optional<Path> sd0;
        bool remove_rom;
        std::string error;  // empty: success
    } cases[] = {
        {"file([]) | .ready.cycle_limit = 0", card, false,
         "the image did not reach its ready point $8005 within 0 T-states; PC is $8000"},
        {"file([]) | .ready = {address: 32768, cycle_limit: 0}", card, false, ""},
        {"file([]) | .ready.address = 40000", card, false,
         "the image did not reach its ready point $9C40 within 1000 T-states; PC is $8005"},
        {"file([])", std::nullopt, false, "a test file with a `ready` point needs a card: pass --sd"},
        {"file([])", dir / "missing.img", false, "SD card " + (dir / "missing.img").string() + ": "},
        {"file([])", card, true, "tbblue_loader.rom"},
    };
    for (const Case& c : cases) {
        write_tests(c.filter);
        if (c.remove_rom) std::filesystem::remove(roms / "tbblue_loader.rom");
        test_support::LogCapture log({"frontend::boot_state"}, spdlog::level::info);
        const Run result = run(false, c.sd0);
        if (c.error.empty()) {
            ASSERT_TRUE(result.result) << c.filter << ": " << result.result.error().to_string();
            EXPECT_EQ(result.output, "test result: 0 passed, 0 failed\n");
        } else {
            ASSERT_FALSE(result.result) << c.filter;
            EXPECT_NE(result.result.error().to_string().find(c.error), std::string::npos)
                << c.filter << ": " << result.result.error().to_string();
            EXPECT_EQ(result.output, "");
        }
        EXPECT_TRUE(log.lines().empty()) << "without the cache nothing is read or written";
    }
}

TEST_F(TestFileCards, ASystemThatNeverGoesIdleGetsTheImageAfter1300Frames) {
    install_loader("stand_in_busy_loader.s");
    write_tests("file([test(\"sees the mark\"; 37120; $read; [{assert_reg: {register: \"a\", value: 90}}])])",
                {{"read", body("ld a, (0x9000)\nhalt")}});
    test_support::LogCapture log({"frontend::headless"}, spdlog::level::info);
    const Run result = run(false, card);
    ASSERT_TRUE(result.result) << result.result.error().to_string();
    EXPECT_EQ(result.output, "test sees the mark ... ok\ntest result: 1 passed, 0 failed\n");
    EXPECT_EQ(log.texts(), std::vector<std::string>{
                               "--nex: NextZXOS never went idle in 1300 frames; injecting anyway — if the program "
                               "renders with the browser behind it, that is why"});

    // A stop ends the boot itself, before its frames run out.
    const std::atomic<bool> stop{true};
    TestFileInputs inputs;
    inputs.tests = dir / "tests.json";
    inputs.cards = {card, std::nullopt};
    inputs.roms_dir = roms;
    inputs.boot_cache = false;
    inputs.stop = &stop;
    test_support::LogCapture stopped_log({"frontend::headless"}, spdlog::level::info);
    const Run interrupted = run_with(inputs);
    ASSERT_FALSE(interrupted.result);
    EXPECT_EQ(interrupted.result.error().to_string(), "interrupted");
    EXPECT_TRUE(stopped_log.lines().empty());
}

}  // namespace
}  // namespace frontend::headless
