// Tapes on the Next: a pasmo-made TAP loads through an edge-timing loader
// reading EAR on port 0xFE, also across a stop. Release tree only: the loads
// take hundreds of frames, minutes under the sanitizers, and run the tape
// code that tape_test.cpp and the classic machines' tests run too.

#include <gtest/gtest.h>

#include <string>

#include "machines/spectrum_next/next_fixture.hpp"
#include "support/paths.hpp"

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

TEST(NextTapeLoading, LoaderReadsThePasmoTapeThroughEar) {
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

TEST(NextTapeLoading, StoppedTapeStandsStillAndResumesWhereItWas) {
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

}  // namespace
}  // namespace spectrum_next_test
