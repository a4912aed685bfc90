// DivMMC automatic mapping: the entry points that page DivMMC memory in when
// the CPU fetches from them with the 48K BASIC ROM showing.

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

// Decides for each address passed in whether DivMMC memory is mapped at once, mapped from the next
// call on, or unmapped at the next call. `divmmc_automap` first applies what the previous call
// left in the hold flags, then tests the address against the entry points enabled in registers
// 0xB8 to 0xBB, so calls must follow the order of the fetches. The address test spares most
// fetches the ROM check, and an entry point that depends on the ROM must be listed in it or it
// would not trap.
bool is_trap_candidate(std::uint16_t a) {
    return a < 0x0040 || (a >= 0x3D00 && a <= 0x3DFF) || a == 0x04C6 || a == 0x04D7 || a == 0x0562 ||
           a == 0x056A;
}

// Whether the 48K BASIC ROM is what a fetch at `a` sees.
bool rom3_present(const SpectrumNext& m, std::uint16_t a) {
    if (m.memory.mmu.slots[a >> 13] != 0xFF || m.multiface.mf_enable || m.layer2.map_rd_en ||
        m.nextregs.nr_03_config_mode) {
        return false;
    }
    const std::uint8_t alt = m.nextregs[0x8C];
    const bool bit5 = (alt & 0x20) != 0;
    const bool bit4 = (alt & 0x10) != 0;
    // Either lock bit overrides the ROM bits of the paging ports.
    const bool locked = (alt & 0x30) != 0;
    const bool rom_7ffd = m.paging.port_7ffd_rom_bit != 0;
    const std::uint8_t type = m.nextregs.nr_03_machine_type;
    if ((alt & 0xC0) == 0x80) {
        if (type <= 1) return bit5 || !bit4;
        return locked ? bit5 : rom_7ffd;
    }
    if (type <= 1) return true;
    if (type == 2 || type == 4) return locked ? bit5 : rom_7ffd;
    // With four ROMs to choose from, ROM 3 needs both select bits, from the locks or from the
    // ports.
    return locked ? (bit5 && bit4) : (m.paging.port_1ffd_rom_bit != 0 && rom_7ffd);
}

}  // namespace

void SpectrumNext::divmmc_automap(std::uint16_t a) {
    next::DivMmc& d = divmmc;
    const bool candidate = is_trap_candidate(a);
    const bool rom3 = candidate && rom3_present(*this, a);
    const bool always_valid = candidate && !multiface.mf_enable;

    if (d.automap_hold_on) {
        d.automap = true;
        d.automap_hold_on = false;
    }
    // Tested after the hold-on, so if both are pending the unmapping wins.
    if (d.automap_hold_off) {
        d.automap = false;
        d.automap_hold_off = false;
    } else if (d.automap) {
        d.nmi_active = false;
    }
    if (bootrom_active) return;

    const std::uint8_t entry = nextregs[0xBB];
    // The mask passes 0x00, 0x08 and so on to 0x38, and `k` numbers them 0 to 7. Register 0xB8
    // enables an entry, 0xB9 frees it from the ROM check, and 0xBA maps at once instead of at the
    // next call.
    if ((a & 0xFFC7) == 0) {
        const unsigned k = a >> 3;
        if (nextregs.bit(0xB8, k) && (nextregs.bit(0xB9, k) ? always_valid : rom3)) {
            if (nextregs.bit(0xBA, k)) {
                d.automap = true;
            } else {
                d.automap_hold_on = true;
            }
        }
    }
    if ((entry & 0x80) && rom3 && a >= 0x3D00 && a <= 0x3DFF) {
        d.automap = true;
    } else if (rom3 && ((a == 0x04C6 && (entry & 0x04)) || (a == 0x0562 && (entry & 0x08)) ||
                        (a == 0x04D7 && (entry & 0x10)) || (a == 0x056A && (entry & 0x20)))) {
        d.automap_hold_on = true;
    } else if (a == 0x0066 && d.nmi_active) {
        if (entry & 0x02) {
            d.automap = true;
        } else if (entry & 0x01) {
            d.automap_hold_on = true;
        }
        return;
    }
    // Fetches from 0x1FF8 to 0x1FFF still see the mapping, which is dropped at the next call.
    if ((a & 0xFFF8) == 0x1FF8 && (entry & 0x40)) d.automap_hold_off = true;
}

}  // namespace machines::spectrum_next
