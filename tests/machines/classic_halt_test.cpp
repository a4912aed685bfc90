// A classic machine sleeping in HALT: skipping the halt cycles ahead leaves
// the machine, its picture and its sound as stepping them one by one does,
// and a breakpoint after the HALT stops once per wake-up, not on every halt
// cycle.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "classic_models.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"

namespace machines {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The ROM copies a sleeper into contended RAM at 0x6000 (HALT, INC DE, JR
// back) and runs it under IM 1; the handler counts frames, walks the border
// and plays the AY (ignored where there is none). The same sleeper sits in
// ROM at `rom_sleeper`, and IM 2 reaches the handler through the vector at
// 0x39FF.
constexpr const char* kRomSource = R"(
frames  equ 0x5b00
sleeper equ 0x6000
        org 0
        di
        jp start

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

        org 0x0100
start:  ld sp,0x7ff0
        ld a,0x39
        ld i,a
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
rom_sleeper:
        halt
        inc de
        jr rom_sleeper

        org 0x39ff
        dw 0x0038

        org 0x3fff
        db 0
)";

constexpr std::uint16_t kAfterHalt = 0x6001;

const Bytes& rom() {
    static const Bytes image = test_support::assemble(kRomSource);
    return image;
}

// The ROM under IM 2 instead of IM 1, or sleeping in ROM instead of
// contended RAM.
Bytes rom_variant(bool im2, bool halt_in_rom) {
    std::string source = kRomSource;
    const auto replace = [&source](std::string_view from, std::string_view to) {
        source.replace(source.find(from), from.size(), to);
    };
    if (im2) replace("im 1", "im 2");
    if (halt_in_rom) replace("jp sleeper", "jp rom_sleeper");
    return test_support::assemble(source);
}

struct SleeperRun {
    Bytes state;
    std::vector<std::uint64_t> pictures;  // one hash per frame
    std::vector<float> sound;
};

// FNV-1a over 8-byte words, the tail zero-padded.
std::uint64_t hash(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, std::min<std::size_t>(8, bytes.size() - i));
        h = (h ^ word) * 1099511628211ull;
    }
    return h;
}

template <class M>
SleeperRun run_sleeper(const Bytes& image, std::uint32_t frames, bool skip) {
    auto m = testing::make_classic<M>(image);
    m->set_halt_skip(skip);
    auto sound = m->configure_audio(44100);
    SleeperRun run;
    while (m->frame_count() < frames) {
        m->run_frame();
        run.pictures.push_back(hash(m->framebuffer()));
        while (const auto sample = sound.pop()) run.sound.push_back(*sample);
    }
    auto state = m->save_state(false);
    EXPECT_TRUE(state) << state.error().message();
    if (state) run.state = std::move(*state);
    const Bytes frame_counter = m->read_memory(0x5b00, 2);
    EXPECT_GT(frame_counter[0] | frame_counter[1] << 8, static_cast<int>(frames) - 3) << "the handler ran";
    return run;
}

template <class M>
std::unique_ptr<M> make_machine() {
    return testing::make_classic<M>(rom());
}

template <class M>
class ClassicHaltTest : public ::testing::Test {};

using Models = testing::ClassicModels;
TYPED_TEST_SUITE(ClassicHaltTest, Models);

TYPED_TEST(ClassicHaltTest, SkippingAheadEqualsSteppingEveryHaltCycle) {
    struct Case {
        const char* what;
        bool im2;
        bool halt_in_rom;
    };
    const Case cases[] = {
        {"IM 1, HALT in contended RAM", false, false},
        {"IM 2, HALT in contended RAM", true, false},
        {"IM 1, HALT in ROM", false, true},
    };
    // The unoptimised build steps slowly; a divergence shows within a few frames.
    const std::uint32_t frames = test_support::under_address_sanitizer() ? 30 : 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes image = rom_variant(c.im2, c.halt_in_rom);
        const SleeperRun stepped = run_sleeper<TypeParam>(image, frames, false);
        const SleeperRun skipped = run_sleeper<TypeParam>(image, frames, true);
        EXPECT_TRUE(skipped.pictures == stepped.pictures) << "the pictures differ";
        EXPECT_TRUE(skipped.sound == stepped.sound) << "the sound differs";
        EXPECT_FALSE(stepped.sound.empty());
        EXPECT_TRUE(skipped.state == stepped.state) << "the savestates differ";
    }
}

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
