// What one GL paint does and when it does nothing: uploads, presents, swaps,
// its log lines and its retries, watched through counting GL entry points.

#include "desktop/presentation/gl_window.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::presentation {
namespace {

using machines::MachineKind;
using test::gl_counts;

std::vector<std::uint8_t> grey(std::uint64_t width, std::uint64_t height) {
    return std::vector<std::uint8_t>(width * height * 3, 0x80);
}

TEST(GlPaint, PresentsOnlyWhatChangedAndUploadsIntoStorageSizedOnce) {
    QUORLAN_REQUIRE_DISPLAY();
    test_support::LogCapture log({"desktop::gl_paint", "desktop::gl_present"});
    test::GlWindow window;
    ASSERT_TRUE(window.resize(704, 592));
    window.set_frame(grey(352, 296), 352, 296, MachineKind::Spectrum48K, true, 0);
    window.paint_ready();
    ASSERT_TRUE(window.state->presenter);
    // The statistics period stays open however slow the paints are, so the
    // counts below are never reset by a period closing.
    window.state->stats.period_start = PresentClock::now() + std::chrono::hours(1);
    EXPECT_EQ(log.count("gl: presenter ready on paint 1"), 1u);
    EXPECT_EQ(log.count("gl: first frame presented, 704x592 physical"), 1u);
    const test::GlCounts start = gl_counts;
    EXPECT_GE(start.unpack_alignment_1, 1);

    // Same size again and again: one storage, uploads in place.
    for (int i = 0; i < 3; ++i) {
        window.set_frame(grey(352, 296), 352, 296, MachineKind::Spectrum48K, true, 0);
        paint_gl(*window.state);
    }
    EXPECT_EQ(gl_counts.tex_image, start.tex_image);
    EXPECT_EQ(gl_counts.tex_sub_image, start.tex_sub_image + 3);
    window.set_frame(grey(640, 256), 640, 256, MachineKind::SpectrumNext, true, 0);
    paint_gl(*window.state);
    EXPECT_EQ(gl_counts.tex_image, start.tex_image + 1);
    EXPECT_EQ(window.state->presenter->tex_w(), 640u);

    // Nothing changed: no draw, no swap, no present.
    const int swaps = window.surface->swaps;
    const int draws = gl_counts.draws;
    const std::uint32_t presents = window.state->stats.presents;
    paint_gl(*window.state);
    EXPECT_EQ(window.surface->swaps, swaps);
    EXPECT_EQ(gl_counts.draws, draws);
    EXPECT_EQ(window.state->stats.presents, presents);

    // The overlay shown presents every paint; hiding it presents once more.
    window.shared->overlay_visible = true;
    paint_gl(*window.state);
    paint_gl(*window.state);
    window.shared->overlay_visible = false;
    paint_gl(*window.state);
    paint_gl(*window.state);
    EXPECT_EQ(window.surface->swaps, swaps + 3);
    EXPECT_EQ(window.state->stats.with_overlay, 2u);

    // A buffer too short for its size: not drawn, not cleared, still swapped.
    const test::GlCounts before_short = gl_counts;
    window.set_frame(std::vector<std::uint8_t>(352 * 296 * 3 - 1, 0), 352, 296, MachineKind::Spectrum48K, true, 0);
    paint_gl(*window.state);
    EXPECT_EQ(gl_counts.draws, before_short.draws);
    EXPECT_EQ(gl_counts.clears, before_short.clears);
    EXPECT_EQ(window.surface->swaps, swaps + 4);

    // A frame of no size (no machine runs) clears the canvas to black once.
    const test::GlCounts before_idle = gl_counts;
    window.set_frame({}, 0, 296, MachineKind::Spectrum48K, true, 0);
    paint_gl(*window.state);
    paint_gl(*window.state);
    EXPECT_EQ(gl_counts.draws, before_idle.draws);
    EXPECT_EQ(gl_counts.clears, before_idle.clears + 1);
    EXPECT_EQ(window.surface->swaps, swaps + 5);

    EXPECT_EQ(log.count("gl: presenter ready on paint 1"), 1u);
    EXPECT_EQ(log.matching("gl: first frame presented").size(), 1u);
}

// While the emulation has no picture (a start that failed) every paint
// presents new static with the message, a picture of the canvas's size.
TEST(GlPaint, WithoutAPictureEveryPaintPresentsStatic) {
    QUORLAN_REQUIRE_DISPLAY();
    test::GlWindow window;
    ASSERT_TRUE(window.resize(704, 592));
    window.set_frame(grey(352, 296), 352, 296, MachineKind::Spectrum48K, true, 0);
    window.paint_ready();
    ASSERT_TRUE(window.state->presenter);
    window.shared->start_failed = true;
    window.shared->start_error = "No bootable SD card";
    const int swaps = window.surface->swaps;
    const int draws = gl_counts.draws;
    paint_gl(*window.state);
    paint_gl(*window.state);
    EXPECT_EQ(window.surface->swaps, swaps + 2);
    EXPECT_EQ(gl_counts.draws, draws + 2);
    EXPECT_EQ(window.state->presenter->tex_w(), 704u);
    EXPECT_EQ(window.state->no_picture.static_frames, 2u);
}

TEST(GlPaint, GivesUpLoudlyOnceWithoutAContextAndRetriesABrokenShader) {
    QUORLAN_REQUIRE_DISPLAY();
    test_support::LogCapture log({"desktop::gl_paint", "desktop::gl_present"});
    test::GlWindow window;
    ASSERT_TRUE(window.resize(352, 296));
    window.surface->fail_context = true;
    const int swaps = window.surface->swaps;
    for (int i = 0; i < 70; ++i) paint_gl(*window.state);
    EXPECT_EQ(log.count("gl: no usable context after 60 paints — the display will stay blank. Set QUORLAN_NO_GL=1 "
                        "to present without OpenGL."),
              1u);
    EXPECT_EQ(window.state->paints_without_presenter, 70u);
    EXPECT_EQ(window.surface->swaps, swaps);

    window.surface->fail_context = false;
    test::break_next_shader = true;
    paint_gl(*window.state);
    EXPECT_FALSE(window.state->presenter);
    EXPECT_EQ(log.matching("gl: shader compile failed: ").size(), 1u);
    paint_gl(*window.state);
    ASSERT_TRUE(window.state->presenter);
    EXPECT_EQ(log.count("gl: presenter ready on paint 72"), 1u);
}

TEST(GlPaint, StatisticsLineOfAPeriodWithoutPresentsShowsZeroes) {
    QUORLAN_REQUIRE_DISPLAY();
    test_support::LogCapture log({"desktop::gl_paint"});
    test::GlWindow window;
    ASSERT_TRUE(window.resize(352, 296));
    window.paint_ready();
    paint_gl(*window.state);
    // A slow machine may already have closed a period of its own.
    const std::size_t earlier = log.matching("presents/s").size();
    window.state->stats = PresentStats{};
    window.state->stats.period_start = PresentClock::now() - std::chrono::seconds(2);
    paint_gl(*window.state);  // nothing changed: no present
    paint_gl(*window.state);
    const auto lines = log.matching("presents/s");
    ASSERT_EQ(lines.size(), earlier + 1);
    EXPECT_EQ(lines.back().text,
              "gl: 0 presents/s (0 with overlay) of 1 paints at 352x296 — 0.00ms each (0.00ms dc, 0.00ms swap), "
              "worst 0.00ms");
    EXPECT_EQ(window.state->stats.paints, 1u);
}

}  // namespace
}  // namespace desktop::presentation
