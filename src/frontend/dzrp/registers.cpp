/*
 * Translates between DZRP register numbers and the machine's own register indices, in both
 * directions. `register_reply` packs one snapshot and the current memory banks into a byte block
 * whose length depends on the machine. `set_register` maps a number to one or two machine
 * registers; for a single byte it reads the pair through `pair_value`, replaces one half and
 * writes the pair back.
 */
#include "frontend/dzrp/registers.hpp"

#include "common/little_endian.hpp"
#include "common/log.hpp"

namespace frontend::dzrp {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::dzrp");
    return instance;
}

// Machine::set_register indices.
constexpr std::uint8_t kIndexI = 12;
constexpr std::uint8_t kIndexR = 13;
constexpr std::uint8_t kIndexIm = 14;

// NextREG of slot 0; slot n is read from 0x50 + n, so slot 7 is 0x57.
constexpr std::uint8_t kFirstSlotRegister = 0x50;

// The slots of DeZog's memory models: the Next's eight of 8 KB, the 128K
// family's four of 16 KB, the 16K's and 48K's ROM at 0x0000 and RAM from
// 0x4000.
std::uint8_t slot_count(machines::MachineKind kind) {
    switch (kind) {
        case machines::MachineKind::SpectrumNext: return 8;
        case machines::MachineKind::Spectrum16K:
        case machines::MachineKind::Spectrum48K: return 2;
        case machines::MachineKind::Spectrum128K:
        case machines::MachineKind::SpectrumPlus2A:
        case machines::MachineKind::SpectrumPlus3: break;
    }
    return 4;
}

// Takes the machine's pair index from 2 to 11; the default case stands for 11, as the caller
// computes no other value.
std::uint16_t pair_value(const debugger::RegisterSnapshot& r, std::uint8_t index) {
    switch (index) {
        case 2: return r.af;
        case 3: return r.bc;
        case 4: return r.de;
        case 5: return r.hl;
        case 6: return r.ix;
        case 7: return r.iy;
        case 8: return r.af2;
        case 9: return r.bc2;
        case 10: return r.de2;
        default: return r.hl2;
    }
}

}  // namespace

std::vector<std::uint8_t> register_reply(const machines::Machine& machine) {
    const debugger::RegisterSnapshot r = machine.registers();
    const bool next = machine.kind() == machines::MachineKind::SpectrumNext;
    const std::uint8_t slots = slot_count(machine.kind());
    const std::uint16_t pairs[] = {r.pc, r.sp, r.af, r.bc, r.de, r.hl, r.ix, r.iy, r.af2, r.bc2, r.de2, r.hl2};
    // Twelve words take 24 bytes and five single bytes follow, so the banks start at 29. The reply
    // is 37 bytes on the Next, 33 with four slots and 31 with two.
    std::vector<std::uint8_t> reply(29 + slots);
    for (std::size_t i = 0; i < std::size(pairs); ++i) common::write_u16le(reply, 2 * i, pairs[i]);
    reply[24] = r.r;
    reply[25] = r.i;
    reply[26] = r.im;
    reply[27] = 0;
    reply[28] = slots;
    const debugger::DebugView& view = machine.debug_view();
    for (std::uint8_t slot = 0; slot < slots; ++slot) {
        // Outside the Next a slot is looked up by its start address: slot 1 is 0x4000, slot 3 is
        // 0xC000. An address with no bank is sent as 0.
        reply[29 + slot] = next ? view.nextreg(static_cast<std::uint8_t>(kFirstSlotRegister + slot))
                                : machine.bank_at(static_cast<std::uint16_t>(slot * 0x4000)).value_or(0);
    }
    return reply;
}

void set_register(machines::Machine& machine, std::uint8_t number, std::uint16_t value) {
    // Numbers 0 to 11 equal the machine's indices, so they pass straight through.
    if (number <= 11) {
        machine.set_register(number, value);
        // Moving execution elsewhere ends a HALT: the next step runs there.
        if (number == 0) machine.set_halted(false);
    } else if (number == 12) {
        machine.set_register(kIndexI, value >> 8);
        machine.set_register(kIndexR, value & 0xFF);
    } else if (number == 13) {
        machine.set_register(kIndexIm, value);
    } else if (number <= 33) {
        // 14 F, 15 A, 16 C, 17 B, … 32 L', 33 H': the low or high byte of a pair.
        const auto index = static_cast<std::uint8_t>(2 + (number - 14) / 2);
        // Odd offsets are high bytes. Number 17 has offset 3, giving index 2 + 3 / 2 = 3 (BC) and
        // the high half, B.
        const bool high = (number - 14) % 2 == 1;
        // The current pair is needed to keep the other half: with BC at 0x1234, setting B to 0x56
        // writes 0x5634.
        const std::uint16_t pair = pair_value(machine.registers(), index);
        const std::uint16_t byte = value & 0xFF;
        machine.set_register(index, high ? static_cast<std::uint16_t>((pair & 0x00FF) | byte << 8)
                                         : static_cast<std::uint16_t>((pair & 0xFF00) | byte));
    } else if (number == 34) {
        machine.set_register(kIndexR, value);
    } else if (number == 35) {
        machine.set_register(kIndexI, value);
    } else {
        logger()->warn("dzrp: SET_REGISTER index {} is not assigned", number);
    }
}

}  // namespace frontend::dzrp
