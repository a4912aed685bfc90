#pragma once
// Multiface state: its memory paged over 0x0000-0x3FFF and the NMI it serves.

#include <cstdint>

namespace next {

struct Multiface {
    bool mf_enable = false;  // multiface ROM and RAM paged in
    bool nmi_active = false;
    bool invisible = false;
    bool port_io_dly = false;
    bool ed_seen = false;
    std::uint8_t mode = 0;  // NextREG 0x0A bits 7-6: which ports enable and disable it  // the last opcode fetch was a lone ED (RETN tracking)
};

}  // namespace next
