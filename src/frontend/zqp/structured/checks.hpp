#pragma once
// The checks a structured request's command passes before it runs: the
// commands only the Next has, and each command's argument words. They only
// read; the first failure is the message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "frontend/session/debug_session.hpp"
#include "frontend/zqp/words.hpp"
#include "machines/machine.hpp"

namespace frontend::zqp::structured {

// Absent: the default; "invalid count"; "count exceeds <maximum>".
std::variant<std::uint32_t, std::string> read_count(const std::string* word, std::uint32_t fallback,
                                                    std::uint32_t maximum);

// A number (its value wins over a symbol spelled the same) or a resolved
// symbol, below 0x10000; else none.
std::optional<std::uint16_t> read_address(const std::string* word, const machines::Machine& machine);

// An optional sign and decimal digits within the signed 8-bit range.
bool is_signed_byte(std::string_view word);

// Comma-separated capture layer names, each exactly one of the known ones.
bool check_capture_layers(std::string_view word);

// Why the command in `words` (the first word as typed) may not run, or none.
std::optional<std::string> check_command(const Words& words, const machines::Machine& machine,
                                         const session::DebugSession& session);

// For the text language: "<command> not supported by <machine>" when the
// command is one check_command refuses for the machine, or a view whose text
// only the Next gives; else none.
std::optional<std::string> unsupported_text_command(const Words& words, const machines::Machine& machine);

}  // namespace frontend::zqp::structured
