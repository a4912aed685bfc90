#pragma once
// Where a step over the instruction at pc stops.

#include <cstdint>
#include <optional>

#include "machines/machine.hpp"

namespace frontend::session {

// The address after the instruction at `pc` when it is a call, a restart, a
// DJNZ or a repeating block instruction (the Next's included); none when the
// instruction is stepped normally.
std::optional<std::uint16_t> step_over_target(machines::Machine& machine, std::uint16_t pc);

}  // namespace frontend::session
