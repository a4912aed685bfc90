// Runs every case of the single-step vectors of a real Z80.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/paths.hpp"
#include "z80/flat_bus.hpp"

namespace z80::testing {
namespace {

using nlohmann::json;

// Puts side by side what a vector states and what the core holds. The registers alone are not
// enough: q is read through q_latch and p from the ir_loaded bit of the signals, so both are
// carried next to them.
struct Snapshot {
    Registers registers;
    std::uint8_t q = 0;
    bool p = false;
};

Snapshot snapshot(const Cpu& cpu) {
    return {cpu.registers, q_latch(cpu), (cpu.signals & signal::ir_loaded) != 0};
}

// Serves for both the initial and the final object of a case. Each key is read with at(), which
// throws when it is missing, so an incomplete vector cannot pass as a zero.
Snapshot expected(const json& s) {
    Snapshot out;
    Registers& g = out.registers;
    auto w = [&](const char* key) { return s.at(key).get<std::uint16_t>(); };
    g.pc = w("pc");
    g.sp = w("sp");
    // The main pairs come as two bytes: a = 0x12 and f = 0xD7 give 0x12D7. The alternate pairs
    // below come as whole words.
    g.af = static_cast<std::uint16_t>((w("a") << 8) | w("f"));
    g.bc = static_cast<std::uint16_t>((w("b") << 8) | w("c"));
    g.de = static_cast<std::uint16_t>((w("d") << 8) | w("e"));
    g.hl = static_cast<std::uint16_t>((w("h") << 8) | w("l"));
    g.af_alt = w("af_");
    g.bc_alt = w("bc_");
    g.de_alt = w("de_");
    g.hl_alt = w("hl_");
    g.ix = w("ix");
    g.iy = w("iy");
    g.wz = w("wz");
    g.i = static_cast<std::uint8_t>(w("i"));
    g.r = static_cast<std::uint8_t>(w("r"));
    g.interrupt_mode = static_cast<InterruptMode>(w("im"));
    g.iff1 = w("iff1") != 0;
    g.iff2 = w("iff2") != 0;
    out.q = static_cast<std::uint8_t>(w("q"));
    out.p = w("p") != 0;
    return out;
}

// The test compares these texts rather than the structs, so a field that is not printed here is
// not checked.
std::string describe(const Snapshot& s) {
    const Registers& g = s.registers;
    char text[256];
    std::snprintf(text, sizeof text,
                  "pc=%04x sp=%04x af=%04x bc=%04x de=%04x hl=%04x af'=%04x bc'=%04x de'=%04x "
                  "hl'=%04x ix=%04x iy=%04x wz=%04x i=%02x r=%02x im=%d iff=%d%d q=%02x p=%d",
                  g.pc, g.sp, g.af, g.bc, g.de, g.hl, g.af_alt, g.bc_alt, g.de_alt, g.hl_alt, g.ix,
                  g.iy, g.wz, g.i, g.r, static_cast<int>(g.interrupt_mode), g.iff1, g.iff2, s.q, s.p);
    return text;
}

TEST(SingleStepVectors, EveryCaseMatchesRegistersMemoryPortsAndTiming) {
    const auto dir = test_support::shared_testdata_dir() / "z80" / "singlestep";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    // Without a minimum, an empty or partly filled directory would pass with few or no cases run.
    ASSERT_GT(files.size(), 1000u);
    // One bus serves all cases. The log and the port queue are cleared for each, but memory keeps
    // what earlier cases left outside the listed cells.
    FlatBus bus;
    // Directory order is unspecified; sorting makes the order of runs and reports repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file);
        const json cases = json::parse(in);
        for (const json& c : cases) {
            const std::string name = c.at("name").get<std::string>();
            const json& initial = c.at("initial");
            const json& final_state = c.at("final");
            Cpu cpu;
            const Snapshot start = expected(initial);
            cpu.registers = start.registers;
            // Only whether q is zero matters here; its value is not copied into the core.
            if (start.q != 0) cpu.signals |= signal::flags_written;
            if (start.p) cpu.signals |= signal::ir_loaded;
            bus.log.clear();
            bus.port_input.clear();
            std::vector<std::pair<std::uint16_t, std::uint8_t>> port_writes;
            if (c.contains("ports")) {
                for (const json& port : c.at("ports")) {
                    // Reads are queued as answers for the step in the order listed, while writes
                    // are kept as expectations.
                    if (port.at(2) == "r") bus.port_input.push_back(port.at(1).get<std::uint8_t>());
                    else port_writes.emplace_back(port.at(0).get<std::uint16_t>(), port.at(1).get<std::uint8_t>());
                }
            }
            for (const json& cell : initial.at("ram")) {
                bus.memory[cell.at(0).get<std::uint16_t>()] = cell.at(1).get<std::uint8_t>();
            }
            const std::uint32_t t_states = run_step(cpu, bus);

            std::string problems;
            const std::string got = describe(snapshot(cpu));
            const std::string want = describe(expected(final_state));
            if (got != want) problems += "\n got  " + got + "\n want " + want;
            // The cycles array has one entry per T-state, and only its length is compared.
            if (t_states != c.at("cycles").size()) {
                problems += "\n t-states " + std::to_string(t_states) + " want " +
                            std::to_string(c.at("cycles").size());
            }
            for (const json& cell : final_state.at("ram")) {
                const auto address = cell.at(0).get<std::uint16_t>();
                if (bus.memory[address] != cell.at(1).get<std::uint8_t>()) {
                    problems += "\n memory at " + std::to_string(address);
                }
            }
            std::vector<std::pair<std::uint16_t, std::uint8_t>> written;
            for (const Access& a : bus.log) {
                if (a.kind == BusCycleKind::PortWrite) written.emplace_back(a.address, a.value);
            }
            // Compares addresses, values and order, so two swapped writes fail as well.
            if (written != port_writes) problems += "\n port writes differ";
            // A byte still queued means the step made fewer port reads than the vector lists.
            if (!bus.port_input.empty()) problems += "\n port reads left unanswered";
            if (!problems.empty()) {
                ADD_FAILURE() << name << problems;
                break;  // one report per file
            }
        }
    }
}

}  // namespace
}  // namespace z80::testing
