// The frames that hand a tape's edges to the beeper cost what those edges
// cost: many small blocks in one frame grow the edge queue a few times, not
// once a block. This program replaces the global operator new to count.

#include <gtest/gtest.h>

#include "../../bench/counting_allocator.hpp"
#include "machines/spectrum48k.hpp"
#include "support/paths.hpp"

namespace machines {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 42 bytes of TZX: a loop of 65,535 turns around one pulse of 1 T-state,
// then a standard-speed header; the loop's edges all fall in the first frame.
Bytes tiny_pulse_loop_tzx() {
    Bytes tzx{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    tzx.insert(tzx.end(), {0x24, 0xFF, 0xFF, 0x13, 0x01, 0x01, 0x00, 0x25});
    tzx.insert(tzx.end(), {0x10, 0x00, 0x00, 0x13, 0x00, 0x00, 3, 'l', 'o', 'o', 'p', ' ', ' ', ' ', ' ', ' ', ' '});
    tzx.insert(tzx.end(), {0x01, 0x00, 0x00, 0x80, 0x00, 0x80, 0x01});
    return tzx;
}

TEST(TapeFrameCost, ALoopOfTinyPulsesGrowsTheQueueAFewTimes) {
    const auto dir = test_support::scratch_dir("tape-frame-cost");
    test_support::write_file(dir / "loop.tzx", tiny_pulse_loop_tzx());
    Bytes rom(16384, 0);
    rom[0] = 0xF3;  // di
    rom[1] = 0x18;  // jr $
    rom[2] = 0xFE;
    Spectrum48K machine(rom);
    auto audio = machine.configure_audio(44100);
    ASSERT_TRUE(machine.insert_tape(dir / "loop.tzx"));
    const std::uint64_t before = bench_support::allocations.load();
    for (int frame = 0; frame < 20; ++frame) {
        machine.run_frame();
        while (audio.pop()) {
        }
    }
    const std::uint64_t made = bench_support::allocations.load() - before;
    const auto status = machine.tape_status();
    ASSERT_TRUE(status);
    EXPECT_GT(status->progress, 0.8f) << "the loop has played";
#ifndef QUORLAN_RUNTIME_OWNS_OPERATOR_NEW
    // 65,535 edges: the queue doubles some 17 times.
    EXPECT_LT(made, 64u);
#endif
    std::printf("20 frames of the loop tape: %llu allocations\n", static_cast<unsigned long long>(made));
}

}  // namespace
}  // namespace machines
