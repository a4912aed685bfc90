// Runs every case of the Fuse core test vectors.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/paths.hpp"
#include "z80/flat_bus.hpp"

namespace z80::testing {
namespace {

struct MemoryBlock {
    std::uint16_t address;
    std::vector<std::uint8_t> bytes;
};

// Serves both as the start and as the expected end of a case. `tstates` differs in meaning: at the
// start it is the least time to run, at the end the time that really passed.
struct State {
    std::uint16_t words[12];  // AF BC DE HL AF' BC' DE' HL' IX IY SP PC
    unsigned i, r, iff1, iff2, im, halted, tstates;
};

// A line of expected bus activity; `data` is -1 when the line gives none.
struct Event {
    std::uint32_t time;
    std::string type;
    std::uint16_t address;
    int data;
};

// `in` and `memory` come from tests.in; `out`, `events` and `changed` are filled in later from
// tests.expected.
struct Case {
    std::string name;
    State in;
    std::vector<MemoryBlock> memory;
    State out;
    std::vector<Event> events;
    std::vector<MemoryBlock> changed;
};

State read_state(std::istream& s) {
    State st{};
    for (auto& w : st.words) s >> std::hex >> w;
    s >> std::hex >> st.i >> st.r >> std::dec >> st.iff1 >> st.iff2 >> st.im >> st.halted >> st.tstates;
    return st;
}

// A block is a hexadecimal address and its bytes up to "-1"; a "-1" where an address should stand
// ends the list. "8000 01 02 -1 -1" gives one block of two bytes.
std::vector<MemoryBlock> read_memory(std::istream& s) {
    std::vector<MemoryBlock> blocks;
    for (;;) {
        std::string token;
        s >> token;
        if (token == "-1") return blocks;
        MemoryBlock block{static_cast<std::uint16_t>(std::stoul(token, nullptr, 16)), {}};
        for (;;) {
            s >> token;
            if (token == "-1") break;
            block.bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
        }
        blocks.push_back(block);
    }
}

// Reads the inputs first, then pairs the expected results with them by position; the name
// comparison shows when the two files drift apart.
std::vector<Case> load_cases() {
    const auto dir = test_support::shared_testdata_dir() / "z80" / "fuse";
    std::ifstream in(dir / "tests.in");
    std::ifstream expected(dir / "tests.expected");
    std::vector<Case> cases;
    std::string name;
    while (in >> name) {
        Case c;
        c.name = name;
        c.in = read_state(in);
        c.memory = read_memory(in);
        cases.push_back(std::move(c));
    }
    std::string line;
    std::size_t index = 0;
    while (std::getline(expected, line)) {
        if (line.empty()) continue;
        // at() throws if the expected file holds more cases than the input file; the count check
        // at the end finds the opposite.
        Case& c = cases.at(index++);
        EXPECT_EQ(line, c.name);
        // Event lines start with a space. The loop ends with the first register line already in
        // `line`, so the code below must use it before reading on.
        while (std::getline(expected, line) && line.size() > 0 && line[0] == ' ') {
            std::istringstream ev(line);
            Event e{};
            std::string address;
            ev >> e.time >> e.type >> address;
            e.address = static_cast<std::uint16_t>(std::stoul(address, nullptr, 16));
            std::string data;
            e.data = (ev >> data) ? static_cast<int>(std::stoul(data, nullptr, 16)) : -1;
            c.events.push_back(e);
        }
        std::istringstream regs(line);
        std::string rest;
        std::getline(expected, rest);
        // The expected state spans two lines, joined here so that read_state() can take it from
        // one stream.
        regs.str(line + " " + rest);
        c.out = read_state(regs);
        while (std::getline(expected, line) && !line.empty()) {
            // Each line closes its block with its own "-1"; the one added here ends the list,
            // without which read_memory() would find no end.
            std::istringstream mem(line + " -1");
            auto blocks = read_memory(mem);
            c.changed.insert(c.changed.end(), blocks.begin(), blocks.end());
        }
    }
    EXPECT_EQ(index, cases.size());
    return cases;
}

// Same order as State::words, so both sides of the comparison line up.
std::vector<std::uint16_t> register_words(const Registers& g) {
    return {g.af, g.bc, g.de, g.hl, g.af_alt, g.bc_alt, g.de_alt, g.hl_alt, g.ix, g.iy, g.sp, g.pc};
}

TEST(FuseVectors, EveryCaseMatchesRegistersMemoryPortsAndTiming) {
    const auto cases = load_cases();
    // Without this, missing or empty vector files would let the loop below pass with nothing
    // checked.
    ASSERT_GT(cases.size(), 1000u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlatBus bus;
        Cpu cpu;
        Registers& g = cpu.registers;
        const auto& w = c.in.words;
        g.af = w[0]; g.bc = w[1]; g.de = w[2]; g.hl = w[3];
        g.af_alt = w[4]; g.bc_alt = w[5]; g.de_alt = w[6]; g.hl_alt = w[7];
        g.ix = w[8]; g.iy = w[9]; g.sp = w[10]; g.pc = w[11];
        g.i = static_cast<std::uint8_t>(c.in.i);
        g.r = static_cast<std::uint8_t>(c.in.r);
        g.iff1 = c.in.iff1 != 0;
        g.iff2 = c.in.iff2 != 0;
        g.interrupt_mode = static_cast<InterruptMode>(c.in.im);
        set_halted(cpu, c.in.halted != 0);
        // The vectors assume Q = F at the start (SCF and CCF take bits 5 and 3 from A).
        cpu.signals |= signal::flags_written;
        // Memory the case does not set holds the repeating bytes DE AD BE EF.
        for (std::size_t a = 0; a < bus.memory.size(); ++a) {
            // The low two address bits choose the byte, so 0x8001 holds AD.
            static constexpr std::uint8_t fill[4] = {0xDE, 0xAD, 0xBE, 0xEF};
            bus.memory[a] = fill[a & 3];
        }
        for (const auto& block : c.memory) bus.load(block.address, block.bytes);
        // Queues the data of the expected port reads in event order, as the bus hands them out
        // from the front. This must be done before the first step.
        for (const Event& e : c.events) {
            if (e.type == "PR") bus.port_input.push_back(static_cast<std::uint8_t>(e.data));
        }
        // Whole instructions run until the requested time is reached, so the total may pass it: a
        // request for 1 T-state runs a 4 T-state NOP to its end. The expected end state gives that
        // larger total.
        std::uint32_t elapsed = 0;
        while (elapsed < c.in.tstates) elapsed += run_step(cpu, bus);
        // The vectors give no WZ, which BIT n,(HL) shows in flag bits 5 and 3;
        // those two bits are checked by the single-step vectors instead.
        const bool bit_on_hl = c.name.size() >= 4 && c.name.substr(0, 2) == "cb" &&
                               (std::stoul(c.name.substr(2, 2), nullptr, 16) & 0xC7) == 0x46;
        // Mask 0xC7 leaves out the bit number, so CB 46, 4E and so on to 7E match. Bits 5 and 3
        // (0x28) are copied from the expected F, which makes them compare equal and leaves the
        // other bits checked.
        if (bit_on_hl) g.af = static_cast<std::uint16_t>((g.af & ~0x28) | (c.out.words[0] & 0x28));
        EXPECT_EQ(register_words(g), register_words([&] {
                      Registers e;
                      const auto& o = c.out.words;
                      e.af = o[0]; e.bc = o[1]; e.de = o[2]; e.hl = o[3];
                      e.af_alt = o[4]; e.bc_alt = o[5]; e.de_alt = o[6]; e.hl_alt = o[7];
                      e.ix = o[8]; e.iy = o[9]; e.sp = o[10]; e.pc = o[11];
                      return e;
                  }()));
        EXPECT_EQ(g.i, c.out.i);
        EXPECT_EQ(g.r, c.out.r);
        EXPECT_EQ(g.iff1, c.out.iff1 != 0);
        EXPECT_EQ(g.iff2, c.out.iff2 != 0);
        EXPECT_EQ(static_cast<unsigned>(g.interrupt_mode), c.out.im);
        EXPECT_EQ(halted(cpu), c.out.halted != 0);
        EXPECT_EQ(elapsed, c.out.tstates);
        for (const auto& block : c.changed) {
            for (std::size_t k = 0; k < block.bytes.size(); ++k) {
                // The cast wraps an address past 0xFFFF to 0, as load() does.
                EXPECT_EQ(bus.memory[static_cast<std::uint16_t>(block.address + k)], block.bytes[k])
                    << "at " << block.address + k;
            }
        }
        // Writes and port traffic in order; the vectors omit reads whose data is
        // not used, so reads are checked through the registers and memory.
        std::vector<std::string> want;
        std::vector<std::string> got;
        for (const Event& e : c.events) {
            // Contention events (MC, PC) have no counterpart in the bus log, and memory reads are
            // left out on both sides.
            if (e.type == "MC" || e.type == "PC" || e.type == "MR") continue;
            // Text makes a mismatch readable; address and data are decimal here and below, as in
            // "MW 32768 18".
            want.push_back(e.type + " " + std::to_string(e.address) + " " + std::to_string(e.data));
        }
        for (const Access& a : bus.log) {
            std::string type;
            switch (a.kind) {
            case BusCycleKind::MemoryWrite: type = "MW"; break;
            case BusCycleKind::PortRead: type = "PR"; break;
            case BusCycleKind::PortWrite: type = "PW"; break;
            // Continues the loop over the log, not the switch, so fetches and reads add no line.
            default: continue;
            }
            got.push_back(type + " " + std::to_string(a.address) + " " + std::to_string(a.value));
        }
        EXPECT_EQ(got, want);
    }
}

}  // namespace
}  // namespace z80::testing
