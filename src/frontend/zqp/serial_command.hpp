#pragma once
// The `serial` command: reports or arms faults on the receiver of the Next's
// ESP UART.

#include <cstdint>
#include <span>
#include <string>

#include "debugger/script/script.hpp"
#include "frontend/zqp/dispatch.hpp"
#include "machines/machine.hpp"

namespace frontend::zqp {

using debugger::script::SerialFault;

// The reply to `serial` with the words after it.
std::string serial_command(std::span<const std::string> words, machines::Machine& machine);

// The fault as Machine::inject_serial_fault takes it: the kind in bits 0-7,
// the Break flag in bit 8, the count or milliseconds in bits 32-63.
std::uint64_t serial_fault_word(const SerialFault& fault);

// "Drop(3)", "StallMs(100)", "FramingError", "Break(true)", "Clear".
std::string serial_fault_text(const SerialFault& fault);

// The dispatcher's entry: the command word and its arguments.
std::string run_serial_command(const Words& words, CommandContext& context);

}  // namespace frontend::zqp
