// The copper: WAIT and MOVE with the step budget, the upload registers,
// and a program changing colours on exactly the lines it waits for.

#include <gtest/gtest.h>

#include <string>

#include "next_fixture.hpp"
#include "spectrum/video.hpp"
#include "support/paths.hpp"

namespace {

using spectrum_next_test::blank_next;
using spectrum_next_test::SpectrumNext;

// Copies the bytes to copper RAM from address 0 and writes no terminator, so programs here end in
// 0xFF 0xFF, a WAIT that is never met.
void load(SpectrumNext& m, std::initializer_list<std::uint8_t> program) {
    std::size_t i = 0;
    for (const std::uint8_t b : program) m.copper.ram[i++] = b;
}

// Starts the copper in mode 2 at instruction 0 with `budget` steps.
void start(SpectrumNext& m, std::uint32_t budget) {
    // Both mode fields get the same value, so they show no mode change. exec_addr counts two-byte
    // instructions, not bytes.
    m.copper.mode = m.copper.prev_mode = 2;
    m.copper.exec_addr = 0;
    m.copper_budget = budget;
}

TEST(Copper, WaitsCompareLineAndHorizontalPosition) {
    struct Case {
        const char* what;
        std::uint8_t b0, b1;
        std::uint16_t line;
        std::uint32_t h;
        bool passes;
    } const cases[] = {
        {"0x80 0x00 before h 12", 0x80, 0x00, 0, 11, false},
        {"0x80 0x00 at h 12", 0x80, 0x00, 0, 12, true},
        {"0x81 0x05 on line 5", 0x81, 0x05, 5, 600, false},
        {"0x81 0x05 on line 261", 0x81, 0x05, 261, 12, true},
        {"0xFE 0x10 at h 515", 0xFE, 0x10, 16, 515, false},
        {"0xFE 0x10 at h 516", 0xFE, 0x10, 16, 516, true},
        {"a later line does not pass", 0x80, 0x10, 17, 600, false},
    };
    for (const Case& c : cases) {
        auto m = blank_next();
        // The closing WAIT holds exec_addr at 1 once the tested WAIT has passed.
        load(*m, {c.b0, c.b1, 0xFF, 0xFF});
        start(*m, 10);
        m->run_copper_to(c.line, c.h);
        EXPECT_EQ(m->copper.exec_addr, c.passes ? 1 : 0) << c.what;
        EXPECT_EQ(m->copper_budget, c.passes ? 9u : 10u) << c.what << ": an unmet WAIT costs nothing";
    }
}

TEST(Copper, MovesAndBudget) {
    auto m = blank_next();
    load(*m, {0x00, 0x33, 0xFF, 0xFF});  // MOVE to 0, WAIT never
    start(*m, 5);
    m->run_copper_to(0, 0);
    EXPECT_EQ(m->copper.exec_addr, 1);
    EXPECT_EQ(m->copper_budget, 4u) << "a NOP costs one step";

    // A MOVE to a real register costs two steps but starts with only one left. A budget of 2 is
    // used up by the first MOVE, leaving 5; a budget of 3 leaves one step, enough for the second
    // to store 6.
    for (const auto& [budget, value] : {std::pair{2u, 0x05}, std::pair{3u, 0x06}}) {
        auto n = blank_next();
        load(*n, {0x0C, 0x05, 0x0C, 0x06, 0xFF, 0xFF});  // MOVE 0x0C := 5, MOVE 0x0C := 6
        start(*n, budget);
        n->run_copper_to(0, 0);
        EXPECT_EQ(n->nextregs[0x0C], value) << "budget " << budget;
    }
}

TEST(Copper, UploadRegisters) {
    auto m = blank_next();
    m->write_nextreg(0x63, 0x40);
    EXPECT_EQ(m->copper.ram[0], 0) << "the first byte waits for its pair";
    m->write_nextreg(0x63, 0x07);
    EXPECT_EQ(m->copper.ram[0], 0x40);
    EXPECT_EQ(m->copper.ram[1], 0x07);

    // A non-zero address makes a restart visible.
    m->copper.exec_addr = 9;
    // The top two bits select the mode, so 0xC0 is mode 3 with zero address bits.
    m->write_nextreg(0x62, 0xC0);
    EXPECT_EQ(m->copper.exec_addr, 0) << "entering mode 3 restarts";
    m->copper.exec_addr = 9;
    m->write_nextreg(0x62, 0xC0);
    EXPECT_EQ(m->copper.exec_addr, 9) << "staying in mode 3 does not";
}

spectrum::Rgb at(const SpectrumNext& m, unsigned x, unsigned line) {
    const std::size_t i = (std::size_t{line} * 640 + x) * 3;
    return {m.picture.image[i], m.picture.image[i + 1], m.picture.image[i + 2]};
}

TEST(Copper, ProgramChangesExactlyTheLinesItWaitsFor) {
    const auto source = test_support::read_file(test_support::source_dir() / "tests/machines/spectrum_next/copper_program.s");
    const auto program = test_support::assemble_z80n(std::string(source.begin(), source.end()));
    // The expected lines are the same for both speeds.
    for (const std::uint8_t speed : {0, 3}) {
        auto m = blank_next();
        spectrum_next_test::start_program(*m, program);
        m->nextregs[0x07] = speed;
        // Paper (entry 17) transparent: the display shows the fallback colour.
        for (std::uint32_t a = 0x55800; a < 0x55B00; ++a) m->memory.write(a, 0x08);
        m->palettes.entries[17] = 0xE3 << 1;
        while (m->timing.frame < 2) m->step_instruction();

        // The table index packs three bits each of red, green and blue, so 0x1C7 is full red plus
        // full blue.
        const spectrum::Rgb red = spectrum::kRgb333[0x1C0], blue = spectrum::kRgb333[0x007];
        const spectrum::Rgb green = spectrum::kRgb333[0x038], magenta = spectrum::kRgb333[0x1C7];
        for (unsigned line = 0; line < 256; ++line) {
            const spectrum::Rgb border = line < 42 ? red : line < 72 ? blue : red;
            EXPECT_EQ(at(*m, 0, line), border) << "speed " << unsigned{speed} << ", border of line " << line;
            if (line < 32 || line >= 224) continue;
            const spectrum::Rgb fallback = line >= 152 && line < 162 ? green : magenta;
            EXPECT_EQ(at(*m, 320, line), fallback) << "speed " << unsigned{speed} << ", display of line " << line;
        }
    }
}

}  // namespace
