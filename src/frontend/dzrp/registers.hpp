#pragma once
// The CPU registers by DZRP register number, and the GET_REGISTERS layout.

#include <cstdint>
#include <vector>

#include "machines/machine.hpp"

namespace frontend::dzrp {

// PC … HL' (twelve little-endian words), R, I, IM, 0, then the count of slot
// banks and the banks: eight, from NextREGs 0x50 to 0x57, on the Next.
std::vector<std::uint8_t> register_reply(const machines::Machine& machine);

// Sets a register by DZRP number: 0-11 the pairs, 12 IR, 13 IM, 14-33 single
// bytes of a pair, 34 R, 35 I. Other numbers set nothing (a warning).
void set_register(machines::Machine& machine, std::uint8_t number, std::uint16_t value);

}  // namespace frontend::dzrp
