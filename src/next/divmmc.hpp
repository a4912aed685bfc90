#pragma once
// DivMMC paging state. The memory the CPU sees lies in the physical array;
// the ROM and RAM buffers here travel only with the saved and debug state.

#include <cstdint>
#include <vector>

namespace next {

struct DivMmc {
    bool conmem = false;
    bool mapram = false;
    std::uint8_t ram_bank = 0;  // 0-15
    bool automap = false;
    bool automap_hold_on = false;   // map at the next opcode fetch
    bool automap_hold_off = false;  // unmap at the next opcode fetch
    bool nmi_active = false;
    bool ed_seen = false;  // the last opcode fetch was a lone ED (RETN tracking)
    std::vector<std::uint8_t> rom = std::vector<std::uint8_t>(0x2000, 0xFF);
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x20000, 0);

    bool mapped() const { return conmem || automap; }
    // Port 0xE3; `mapram` once set stays until NextREG 0x09 or a reset clears it.
    void write_control(std::uint8_t v);
    void end_automap() {
        automap = false;
        automap_hold_on = false;
        automap_hold_off = false;
        nmi_active = false;
    }
};

}  // namespace next
