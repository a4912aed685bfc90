// A classic machine sleeping in HALT: a breakpoint after the HALT stops once
// per wake-up, not on every halt cycle.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "classic_models.hpp"
#include "support/paths.hpp"

namespace machines {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The ROM copies a sleeper into contended RAM at 0x6000 (HALT, INC DE, JR
// back) and runs it under IM 1; the handler counts frames, walks the border
// and plays the AY (ignored where there is none).
constexpr const char* kRomSource = R"(
frames  equ 0x5b00
sleeper equ 0x6000
        org 0
        di
        ld sp,0x7ff0
        ld hl,code
        ld de,sleeper
        ld bc,4
        ldir
        ld de,0
        ld bc,0xfffd
        ld a,7
        out (c),a
        ld b,0xbf
        ld a,0x38
        out (c),a
        ld b,0xff
        ld a,8
        out (c),a
        ld b,0xbf
        ld a,15
        out (c),a
        im 1
        ei
        jp sleeper
code:   db 0x76, 0x13, 0x18, 0xfc

        org 0x38
        push af
        push bc
        push hl
        ld hl,(frames)
        inc hl
        ld (frames),hl
        ld a,l
        and 7
        out (0xfe),a
        ld bc,0xfffd
        xor a
        out (c),a
        ld b,0xbf
        ld a,l
        out (c),a
        ld (0x5900),a
        pop hl
        pop bc
        pop af
        ei
        ret

        org 0x3fff
        db 0
)";

constexpr std::uint16_t kAfterHalt = 0x6001;

const Bytes& rom() {
    static const Bytes image = test_support::assemble(kRomSource);
    return image;
}

template <class M>
std::unique_ptr<M> make_machine() {
    return testing::make_classic<M>(rom());
}

template <class M>
class ClassicHaltTest : public ::testing::Test {};

using Models = testing::ClassicModels;
TYPED_TEST_SUITE(ClassicHaltTest, Models);

// The instruction after the HALT runs once per interrupt, so a breakpoint
// there stops once per frame, after the handler has returned.
TYPED_TEST(ClassicHaltTest, BreakpointAfterHaltStopsOncePerWakeUp) {
    auto m = make_machine<TypeParam>();
    m->set_breakpoints_active(true);
    m->add_breakpoint({debugger::BreakKind::Execute, 0, kAfterHalt, 0});
    constexpr std::uint32_t kFrames = 6;
    int stops = 0;
    for (int calls = 0; m->frame_count() < kFrames && calls < 100; ++calls) {
        m->run_frame();
        if (!m->take_break_hit()) continue;
        ++stops;
        EXPECT_EQ(m->pc(), kAfterHalt);
        EXPECT_EQ(m->registers().de, stops - 1) << "each stop is before the INC DE of one wake-up";
    }
    EXPECT_GE(stops, static_cast<int>(kFrames) - 1);
    EXPECT_LE(stops, static_cast<int>(kFrames));
}

}  // namespace
}  // namespace machines
