// Condition and watch texts from debug clients: parse, lint and evaluate.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "debugger/condition.hpp"
#include "debugger/condition_check.hpp"
#include "debugger/fake_view.hpp"

namespace {

// A machine whose memory, RAM pages, NextREGs and even ports hold values
// derived from their addresses.
const debugger::testing::FakeView& patterned_view() {
    // Built on the first call and then shared as const by later inputs, so the large tables are
    // filled once per process.
    static const debugger::testing::FakeView view = [] {
        debugger::testing::FakeView made;
        for (std::size_t id = 0; id < made.registers.size(); ++id) made.registers[id] = static_cast<std::uint16_t>(id);
        for (std::size_t at = 0; at < made.memory.size(); ++at) made.memory[at] = static_cast<std::uint8_t>(at);
        made.ram.resize(0x200000);
        // 0x200000 bytes are 256 pages of 0x2000, so the page number runs from 0 to 255 and just
        // fits the byte: offset 0x4000 holds 2.
        for (std::size_t at = 0; at < made.ram.size(); ++at) made.ram[at] = static_cast<std::uint8_t>(at / 0x2000);
        made.has_nextregs = true;
        for (std::size_t reg = 0; reg < 256; ++reg) made.nextregs[reg] = made.nextregs_raw[reg] = static_cast<std::uint8_t>(reg);
        // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFE to 0 and never
        // end the loop. Odd ports get no entry.
        for (std::uint32_t port = 0; port < 0x10000; port += 2) made.ports[static_cast<std::uint16_t>(port)] = static_cast<std::uint8_t>(port);
        return made;
    }();
    return view;
}

}  // namespace

// The raw bytes go to each parser as they are, with no terminator added. Results are dropped, so a
// failure shows only as a crash, a hang or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)debugger::parse_register_compare(text);
    (void)debugger::annotation::parse(text);
    (void)debugger::annotation::assert_text(text);
    auto expr = debugger::condition::parse_expression(text);
    // Linting and evaluation need a parsed tree, so a text that was refused stops here.
    if (expr) {
        std::vector<debugger::condition::check::Finding> findings;
        debugger::condition::check::lint(*expr.value(), nullptr, findings);
        (void)debugger::condition::eval::evaluate(*expr.value(), patterned_view());
    }
    return 0;
}
