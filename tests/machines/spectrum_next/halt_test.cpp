// The Next sleeping in HALT: skipping the halt cycles ahead leaves the
// machine, its picture and its sound as stepping them one by one does, and as
// single instructions do, which sample every interrupt source; a breakpoint
// after the HALT stops once per wake-up.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machines/spectrum_next/next_fixture.hpp"
#include "next/loopback_endpoint.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using test_support::assemble_z80n;

#if defined(__has_feature)
#define HALT_TEST_HAS_FEATURE(name) __has_feature(name)
#else
#define HALT_TEST_HAS_FEATURE(name) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || HALT_TEST_HAS_FEATURE(address_sanitizer)
constexpr std::uint32_t kSlowdown = 10;  // the unoptimised build steps slowly; a divergence shows within a frame
#else
constexpr std::uint32_t kSlowdown = 1;
#endif

struct SleeperRun {
    std::vector<std::uint8_t> state;
    std::vector<std::uint64_t> pictures;  // one hash per frame
    std::vector<float> sound;
};

std::uint64_t hash(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (const std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// How the run moves on: frames that skip the halt cycles ahead, frames that
// step each one, or single instructions, each of which starts outside any
// quiet stretch and so samples every interrupt source.
enum class Pace { skip_halts, step_halts, single_instructions };

// The sleeper, with a loopback on UART 0 so that the guest receives what it sends there.
std::unique_ptr<SpectrumNext> sleeper_next(bool im2) {
    const auto source = test_support::read_file(test_support::source_dir() / "tests/machines/spectrum_next/halt_sleeper.s");
    auto program = assemble_z80n(std::string(source.begin(), source.end()));
    if (im2) program[1] = 0x5E;
    auto m = blank_next();
    m->attach_uart(std::make_unique<next::LoopbackEndpoint>());
    start_program(*m, program);
    return m;
}

SleeperRun run_sleeper(bool im2, std::uint8_t speed, std::uint32_t frames, Pace pace) {
    auto m = sleeper_next(im2);
    m->halt_skip = pace == Pace::skip_halts;
    auto sound = m->configure_audio(44100);
    m->nextregs[0x07] = speed;
    SleeperRun run;
    while (m->timing.frame < frames) {
        const std::uint32_t frame = m->timing.frame;
        if (pace == Pace::single_instructions) {
            m->step_instruction();
        } else {
            m->run_frame();
        }
        if (m->timing.frame == frame) continue;
        // A receive stall and a delay now and then, for the UART to wait out.
        if (m->timing.frame % 4 == 1) m->inject_serial_fault(next::SerialFault::Stall, 1);
        if (m->timing.frame % 4 == 3) m->inject_serial_fault(next::SerialFault::Delay, 1);
        run.pictures.push_back(hash(m->picture.image));
        while (const auto sample = sound.pop()) run.sound.push_back(*sample);
    }
    auto state = m->save_state(false);
    EXPECT_TRUE(state) << state.error().message();
    if (state) run.state = std::move(*state);
    EXPECT_GT(m->read_mapped_byte(0x9200), 0) << "the handler ran";
    EXPECT_GT(m->uarts.channels[0].rx_head, 0u) << "the guest read bytes back";
    return run;
}

TEST(NextHalt, SkippingAheadEqualsSteppingEveryInstruction) {
    struct Case {
        const char* what;
        bool im2;
        std::uint8_t speed;
        std::uint32_t frames;  // stepping 28 MHz halt cycles one by one is slow
    };
    const Case cases[] = {
        {"IM 1 at 3.5 MHz", false, 0, 300}, {"IM 2 at 3.5 MHz", true, 0, 300}, {"IM 2 at 28 MHz", true, 3, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t frames = c.frames / kSlowdown;
        const SleeperRun single = run_sleeper(c.im2, c.speed, frames, Pace::single_instructions);
        const SleeperRun stepped = run_sleeper(c.im2, c.speed, frames, Pace::step_halts);
        const SleeperRun skipped = run_sleeper(c.im2, c.speed, frames, Pace::skip_halts);
        EXPECT_FALSE(single.sound.empty());
        for (const SleeperRun* run : {&stepped, &skipped}) {
            EXPECT_EQ(run->pictures, single.pictures);
            EXPECT_EQ(run->sound, single.sound);
        }
        // Single instructions run the AY chips after each one, and their
        // sample clocks round apart in the last bits: the state is compared
        // between the frame runs.
        EXPECT_EQ(skipped.state, stepped.state);
    }
}

// The counting CTC, the streaming DMA and the UARTs' bytes only shorten the
// stretches the halt cycles skip through. A skip while a byte arrives moves
// it on by the skipped time and stops before it is in.
TEST(NextHalt, SkipsAheadWhileTheCtcCountsTheDmaStreamsAndTheUartsWork) {
    auto m = sleeper_next(false);
    m->run_frame();
    m->run_frame();
    ASSERT_FALSE(m->ctc.idle());
    ASSERT_TRUE(m->dma_stream.active);
    const next::Uart& uart = m->uarts.channels[0];
    unsigned halted = 0;
    unsigned skippable = 0;
    std::uint64_t skipped_while_receiving = 0;
    for (const std::uint32_t frame = m->timing.frame; m->timing.frame < frame + 2;) {
        m->step_instruction();
        if (!z80::idle_in_halt(m->cpu)) continue;
        ++halted;
        if (!m->halt_skip_possible()) continue;
        ++skippable;
        if (!uart.rx_shifting) continue;
        const std::uint32_t from = m->carried_frame_ts;
        const std::uint32_t accum = uart.rx_shift_accum;
        const std::uint64_t stored = uart.rx_stored;
        m->skip_halt_cycles(m->carried_frame_ts);
        const std::uint32_t skipped = m->carried_frame_ts - from;
        skipped_while_receiving += skipped;
        EXPECT_TRUE(uart.rx_shifting);
        EXPECT_EQ(uart.rx_stored, stored);
        EXPECT_EQ(uart.rx_shift_accum, accum + 8 * skipped);
    }
    EXPECT_GT(skippable, halted / 2) << "of " << halted << " halt steps";
    EXPECT_GT(skipped_while_receiving, 10'000u) << "T-states skipped while a byte came in";
}

TEST(NextHalt, BreakpointAfterHaltStopsOncePerWakeUp) {
    auto m = blank_next();
    m->write_nextreg(0x50, 20);
    poke(*m, 0x0038, assemble_z80n("ei\nret"));
    start_program(*m, assemble_z80n("ld de,0\nim 1\nei\nloop: halt\ninc de\njr loop"));
    constexpr std::uint16_t kAfterHalt = 0x8007;
    m->breakpoints.add({debugger::BreakKind::Execute, 0, kAfterHalt});
    m->breakpoints.set_active(true);
    constexpr std::uint32_t kFrames = 6;
    int stops = 0;
    for (int calls = 0; m->timing.frame < kFrames && calls < 100; ++calls) {
        m->run_frame();
        if (!m->pending_hit) continue;
        m->pending_hit.reset();
        ++stops;
        EXPECT_EQ(m->cpu.registers.pc, kAfterHalt);
        EXPECT_EQ(m->cpu.registers.de, stops - 1) << "each stop is before the INC DE of one wake-up";
    }
    EXPECT_GE(stops, static_cast<int>(kFrames) - 1);
    EXPECT_LE(stops, static_cast<int>(kFrames));
}

}  // namespace
}  // namespace spectrum_next_test
