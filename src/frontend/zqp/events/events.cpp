#include "frontend/zqp/events/events.hpp"

namespace frontend::zqp::events {

std::uint16_t defined_hooks(const Script&) { return 0; }
void arm_event_hooks(const Script&, machines::Machine&) {}
Lines call_event_hook(Script&, std::string_view, const debugger::DebugView&, std::uint32_t) { return {}; }
Lines call_value_hook(Script&, std::string_view, std::int64_t, const debugger::DebugView&, std::uint32_t) {
    return {};
}
Lines call_pair_hook(Script&, std::string_view, std::int64_t, std::int64_t, const debugger::DebugView&,
                     std::uint32_t, std::optional<std::uint16_t>) {
    return {};
}
Lines call_mem_write_hook(Script&, std::int64_t, std::int64_t, std::int64_t, const debugger::DebugView&,
                          std::uint32_t, std::uint16_t) {
    return {};
}
Lines call_recorded_hook(Script&, const machines::HookEvent&, const debugger::DebugView&, std::uint32_t) {
    return {};
}
void flush_script_log(Script&) {}
void apply_script_requests(std::span<const std::string>, CommandContext&) {}
void apply_script_breakpoints(Script&, machines::Machine&) {}
void settle(std::span<const std::string>, CommandContext&, const PauseReport&) {}
void call_action_function(std::string_view, CommandContext&, const PauseReport&) {}
void call_frame_hook(CommandContext&, const PauseReport&) {}
void call_breakpoint_hook(std::uint16_t, std::uint16_t, std::optional<debugger::script::Annotation>, CommandContext&,
                          const PauseReport&) {}
bool dispatch_events(CommandContext&, const PauseReport&) { return false; }
void check_idle(IdleState&, CommandContext&, const PauseReport&) {}

}  // namespace frontend::zqp::events
