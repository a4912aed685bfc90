// Tapes on the Next: the file names accepted, the status, rewinding and the
// fast-mode request.

#include <gtest/gtest.h>

#include <string>

#include "machines/spectrum_next/next_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"
#include "support/tap_blocks.hpp"

namespace spectrum_next_test {
namespace {

// Each name gets its own machine with a good tape already in it, so a rejected file must be seen
// to clear that earlier tape, not merely to load nothing.
TEST(NextTape, FileNamesByExtension) {
    const auto dir = test_support::scratch_dir("next_tape_names");
    std::vector<std::uint8_t> tap;
    test_support::append_tap_block(tap, 0xFF, std::vector<std::uint8_t>{1, 2, 3});
    // A TZX header (signature, 0x1A, version 1.20), then a standard-speed block 0x10 with a 0x03E8
    // = 1000 ms pause and a length of 5: flag, three data bytes, checksum. The TAP's own two-byte
    // length word is skipped when its block is appended.
    std::vector<std::uint8_t> tzx = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20, 0x10, 0xE8, 0x03, 5, 0};
    tzx.insert(tzx.end(), tap.begin() + 2, tap.end());
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* bytes;
        const char* error;  // null: accepted
    };
    // GAME.TAP has to stay first, since the later cases insert the file it writes. A leading dot
    // starts a file name, not an extension, so ".tap" is refused with the same empty extension as
    // "game".
    const Case cases[] = {
        {"GAME.TAP", &tap, nullptr},
        {"game.Tzx", &tzx, nullptr},
        {"game", &tap, "unsupported tape format: ."},
        {".tap", &tap, "unsupported tape format: ."},
        {"game.sna", &tap, "unsupported tape format: .sna"},
        {"g\xFF.tap", &tap, nullptr},
    };
    for (const Case& c : cases) {
        auto m = blank_next();
        ASSERT_TRUE(m->insert_tape_file(dir / "GAME.TAP") || std::string(c.name) == "GAME.TAP");
        test_support::write_file(dir / c.name, *c.bytes);
        auto inserted = m->insert_tape_file(dir / c.name);
        if (c.error == nullptr) {
            EXPECT_TRUE(inserted) << c.name << ": " << inserted.error().to_string();
            EXPECT_TRUE(m->tape_playing);
            EXPECT_TRUE(m->tape_status());
            continue;
        }
        ASSERT_FALSE(inserted) << c.name;
        EXPECT_EQ(inserted.error().to_string(), c.error);
        EXPECT_EQ(m->tape_name, c.name) << "the name is replaced even on failure";
        EXPECT_TRUE(m->tape_player.edges.empty()) << "the earlier tape is gone";
        EXPECT_FALSE(m->tape_status());
    }

    // Reuses the file the last case wrote.
    auto m = blank_next();
    ASSERT_TRUE(m->insert_tape_file(dir / "g\xFF.tap"));
    EXPECT_EQ(m->tape_name, "g\xEF\xBF\xBD.tap") << "invalid UTF-8 replaced";
    m = blank_next();
    auto missing = m->insert_tape_file(dir / "absent.tap");
    ASSERT_FALSE(missing);
    // Position 0 makes rfind a prefix test, leaving the text after the path unchecked.
    EXPECT_EQ(missing.error().to_string().rfind("failed to read tape: " + (dir / "absent.tap").string(), 0), 0u);
    EXPECT_FALSE(m->tape_name) << "an unreadable file changes nothing";
}

TEST(NextTape, RewindStopsAtTheStartAndFastModeOnlyWarns) {
    const auto dir = test_support::scratch_dir("next_tape_rewind");
    auto m = blank_next();
    // JR to itself, so the CPU can be stepped for as long as the tape needs without running off
    // into other memory.
    start_program(*m, {0x18, 0xFE});
    EXPECT_TRUE(m->rewind_tape()) << "nothing inserted: nothing to do";
    std::vector<std::uint8_t> tap;
    test_support::append_tap_block(tap, 0xFF, std::vector<std::uint8_t>(100, 0x55));
    test_support::write_file(dir / "t.tap", tap);
    ASSERT_TRUE(m->insert_tape_file(dir / "t.tap"));
    const float full = m->tape_status()->seconds_left;
    // At 12 T-states a jump this is about 240000, still inside the pilot tone, so the tape has
    // moved but not ended.
    for (int i = 0; i < 20000; ++i) m->step_instruction();
    EXPECT_GT(m->tape_status()->progress, 0.0f);
    EXPECT_LT(m->tape_status()->seconds_left, full);

    ASSERT_TRUE(m->rewind_tape());
    EXPECT_FALSE(m->tape_playing);
    EXPECT_EQ(m->tape_status()->progress, 0.0f);
    EXPECT_EQ(m->tape_status()->seconds_left, full);
    for (int i = 0; i < 20000; ++i) m->step_instruction();
    EXPECT_EQ(m->tape_status()->progress, 0.0f) << "stopped";

    test_support::LogCapture log({"machines::spectrum_next::machine"});
    m->set_tape_mode(0);
    m->set_tape_mode(1);
    // Three requests must give exactly one warning: going back to mode 0 after mode 1 doesn't log
    // it again.
    m->set_tape_mode(0);  // as the frame loop repeats a chosen mode every frame
    EXPECT_EQ(log.texts(spdlog::level::warn),
              std::vector<std::string>{"tape: the Next has no ROM-trap loader; staying in real-time (edge) mode"});
    EXPECT_FALSE(m->tape_playing);
}

}  // namespace
}  // namespace spectrum_next_test
