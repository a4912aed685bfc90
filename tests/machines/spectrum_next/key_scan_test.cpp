// A program that scans the keyboard without interrupts, taking one newly
// pressed key per scan with the shifts held in the scan before (as the Next's
// serial terminal does), gets every chord the host types: the shift of a
// chord reaches the matrix before the key it shifts.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "machines/spectrum_next/machine_interface.hpp"
#include "machines/spectrum_next/next_fixture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using machines::spectrum_next::SpectrumNextMachine;
using Rows = std::array<std::uint8_t, 8>;

constexpr Rows kNoKeys{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The keys the program logged: (half-row index x 8 + column + 1, shifts).
std::vector<std::pair<int, int>> keys_taken(const Rows& chord, int hold_frames) {
    SpectrumNextMachine m(SpectrumNext(std::vector<std::uint8_t>(8192, 0xFF), false));
    const auto source = test_support::read_file(test_support::source_dir() / "tests/machines/spectrum_next/key_scan.s");
    poke(m.next(), 0x9000, std::vector<std::uint8_t>(0x120, 0));
    start_program(m.next(), test_support::assemble_z80n(std::string(source.begin(), source.end())));
    // As the frame loop does: the host's keys before each frame.
    for (int frame = 0; frame < 6 + hold_frames; ++frame) {
        m.set_keyboard(frame >= 2 && frame < 2 + hold_frames ? chord : kNoKeys);
        m.run_frame();
    }
    std::vector<std::pair<int, int>> taken;
    for (std::uint16_t a = 0x9000; m.next().read_mapped_byte(a) != 0; a += 2) {
        taken.emplace_back(m.next().read_mapped_byte(a), m.next().read_mapped_byte(a + 1));
    }
    return taken;
}

TEST(NextKeyScan, AProgramScanningWithoutInterruptsGetsEveryChord) {
    const struct {
        const char* shows;
        Rows chord;  // set_keyboard's rows: byte 0 is read with A8 low
        int key;
        int shifts;
    } cases[] = {
        {"A alone", {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 6 * 8 + 0 + 1, 0},
        {"SYMBOL SHIFT with K: +", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0xFD}, 1 * 8 + 2 + 1, 2},
        {"SYMBOL SHIFT with SPACE: the terminal's exit", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC}, 1, 2},
        {"CAPS SHIFT with 1: EDIT", {0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF}, 4 * 8 + 0 + 1, 1},
        {"CAPS SHIFT with A", {0xFE, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 6 * 8 + 0 + 1, 1},
    };
    for (const int hold : {1, 2, 8}) {
        for (const auto& c : cases) {
            EXPECT_EQ(keys_taken(c.chord, hold), (std::vector<std::pair<int, int>>{{c.key, c.shifts}}))
                << c.shows << ", held " << hold << " frames";
        }
    }
}

}  // namespace
}  // namespace spectrum_next_test
