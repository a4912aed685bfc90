/*
 * Builds the text and JSON pieces that command replies share. Text helpers format bytes and call
 * stack frames, JSON helpers turn session records into objects with null standing for an absent
 * record, and json_text writes the finished value. with_error_prefix works on a finished text
 * reply and recognises failures by their wording, so rewording a failure message elsewhere means
 * updating the list here as well.
 */
#include "frontend/zqp/replies.hpp"

#include <algorithm>
#include <array>
#include <string_view>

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
    // Reached just for a value outside the enumerators, which reads as pending.
    return "pending";
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

// The openings of the language's failure replies that carry no "error".
constexpr auto kFailureOpenings = std::to_array<std::string_view>({
    "usage: ", "unknown command ", "unknown machine ", "unknown key ", "unknown register ", "unknown audio source",
    "sym: unknown symbol", "bp add pc: ", "bp add mem moved: ", "wp add mem: ", "wp add reg: ", "wp del: ",
    "bad condition: ", "map add: ", "map del: ", "no such field: ", "no earlier state in history",
    "call stack empty", "state interrogation not supported", "nextreg read not supported", "SD mounting not supported",
    "SD slot must be ", "audio source not supported", "audio frames must be ", "audio capture already active",
    "pause execution before changing ", "pctrace is only available ", "picture too large: "});

// The index message has a variable middle, so its first line is tested at both ends and later
// lines are ignored. The others are matched by their opening alone, case included.
bool is_failure(std::string_view reply) {
    if (reply.starts_with("index ") && reply.substr(0, reply.find('\n')).ends_with(" out of range")) return true;
    return std::any_of(kFailureOpenings.begin(), kFailureOpenings.end(),
                       [reply](std::string_view opening) { return reply.starts_with(opening); });
}

}  // namespace

std::string with_error_prefix(std::string reply) {
    // None of the openings starts with `error: `, so a reply that already has the prefix is not
    // given a second one.
    if (is_failure(reply)) reply.insert(0, "error: ");
    return reply;
}

std::vector<std::string> hex_byte_texts(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> texts;
    texts.reserve(bytes.size());
    for (const std::uint8_t byte : bytes) texts.push_back(fmt::format("{:02X}", byte));
    return texts;
}

std::string backtrace_line(std::size_t number, const machines::CallStackEntry& frame, const debugger::SldIndex* sld) {
    std::string line = fmt::format("#{} {:04X}", number, frame.address);
    if (frame.interrupt) line += "  <interrupt>";
    // The index is optional, and an address it does not know just leaves the location out.
    if (sld != nullptr) {
        if (const auto position = sld->lookup_address(frame.address)) line += "  at=" + position->to_string();
    }
    line += '\n';
    return line;
}

std::string backtrace_text(std::span<const machines::CallStackEntry> frames, std::size_t first_number,
                           const debugger::SldIndex* sld) {
    std::string text;
    // Numbers run on from the caller's first: with 3 and two frames the lines are #3 and #4.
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
    // Indent -1 keeps the text on one line, false leaves UTF-8 unescaped, and replace avoids the
    // exception the default handler throws on invalid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace frontend::zqp
