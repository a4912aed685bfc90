#pragma once
// Layer 2 state that maps its banks into the CPU's address space (port 0x123B).

#include <cstdint>

namespace next {

struct Layer2Paging {
    bool map_wr_en = false;
    bool map_rd_en = false;
    bool map_shadow = false;         // use NextREG 0x13 instead of 0x12
    std::uint8_t segment = 0;        // 0-2: one 16 KB bank at 0x0000; 3: three banks over 0-48 KB
    std::uint8_t paging_offset = 0;  // 0-7
};

}  // namespace next
