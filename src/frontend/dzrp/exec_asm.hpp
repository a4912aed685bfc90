#pragma once
// Running a snippet of code for the debugger at 0x8000, called from a stub
// and returning to it, with the registers, interrupt flags, halted flag and
// the memory it borrows restored afterwards.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "machines/machine.hpp"

namespace frontend::dzrp {

inline constexpr std::size_t kExecAsmMaxCode = 1024;
// The host time a snippet may take: emulation and the debug servers wait
// for it meanwhile.
inline constexpr std::chrono::milliseconds kExecAsmTimeLimit{250};

// The nine-byte EXEC_ASM reply: 0 returned, 1 code too long, 2 machine not
// paused, 3 abandoned at `limit` instructions, after `time_limit` or once
// `stop` is found set, 4 no RAM for the snippet; then AF, BC, DE and HL as
// the snippet left them (zeros on a refusal).
std::vector<std::uint8_t> exec_asm(machines::Machine& machine, bool paused, std::span<const std::uint8_t> code,
                                   std::uint64_t limit, const std::atomic<bool>* stop = nullptr,
                                   std::chrono::milliseconds time_limit = kExecAsmTimeLimit);

}  // namespace frontend::dzrp
