// The core on the plain bus running a CP/M instruction exerciser whole:
// zexdoc.com (and zexall.com) from the folder in QUORLAN_ZEX_DIR; skipped
// without it. Reports emulated T-states per second, and as its label how
// many of the program's test lines passed and failed.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plain_bus.hpp"
#include "z80/core.hpp"

namespace {

std::vector<std::uint8_t> load_program(const char* name) {
    const char* dir = std::getenv("QUORLAN_ZEX_DIR");
    if (dir == nullptr) return {};
    std::ifstream in(std::filesystem::path(dir) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a .com program at 0x100 until it jumps to 0; BDOS calls 2 (print E)
// and 9 (print the string at DE up to '$') at 5 are answered before their
// RET runs. Returns the T-states; the printed text goes to `text`.
std::uint64_t run_com(const std::vector<std::uint8_t>& program, std::string& text) {
    bench::PlainBus bus;
    std::copy(program.begin(), program.end(), bus.memory.begin() + 0x100);
    bus.memory[0x0005] = 0xC9;  // ret
    bus.memory[0x0006] = 0x00;  // top of the program area, for its stack
    bus.memory[0x0007] = 0xF0;
    z80::Cpu cpu;
    cpu.registers.pc = 0x100;
    std::uint64_t t_states = 0;
    for (;;) {
        const std::uint16_t pc = cpu.registers.pc;
        if (pc == 0x0000) break;
        if (pc == 0x0005) {
            const z80::Registers& r = cpu.registers;
            if (r.c() == 2) text += static_cast<char>(r.e());
            if (r.c() == 9) {
                for (std::uint16_t a = r.de; bus.memory[a] != '$'; ++a) text += static_cast<char>(bus.memory[a]);
            }
        }
        t_states += z80::step(cpu, bus);
        bus.clock = 0;
    }
    return t_states;
}

unsigned count_lines(const std::string& text, const std::string& word) {
    unsigned count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

void run_exerciser(benchmark::State& state, const char* name) {
    const auto program = load_program(name);
    if (program.empty()) {
        state.SkipWithError("QUORLAN_ZEX_DIR names no folder holding the program");
        return;
    }
    std::uint64_t t_states = 0;
    std::string text;
    for (auto _ : state) {
        text.clear();
        t_states += run_com(program, text);
    }
    state.SetLabel(std::to_string(count_lines(text, "OK")) + " OK, " + std::to_string(count_lines(text, "ERROR")) +
                   " ERROR");
    state.counters["tstates_per_second"] =
        benchmark::Counter(static_cast<double>(t_states), benchmark::Counter::kIsRate);
}

void Zexdoc(benchmark::State& state) { run_exerciser(state, "zexdoc.com"); }
void Zexall(benchmark::State& state) { run_exerciser(state, "zexall.com"); }
BENCHMARK(Zexdoc)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Zexall)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
