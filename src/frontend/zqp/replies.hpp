#pragma once
// Reply fragments shared by several ZQP commands and the JSON layer. JSON
// objects keep their keys in ascending order and are written compactly.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "debugger/sld.hpp"
#include "frontend/session/debug_session.hpp"
#include "machines/machine.hpp"

namespace frontend::zqp {

// Two upper-case hexadecimal digits per byte.
std::vector<std::string> hex_byte_texts(std::span<const std::uint8_t> bytes);

// "#<number> <address>", then "  <interrupt>" for a frame entered by an
// interrupt and "  at=<file>:<line>" when the index knows the address, then a
// line feed.
std::string backtrace_line(std::size_t number, const machines::CallStackEntry& frame, const debugger::SldIndex* sld);

// The lines of the frames, the first numbered `first_number`.
std::string backtrace_text(std::span<const machines::CallStackEntry> frames, std::size_t first_number,
                           const debugger::SldIndex* sld);

// Null without a bounded run, else its record.
nlohmann::json bounded_run_json(const session::DebugSession& session);

// Null before the first machine switch request, else the last request's record.
nlohmann::json machine_switch_json(const session::DebugSession& session);

// Null, or [first, last].
nlohmann::json column_span_json(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& columns);

// A failure reply that says no "error" of its own ("usage: …", "unknown
// register 'qq'", "wp del: #77 is not a watchpoint …") with the "error: "
// every failure starts with; any other reply as it is.
std::string with_error_prefix(std::string reply);

// Compact text; bytes that are not UTF-8 become U+FFFD.
std::string json_text(const nlohmann::json& value);

}  // namespace frontend::zqp
