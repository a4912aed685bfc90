// Tapes on the Next: a pasmo-made TAP loads through an edge-timing loader
// reading EAR on port 0xFE, also across a stop; the file names accepted, the
// status, rewinding and the fast-mode request.

#include <gtest/gtest.h>

#include <string>

#include "machines/spectrum_next/next_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"
#include "support/tap_blocks.hpp"

namespace spectrum_next_test {
namespace {

const std::filesystem::path kHere = test_support::source_dir() / "tests/machines/spectrum_next";

struct LoadingNext {
    std::unique_ptr<SpectrumNext> m = blank_next();
    std::vector<std::uint8_t> tap;

    explicit LoadingNext(const std::filesystem::path& dir) {
        const auto tap_path = dir / "payload.tap";
        std::string output;
        const int status = test_support::run_command(
            "pasmo --tap '" + (kHere / "tape_payload.asm").string() + "' '" + tap_path.string() + "' 2>&1", &output);
        EXPECT_EQ(status, 0) << output;
        tap = test_support::read_file(tap_path);
        const auto source = test_support::read_file(kHere / "tape_loader.s");
        start_program(*m, test_support::assemble_z80n(std::string(source.begin(), source.end())));
        EXPECT_TRUE(m->insert_tape_file(tap_path));
    }
    std::uint8_t blocks_loaded() { return m->read_mapped_byte(0x8FFF); }
    // Runs until `blocks` blocks are loaded or `frames` frames have passed.
    void run_until(std::uint8_t blocks, unsigned frames) {
        const std::uint32_t end = m->timing.frame + frames;
        while (blocks_loaded() < blocks && m->timing.frame != end) m->step_instruction();
    }
    void run_frames(unsigned frames) {
        const std::uint32_t end = m->timing.frame + frames;
        while (m->timing.frame != end) m->step_instruction();
    }
    // The tape's blocks without their length words, as the loader stores them.
    std::vector<std::uint8_t> expected() const {
        std::vector<std::uint8_t> bytes;
        for (std::size_t at = 0; at + 2 <= tap.size();) {
            const std::size_t length = tap[at] | (tap[at + 1] << 8);
            bytes.insert(bytes.end(), tap.begin() + at + 2, tap.begin() + at + 2 + length);
            at += 2 + length;
        }
        return bytes;
    }
    std::vector<std::uint8_t> loaded(std::size_t count) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < count; ++i) bytes.push_back(m->read_mapped_byte(static_cast<std::uint16_t>(0x9000 + i)));
        return bytes;
    }
};

TEST(NextTape, LoaderReadsThePasmoTapeThroughEar) {
    LoadingNext next(test_support::scratch_dir("next_tape_load"));
    next.run_until(2, 1000);
    ASSERT_EQ(next.blocks_loaded(), 2);
    const auto expected = next.expected();
    EXPECT_EQ(next.loaded(expected.size()), expected);
    const auto status = next.m->tape_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->name, "payload.tap");
    EXPECT_GT(status->progress, 0.99f);
}

TEST(NextTape, StoppedTapeStandsStillAndResumesWhereItWas) {
    LoadingNext next(test_support::scratch_dir("next_tape_stop"));
    next.run_until(1, 1000);
    ASSERT_EQ(next.blocks_loaded(), 1);
    next.m->set_tape_playing(false);
    const float progress = next.m->tape_status()->progress;
    next.run_frames(250);  // longer than the pause and the next pilot tone
    EXPECT_EQ(next.m->tape_status()->progress, progress);
    next.m->set_tape_playing(true);
    next.run_until(2, 1000);
    ASSERT_EQ(next.blocks_loaded(), 2);
    const auto expected = next.expected();
    EXPECT_EQ(next.loaded(expected.size()), expected);
}

TEST(NextTape, FileNamesByExtension) {
    const auto dir = test_support::scratch_dir("next_tape_names");
    std::vector<std::uint8_t> tap;
    test_support::append_tap_block(tap, 0xFF, std::vector<std::uint8_t>{1, 2, 3});
    std::vector<std::uint8_t> tzx = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20, 0x10, 0xE8, 0x03, 5, 0};
    tzx.insert(tzx.end(), tap.begin() + 2, tap.end());
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* bytes;
        const char* error;  // null: accepted
    };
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

    auto m = blank_next();
    ASSERT_TRUE(m->insert_tape_file(dir / "g\xFF.tap"));
    EXPECT_EQ(m->tape_name, "g\xEF\xBF\xBD.tap") << "invalid UTF-8 replaced";
    m = blank_next();
    auto missing = m->insert_tape_file(dir / "absent.tap");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string().rfind("failed to read tape: " + (dir / "absent.tap").string(), 0), 0u);
    EXPECT_FALSE(m->tape_name) << "an unreadable file changes nothing";
}

TEST(NextTape, RewindStopsAtTheStartAndFastModeOnlyWarns) {
    const auto dir = test_support::scratch_dir("next_tape_rewind");
    auto m = blank_next();
    start_program(*m, {0x18, 0xFE});
    EXPECT_TRUE(m->rewind_tape()) << "nothing inserted: nothing to do";
    std::vector<std::uint8_t> tap;
    test_support::append_tap_block(tap, 0xFF, std::vector<std::uint8_t>(100, 0x55));
    test_support::write_file(dir / "t.tap", tap);
    ASSERT_TRUE(m->insert_tape_file(dir / "t.tap"));
    const float full = m->tape_status()->seconds_left;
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
    EXPECT_EQ(log.texts(spdlog::level::warn),
              std::vector<std::string>{"tape: the Next has no ROM-trap loader; staying in real-time (edge) mode"});
    EXPECT_FALSE(m->tape_playing);
}

}  // namespace
}  // namespace spectrum_next_test
