#pragma once
// The status object: the machine and debugger state as one JSON object, the
// reply to `status` and part of every structured reply.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "debugger/sld.hpp"
#include "frontend/session/debug_session.hpp"
#include "frontend/zqp/dispatch.hpp"
#include "machines/machine.hpp"

namespace frontend::zqp {

// The protocol version the status object reports.
inline constexpr int kStructuredProtocol = 2;

// {"column", "file", "line"}, or null.
nlohmann::json source_json(const std::optional<debugger::SourcePosition>& position);

// Where an address lies in the machine's SLD index: by its mapped page when
// the machine reports one, else by address alone; null without an index.
nlohmann::json address_source_json(const machines::Machine& machine, std::uint16_t address);

// The sixteen register values, "iff" holding IFF1 in bit 0 and IFF2 in bit 1.
nlohmann::json registers_json(const machines::RegisterSnapshot& registers);

nlohmann::json status_object(const machines::Machine& machine, const session::DebugSession& session);

// The dispatcher's entry.
std::string status_command(const Words& words, CommandContext& context);

}  // namespace frontend::zqp
