#include "frontend/zqp/replies.hpp"

#include <fmt/format.h>

namespace frontend::zqp {
namespace {

std::string_view switch_state_name(session::SwitchState state) {
    switch (state) {
        case session::SwitchState::Pending: return "pending";
        case session::SwitchState::Done: return "completed";
        case session::SwitchState::Failed: return "failed";
        case session::SwitchState::Cancelled: return "cancelled";
    }
    return "pending";
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

}  // namespace

std::vector<std::string> hex_byte_texts(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> texts;
    texts.reserve(bytes.size());
    for (const std::uint8_t byte : bytes) texts.push_back(fmt::format("{:02X}", byte));
    return texts;
}

std::string backtrace_line(std::size_t number, const machines::CallStackEntry& frame, const debugger::SldIndex* sld) {
    std::string line = fmt::format("#{} {:04X}", number, frame.address);
    if (frame.interrupt) line += "  <interrupt>";
    if (sld != nullptr) {
        if (const auto position = sld->lookup_address(frame.address)) line += "  at=" + position->to_string();
    }
    line += '\n';
    return line;
}

std::string backtrace_text(std::span<const machines::CallStackEntry> frames, std::size_t first_number,
                           const debugger::SldIndex* sld) {
    std::string text;
    for (std::size_t i = 0; i < frames.size(); ++i) text += backtrace_line(first_number + i, frames[i], sld);
    return text;
}

nlohmann::json bounded_run_json(const session::DebugSession& session) {
    if (!session.bounded_run) return nullptr;
    const session::BoundedRun& run = *session.bounded_run;
    return {{"active", run.active},       {"end_frame", run.last_frame},
            {"executed", run.done},       {"reason", optional_text(run.end_reason)},
            {"requested", run.limit},     {"start_frame", run.start_frame}};
}

nlohmann::json machine_switch_json(const session::DebugSession& session) {
    const session::MachineSwitch& record = session.machine_switch;
    if (!record.target) return nullptr;
    return {{"error", optional_text(record.message)},
            {"id", record.sequence},
            {"requested", *record.target},
            {"state", switch_state_name(record.state)}};
}

nlohmann::json column_span_json(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& columns) {
    if (!columns) return nullptr;
    return nlohmann::json::array({columns->first, columns->second});
}

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace frontend::zqp
