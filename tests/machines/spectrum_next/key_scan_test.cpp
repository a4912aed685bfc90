// A program that scans the keyboard without interrupts, taking one newly
// pressed key per scan with the shifts held in the scan before (as the Next's
// serial terminal does), gets every chord the host types: the shift of a
// chord reaches the matrix before the key it shifts. A program that reads the
// keyboard once a frame still sees the chord whole for every frame the host
// held it.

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

// How many frames a once-a-frame reader, reading `wait` x 26 T-states after
// the interrupt, saw the chord whole, and how many it saw the key without its
// shift.
std::pair<int, int> frames_read(const Rows& chord, int hold_frames, std::uint16_t wait) {
    SpectrumNextMachine m(SpectrumNext(std::vector<std::uint8_t>(8192, 0xFF), false));
    const auto source =
        test_support::read_file(test_support::source_dir() / "tests/machines/spectrum_next/frame_key_reader.s");
    const int frames = 6 + hold_frames;
    poke(m.next(), 0x9300, {static_cast<std::uint8_t>(wait), static_cast<std::uint8_t>(wait >> 8)});
    poke(m.next(), 0xA000, std::vector<std::uint8_t>(static_cast<std::size_t>(frames) * 4, 0xFF));
    start_program(m.next(), test_support::assemble_z80n(std::string(source.begin(), source.end())));
    for (int frame = 0; frame < frames; ++frame) {
        m.set_keyboard(frame >= 3 && frame < 3 + hold_frames ? chord : kNoKeys);
        m.run_frame();
    }
    // The logged half-rows, in set_keyboard's order of bytes 0, 1, 5 and 7.
    constexpr unsigned kLogged[4] = {0, 1, 5, 7};
    int whole = 0;
    int unshifted = 0;
    for (int frame = 0; frame < frames; ++frame) {
        bool all_down = true;
        bool key_down = false;
        bool shift_down = false;
        for (unsigned i = 0; i < 4; ++i) {
            const auto read = m.next().read_mapped_byte(static_cast<std::uint16_t>(0xA000 + frame * 4 + i));
            const auto wanted = static_cast<std::uint8_t>(~chord[kLogged[i]] & 0x1F);
            const auto shift = static_cast<std::uint8_t>(wanted & (i == 0 ? 0x01 : i == 3 ? 0x02 : 0));
            const auto down = static_cast<std::uint8_t>(~read & wanted);
            all_down = all_down && down == wanted;
            key_down = key_down || (down & ~shift) != 0;
            shift_down = shift_down || (down & shift) != 0;
        }
        whole += all_down ? 1 : 0;
        unshifted += key_down && !shift_down ? 1 : 0;
    }
    return {whole, unshifted};
}

TEST(NextKeyScan, AReaderOnceAFrameSeesAChordWholeForEveryFrameItWasHeld) {
    const struct {
        const char* shows;
        Rows chord;
    } cases[] = {
        {"CAPS SHIFT with A", {0xFE, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"SYMBOL SHIFT with P", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFD}},
    };
    // Reading just after the interrupt, and 12 ms into the frame.
    for (const std::uint16_t wait : {0, 1600}) {
        for (const int hold : {1, 2, 8}) {
            for (const auto& c : cases) {
                EXPECT_EQ(frames_read(c.chord, hold, wait), std::make_pair(hold, 0))
                    << c.shows << ", held " << hold << " frames, read after " << wait << " waits";
            }
        }
    }
}

}  // namespace
}  // namespace spectrum_next_test
