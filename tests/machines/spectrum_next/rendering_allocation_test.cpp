// The Next's picture allocates nothing once running: whole busy frames
// (bench/next_busy_frame.s), every layer order and Layer 2 mode, and the
// sprite status recomputed after the sprites move.
// This program replaces the global operator new to count.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../../../bench/counting_allocator.hpp"
#include "next_fixture.hpp"
#include "support/paths.hpp"

namespace {

using spectrum_next_test::blank_next;
using spectrum_next_test::start_program;

std::uint64_t allocations() { return bench_support::allocations.load(); }

TEST(RenderingAllocation, BusyFramesAllocateNothing) {
    const auto source = test_support::read_file(test_support::source_dir() / "bench" / "next_busy_frame.s");
    const auto program = test_support::assemble_z80n(std::string(source.begin(), source.end()));
    for (const std::uint8_t speed : {0, 3}) {
        SCOPED_TRACE(speed);
        auto m = blank_next();
        m->nextregs[0x07] = speed;
        start_program(*m, program);
        // The first frames set the layers up and upload the copper program.
        for (std::uint32_t frame = m->timing.frame; m->timing.frame < frame + 2;) m->step_instruction();
        const std::uint64_t before = allocations();
        for (std::uint32_t frame = m->timing.frame; m->timing.frame < frame + 3;) m->step_instruction();
        EXPECT_EQ(allocations() - before, 0u);
    }
}

TEST(RenderingAllocation, EveryLayerOrderAndLayer2ModeAllocatesNothing) {
    auto m = blank_next();
    for (std::uint32_t i = 0; i < m->memory.ram.size(); ++i) m->memory.ram[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
    for (std::size_t n = 0; n < 64; ++n) m->sprites.attributes[n * 8 + 3] = static_cast<std::uint8_t>(0x80 | n);
    ++m->sprites.version;
    m->write_nextreg(0x69, 0x80);  // Layer 2
    m->write_nextreg(0x15, 0x81);  // LoRes and sprites
    m->rendered_lines = 0;
    m->render_lines_to(256);  // the shown sprites resolved once
    for (const std::uint8_t tilemap : {0x80, 0xC8, 0xA3}) {
        for (std::uint8_t resolution = 0; resolution < 3; ++resolution) {
            for (std::uint8_t order = 0; order < 8; ++order) {
                SCOPED_TRACE(testing::Message() << "tilemap " << int{tilemap} << " Layer 2 mode " << int{resolution}
                                                << " order " << int{order});
                m->write_nextreg(0x6B, tilemap);
                m->write_nextreg(0x70, static_cast<std::uint8_t>(resolution << 4));
                m->write_nextreg(0x15, static_cast<std::uint8_t>(0x81 | order << 2));
                m->write_nextreg(0x68, order & 1);  // the stencil in every other pass
                const std::uint64_t before = allocations();
                m->rendered_lines = 0;
                m->render_lines_to(100);
                m->render_lines_to(256);
                EXPECT_EQ(allocations() - before, 0u);
            }
        }
    }
}

TEST(RenderingAllocation, SpriteStatusRecomputedAllocatesNothing) {
    auto m = blank_next();
    std::fill(m->sprites.patterns.begin(), m->sprites.patterns.end(), 0x01);  // every pixel opaque
    for (std::size_t n = 0; n < 2; ++n) {
        m->sprites.attributes[n * 8 + 0] = 40;
        m->sprites.attributes[n * 8 + 1] = 40;
        m->sprites.attributes[n * 8 + 3] = 0x80;  // visible, pattern 0
    }
    ++m->sprites.version;
    ASSERT_EQ(m->sprite_status() & 1, 1);  // the list resolved once
    for (const std::uint8_t x : {60, 50, 80, 40}) {
        m->sprites.attributes[8] = x;
        ++m->sprites.version;
        const std::uint64_t before = allocations();
        EXPECT_EQ(m->sprite_status() & 1, x < 56 ? 1 : 0) << int{x};
        EXPECT_EQ(allocations() - before, 0u) << int{x};
    }
}

}  // namespace
