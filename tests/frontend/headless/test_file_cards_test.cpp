// Test-file mode with SD cards: a ready point booted from a stand-in loader
// ROM (stand_in_loader.s) and a FAT card, the .nex image loaded and run to
// its ready address, the state cached for the next run; cards attached
// copy-on-write, so a test that writes to its card (the guest program of
// tests/machines/spectrum_next/sd_card_program.s) leaves the image as it was.

#include "frontend/headless/test_file_run.hpp"

#include <string>

#include <gtest/gtest.h>

#include "frontend/boot_state/boot_state.hpp"
#include "support/log_capture.hpp"
#include "test_file_cards_fixture.hpp"

namespace frontend::headless {
namespace {

// The first test overwrites 0x9000 with 17, and the second still reads 90 (0x5A), the mark the
// image left there on its way to the ready point, so one test's memory must not reach the next.
// The writer body is loaded at 0x8000, over the image's program. It sends 512 bytes of 119 from
// 0xC000 to the card and reads them back to 0xA400, with the accepted response, 5, at 0x9007.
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
        // Each run has its own capture in its own scope, so the counts below belong to that run
        // alone. The order matters: the first run has to store the state that the second picks up.
        test_support::LogCapture log({"frontend::boot_state"}, spdlog::level::info);
        const Run first = run(true, card);
        ASSERT_TRUE(first.result) << first.result.error().to_string();
        // The assertion above only shows that the run returned a value; this checks the bool it
        // holds.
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
    // The comparison means something only because the writer test has read its sector back in both
    // runs: the writes took effect for the guest, yet not in the file. SetUp made the pristine
    // copy before any run.
    EXPECT_TRUE(spectrum_next_test::same_file(card, pristine)) << "the card image is unchanged";
}

// A damaged cache entry costs only the boot: a warning naming it, the boot,
// and a new entry in its place.
TEST_F(TestFileCards, ABadCacheEntryIsReplacedByABoot) {
    write_tests(R"(file([test("sees the mark"; 37120; $read; [{assert_reg: {register: "a", value: 90}}])]))",
                {{"read", body("ld a, (0x9000)\nhalt")}});
    const std::string report = "test sees the mark ... ok\ntest result: 1 passed, 0 failed\n";
    const Run first = run(true, card);
    ASSERT_TRUE(first.result) << first.result.error().to_string();
    std::optional<Path> entry;
    // The cache folder is set once for the suite, so it can hold entries of other tests. The
    // newest one is taken as the entry the run above has just written.
    for (const auto& file : std::filesystem::directory_iterator(boot_state::cache_folder().value())) {
        if (!entry || file.last_write_time() > std::filesystem::last_write_time(*entry)) entry = file.path();
    }
    ASSERT_TRUE(entry);
    const std::vector<std::uint8_t> good = test_support::read_file(*entry);
    // One truncated entry and one empty one. Both are cut from the bytes read before the loop, so
    // the entry must be at least 100000 bytes long for the first prefix to exist.
    for (const std::size_t kept : {std::size_t{100000}, std::size_t{0}}) {
        test_support::write_file(*entry, std::vector<std::uint8_t>(good.begin(), good.begin() + kept));
        test_support::LogCapture log({"frontend::boot_state"}, spdlog::level::info);
        const Run again = run(true, card);
        ASSERT_TRUE(again.result) << kept << ": " << again.result.error().to_string();
        EXPECT_EQ(again.output, report) << kept;
        EXPECT_EQ(log.matching("boot state: could not apply the cached state (" + entry->string() + ": ").size(), 1u)
            << kept;
        // The path is part of the match: the new state must land under the same file name as the
        // damaged one.
        EXPECT_EQ(log.matching("boot state: cached " + entry->string()).size(), 1u) << kept;
        EXPECT_EQ(std::filesystem::file_size(*entry), good.size()) << kept;
    }
}

// The image loads at 0x8000 and reaches 0x8005 after a 2-byte and a 3-byte instruction. A limit of
// 0 therefore fails with PC at $8000, unless the ready address is 0x8000 itself, and address 40000
// ($9C40) is never reached because the program spins at $8005.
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
        // An image NextZXOS cannot load is found before the boot (the ROM is
        // gone), and named.
        {"file([]) | .image.file = \"prog.bin\"", card, true,
         (dir / "prog.bin").string() + " is not a program NextZXOS can load"},
        {"file([]) | .image.file = \"prog.sna\"", card, true, (dir / "prog.sna").string() + ": "},
    };
    // The copies have the same bytes as prog.nex, so the hash in the test file still matches and
    // only the file name differs.
    for (const char* copy : {"prog.bin", "prog.sna"}) std::filesystem::copy_file(dir / "prog.nex", dir / copy);
    for (const Case& c : cases) {
        write_tests(c.filter);
        // The ROM is not put back, so rows that need to boot must come before the first row that
        // removes it. Removing it again in later rows does nothing.
        if (c.remove_rom) std::filesystem::remove(roms / "tbblue_loader.rom");
        test_support::LogCapture log({"frontend::boot_state"}, spdlog::level::info);
        const Run result = run(false, c.sd0);
        if (c.error.empty()) {
            ASSERT_TRUE(result.result) << c.filter << ": " << result.result.error().to_string();
            EXPECT_EQ(result.output, "test result: 0 passed, 0 failed\n");
        } else {
            ASSERT_FALSE(result.result) << c.filter;
            // Only a part of the message is compared, since some rows give just its beginning or
            // the name of the file at fault.
            EXPECT_NE(result.result.error().to_string().find(c.error), std::string::npos)
                << c.filter << ": " << result.result.error().to_string();
            EXPECT_EQ(result.output, "");
        }
        EXPECT_TRUE(log.lines().empty()) << "without the cache nothing is read or written";
    }
}

}  // namespace
}  // namespace frontend::headless
