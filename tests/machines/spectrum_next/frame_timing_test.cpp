// The video timing table, frame lengths and durations, the beam's advance,
// display lines and the end of frame.

#include <gtest/gtest.h>

#include "machines/spectrum_next/next_fixture.hpp"

namespace spectrum_next_test {
namespace {

// Applies machine timing `timing` (60 Hz when `hz60`) through a frame end.
void apply_timing(SpectrumNext& m, std::uint8_t timing, bool hz60) {
    m.nextregs.nr_03_machine_timing = timing;
    m.nextregs[0x05] = hz60 ? 0x04 : 0x00;
    m.end_frame(0, m.tstates_per_frame());
}

TEST(NextFrameTiming, LengthsAndDurationsByTiming) {
    // Durations in ns: tstates * 10^9 // 3,546,900, rounded down.
    struct Row {
        std::uint8_t timing;
        bool hz60;
        std::uint32_t tstates;
        std::int64_t ns;
    };
    const Row rows[] = {
        {0, false, 69888, 19'703'966}, {1, false, 69888, 19'703'966}, {0, true, 59136, 16'672'587},
        {1, true, 59136, 16'672'587},  {2, false, 70908, 19'991'541}, {3, false, 70908, 19'991'541},
        {2, true, 60192, 16'970'312},  {3, true, 60192, 16'970'312},  {4, false, 71680, 20'209'196},
        {5, false, 71680, 20'209'196}, {6, true, 71680, 20'209'196},  {7, true, 71680, 20'209'196},
    };
    auto power_on = blank_next();
    EXPECT_EQ(power_on->tstates_per_frame(), 70908u);
    EXPECT_EQ(power_on->frame_duration().count(), 19'991'541);
    for (const Row& row : rows) {
        auto m = blank_next();
        apply_timing(*m, row.timing, row.hz60);
        EXPECT_EQ(m->tstates_per_frame(), row.tstates) << int(row.timing) << " 60 Hz " << row.hz60;
        EXPECT_EQ(m->frame_duration().count(), row.ns) << int(row.timing);
    }
    auto m = blank_next();
    apply_timing(*m, 0, true);
    EXPECT_EQ(m->frame_duration().count(), 16'672'587);
}

TEST(NextFrameTiming, AChangeAppliesFromTheNextFrame) {
    auto m = blank_next();
    start_program(*m, {});
    m->cpu.registers.pc = 0xC000;  // NOPs
    m->run_frame();
    m->write_nextreg(0x05, 0x04);
    EXPECT_EQ(m->tstates_per_frame(), 70908u);
    const std::uint32_t frames = m->timing.frame;
    m->run_frame();
    EXPECT_EQ(m->timing.frame, frames + 1);
    EXPECT_EQ(m->tstates_per_frame(), 60192u);
    EXPECT_EQ(m->timing.int_vc, 0);
}

TEST(NextFrameTiming, BeamAdvanceWrapsLinesAndFrames) {
    auto m = blank_next();
    apply_timing(*m, 0, false);
    auto& t = m->timing;
    t.hc = t.hc_max;
    t.vc = 10;
    t.advance(2);
    EXPECT_EQ(t.hc, 1);
    EXPECT_EQ(t.vc, 11);
    EXPECT_FALSE(t.frame_complete);

    t.vc = t.vc_max;
    t.hc = 440;
    const std::uint32_t frame = t.frame;
    t.advance(2 * 23);
    EXPECT_EQ(t.vc, 0);
    EXPECT_EQ(t.hc, 38);
    EXPECT_EQ(t.frame, frame + 1);
    EXPECT_TRUE(t.frame_complete);
}

TEST(NextFrameTiming, DisplayLines) {
    struct Case {
        std::uint8_t timing;
        bool hz60;
        std::uint16_t beam_line;
        std::uint16_t display_line;
    };
    const Case cases[] = {
        {0, false, 64, 0}, {0, false, 63, 311}, {3, false, 64, 0}, {3, false, 63, 310},
        {0, true, 40, 0},  {2, true, 39, 263},  {4, false, 80, 0}, {4, false, 79, 319},
    };
    for (const Case& c : cases) {
        auto m = blank_next();
        apply_timing(*m, c.timing, c.hz60);
        m->timing.vc = c.beam_line;
        m->timing.hc = m->timing.min_hactive;  // counted to its own line
        EXPECT_EQ(m->raster_line(), c.display_line) << int(c.timing) << " line " << c.beam_line;
    }
    auto m = blank_next();
    m->timing.vc = 65;
    m->timing.hc = 0;  // before min_hactive - 12: still the previous line
    EXPECT_EQ(m->raster_line(), 0);
    m->nextregs[0x64] = 3;
    EXPECT_EQ(m->raster_line(), 3);
}

// The multiplying test agrees with the image line it stands for, at every
// T-state of a frame and past its end, for each timing row's line length and top.
TEST(NextFrameTiming, ImageLineBeyondAgreesWithTheImageLine) {
    for (const std::uint8_t timing : {0, 3, 4}) {
        for (const bool hz60 : {false, true}) {
            auto m = blank_next();
            apply_timing(*m, timing, hz60);
            const auto& t = m->timing;
            for (std::uint32_t ts = 0; ts < t.tstates_per_frame() + 2 * t.tstates_per_line(); ts += 7) {
                for (const std::uint32_t line : {0u, 1u, 100u, 255u}) {
                    ASSERT_EQ(t.image_line_beyond(ts, line), t.image_line(ts) > line)
                        << int(timing) << " 60 Hz " << hz60 << " T " << ts << " line " << line;
                }
            }
        }
    }
}

TEST(NextFrameTiming, OvershootRestartsTheFrameClockWithTheBeamAhead) {
    auto m = blank_next();
    start_program(*m, {});
    m->cpu.registers.pc = 0xC000;  // NOPs: 4 T each
    m->run_frame();
    // 70908 is a multiple of 4, so put the beam 2 T35 further on: the
    // frame's last NOP then overshoots by 2.
    m->timing.advance(4);
    m->run_frame();
    EXPECT_EQ(m->carried_frame_ts, 0u);
    EXPECT_EQ(m->timing.vc, 0);
    EXPECT_EQ(m->timing.hc, 4);
    EXPECT_EQ(m->frame_start_tstate, 2u * 70908);
    std::uint32_t frame_t = 0;
    m->run_instruction(frame_t);
    EXPECT_EQ(frame_t, 4u);
    EXPECT_EQ(m->timing.hc, 12);
}

}  // namespace
}  // namespace spectrum_next_test
