#pragma once
// A ROM-free Next for tests: boot ROM image of 0xFF, not shown; programs
// placed through the MMU and run from 0x8000.

#include <cstdint>
#include <memory>
#include <vector>

#include "machines/spectrum_next/machine.hpp"

namespace spectrum_next_test {

using machines::spectrum_next::SpectrumNext;

inline std::unique_ptr<SpectrumNext> blank_next() {
    return std::make_unique<SpectrumNext>(std::vector<std::uint8_t>(8192, 0xFF), false);
}

// Writes bytes through the current mapping (RAM slots only).
inline void poke(SpectrumNext& m, std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto a = static_cast<std::uint16_t>(address + i);
        const std::uint8_t page = m.memory.mmu.slots[a >> 13];
        m.memory.write(next::ram_page_address(page) + (a & 0x1FFF), bytes[i]);
    }
}

// Places `program` at 0x8000 and points PC there with SP at 0xFF00.
inline void start_program(SpectrumNext& m, const std::vector<std::uint8_t>& program) {
    poke(m, 0x8000, program);
    m.cpu.registers.pc = 0x8000;
    m.cpu.registers.sp = 0xFF00;
}

}  // namespace spectrum_next_test
