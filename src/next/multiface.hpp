#pragma once
// Multiface state: its memory paged over 0x0000-0x3FFF and the NMI it serves.

namespace next {

struct Multiface {
    bool mf_enable = false;  // multiface ROM and RAM paged in
    bool nmi_active = false;
    bool invisible = false;
    bool port_io_dly = false;
    bool ed_seen = false;  // the last opcode fetch was a lone ED (RETN tracking)
};

}  // namespace next
