/*
 * Answers `serial`: without words it reports the faults armed on the machine's UART receiver, with
 * words it arms one. read_fault turns the words into a SerialFault or a usage text; the fault is
 * then packed into one 64-bit word for Machine::inject_serial_fault and named in the reply. What
 * is armed is read back from the machine through serial_fault_status, whose empty result means
 * that there is no UART.
 */
#include "frontend/zqp/serial_command.hpp"

#include <optional>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "frontend/zqp/readers.hpp"

namespace frontend::zqp {
namespace {

using Kind = SerialFault::Kind;

constexpr std::string_view kNoUart = "serial: this machine has no UART";

// The fault the words ask for, or the usage reply.
std::variant<SerialFault, std::string> read_fault(std::span<const std::string> words) {
    const std::string_view word = words[0];
    const std::optional<std::string_view> second =
        words.size() > 1 ? std::optional<std::string_view>(words[1]) : std::nullopt;
    if (word == "drop") {
        // A missing or unreadable count falls back to 1, so a bare `drop` arms Drop(1). `stall`
        // and `delay` have no default and answer with their usage instead.
        const std::optional<std::uint32_t> count = second ? parse_count(*second) : std::nullopt;
        return SerialFault{Kind::Drop, count.value_or(1)};
    }
    if (word == "stall" || word == "delay") {
        const std::optional<std::uint32_t> ms = second ? parse_count(*second) : std::nullopt;
        if (!ms) return fmt::format("usage: serial {} <ms>", word);
        return SerialFault{word == "stall" ? Kind::StallMs : Kind::DelayMs, *ms};
    }
    if (word == "framing-error") return SerialFault{Kind::FramingError, 0};
    if (word == "break") {
        // An empty optional compares unequal to any text, so a bare `break` falls through to the
        // usage line.
        if (second == "on") return SerialFault{Kind::Break, 1};
        if (second == "off") return SerialFault{Kind::Break, 0};
        return std::string("usage: serial break on|off");
    }
    if (word == "clear") return SerialFault{Kind::Clear, 0};
    return std::string("usage: serial [drop [n] | stall <ms> | delay <ms> | framing-error | break on|off | clear]");
}

}  // namespace

std::string serial_command(std::span<const std::string> words, machines::Machine& machine) {
    if (words.empty()) {
        const auto status = machine.serial_fault_status();
        if (!status) return std::string(kNoUart);
        if (status->drop_count == 0 && status->stall_cycles == 0 && status->delay_cycles == 0) {
            return "serial: nothing armed";
        }
        return fmt::format("serial drop={} stall={} delay={} (stall/delay in Fsys cycles)", status->drop_count,
                           status->stall_cycles, status->delay_cycles);
    }
    // The words are read before the UART is looked for, so a malformed line gets its usage reply
    // even on a machine without one.
    auto fault = read_fault(words);
    if (auto* usage = std::get_if<std::string>(&fault)) return std::move(*usage);
    if (!machine.serial_fault_status()) return std::string(kNoUart);
    const SerialFault& armed = std::get<SerialFault>(fault);
    machine.inject_serial_fault(serial_fault_word(armed));
    return "serial " + serial_fault_text(armed) + " armed";
}

std::uint64_t serial_fault_word(const SerialFault& fault) {
    const auto kind = static_cast<std::uint64_t>(fault.kind);
    // Break keeps its flag in bit 8 and leaves the upper half zero. The other kinds carry their
    // value in the upper half: Drop(3) is the kind plus 3 << 32.
    if (fault.kind == Kind::Break) return kind | (fault.value != 0 ? 0x100u : 0u);
    return kind | (std::uint64_t{fault.value} << 32);
}

std::string serial_fault_text(const SerialFault& fault) {
    switch (fault.kind) {
    case Kind::Drop: return fmt::format("Drop({})", fault.value);
    case Kind::StallMs: return fmt::format("StallMs({})", fault.value);
    case Kind::DelayMs: return fmt::format("DelayMs({})", fault.value);
    case Kind::FramingError: return "FramingError";
    case Kind::Break: return fault.value != 0 ? "Break(true)" : "Break(false)";
    case Kind::Clear: break;
    }
    return "Clear";
}

std::string run_serial_command(const Words& words, CommandContext& context) {
    // Drops the command word, so `words` must hold at least that one.
    return serial_command(std::span(words).subspan(1), context.machine);
}

}  // namespace frontend::zqp
