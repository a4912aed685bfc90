#pragma once
// A 48K ROM that idles in HALT with interrupts on, for frame benches.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace bench {

// di; ld sp,0x8000; im 1; ei; loop: ld (0x4000),a; halt; jr loop
// 0x38: ei; ret
inline std::vector<std::uint8_t> idle_rom() {
    std::vector<std::uint8_t> rom(0x4000, 0);
    const std::uint8_t boot[] = {0xF3, 0x31, 0x00, 0x80, 0xED, 0x56, 0xFB,
                                 0x32, 0x00, 0x40, 0x76, 0x18, 0xFA};
    std::copy(std::begin(boot), std::end(boot), rom.begin());
    rom[0x38] = 0xFB;
    rom[0x39] = 0xC9;
    return rom;
}

}  // namespace bench
