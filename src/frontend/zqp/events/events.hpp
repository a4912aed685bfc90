#pragma once
// Script events: which machine events the loaded script wants recorded, the
// calls of its hooks with their arguments, and carrying out what a hook
// returned and queued. Everything runs on the emulation thread, between runs
// of the machine.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "debugger/debug_view.hpp"
#include "debugger/script/script.hpp"
#include "frontend/zqp/dispatch.hpp"
#include "machines/machine.hpp"
#include "machines/services.hpp"

namespace frontend::zqp::events {

using Script = debugger::script::Script;
using Lines = std::vector<std::string>;

// Bits of the hook mask, one per group of hooks the script defines.
inline constexpr std::uint16_t kNextregHooks = 0x0001;
inline constexpr std::uint16_t kIoWriteHooks = 0x0002;
inline constexpr std::uint16_t kMemWriteHooks = 0x0004;
inline constexpr std::uint16_t kSdCommandHooks = 0x0008;
inline constexpr std::uint16_t kIoReadHooks = 0x0010;
inline constexpr std::uint16_t kDmaHooks = 0x0020;
inline constexpr std::uint16_t kInterruptHooks = 0x0040;
inline constexpr std::uint16_t kPagingHooks = 0x0080;
inline constexpr std::uint16_t kRstHooks = 0x0100;
inline constexpr std::uint16_t kDivmmcHooks = 0x0200;

// The hook mask of the loaded script; 0 when none is loaded.
std::uint16_t defined_hooks(const Script& script);

// Machine::set_event_hooks with the hook mask, the script's memory range and
// its port selection.
void arm_event_hooks(const Script& script, machines::Machine& machine);

// Hook calls: nothing and no lines when the script lacks the function;
// otherwise the lines it returned, or its one error line.
Lines call_event_hook(Script& script, std::string_view function, const debugger::DebugView& view,
                      std::uint32_t frame);
// One integer argument, no display line: on_frame, on_sd_command, on_menu_idle.
Lines call_value_hook(Script& script, std::string_view hook, std::int64_t value, const debugger::DebugView& view,
                      std::uint32_t frame);
// Two integer arguments: on_nextreg, on_io_write, on_io_read (with the event's
// line) and on_breakpoint (without).
Lines call_pair_hook(Script& script, std::string_view hook, std::int64_t first, std::int64_t second,
                     const debugger::DebugView& view, std::uint32_t frame, std::optional<std::uint16_t> line);
Lines call_mem_write_hook(Script& script, std::int64_t address, std::int64_t value, std::int64_t pc,
                          const debugger::DebugView& view, std::uint32_t frame, std::uint16_t line);
// The hook of one recorded event, with its arguments and display line.
Lines call_recorded_hook(Script& script, const machines::HookEvent& event, const debugger::DebugView& view,
                         std::uint32_t frame);

// Writes the lines the script collected in its log to the process log as
// "[script] …" and empties them.
void flush_script_log(Script& script);

// Runs the returned lines as ZQP commands of the controller "zqp" (a reply
// put off into `context.later` is logged when it comes), then
// applies the script's queued breakpoint, mouse, serial-fault and page
// requests, and hands the machine the current hook mask and watches.
void apply_script_requests(std::span<const std::string> lines, CommandContext& context);

// Ends the runs of repeated hook errors and command lines, logging the
// count of each that is not logged yet: a pause, a step or the run's end
// ends them.
void end_folded_runs(Script& script);

// What a settle step does when it paused the machine: the frame loop reports
// a pause stop; the headless run passes none.
using PauseReport = std::function<void()>;

// After a hook call: flush the log, apply the lines and queued requests, and
// report a pause they caused. Without a script in the context, nothing.
void settle(std::span<const std::string> lines, CommandContext& context, const PauseReport& report_pause);

// A breakpoint action naming a script function: the call, the log flushed,
// and the rest of the settle step only when lines came back.
void call_action_function(std::string_view function, CommandContext& context, const PauseReport& report_pause);

// on_frame with the current frame number, then settle, defined or not.
void call_frame_hook(CommandContext& context, const PauseReport& report_pause);

// After a hit that counts: the annotation stored for the script,
// on_breakpoint(id, pc), then settle.
void call_breakpoint_hook(std::uint16_t id, std::uint16_t pc, std::optional<debugger::script::Annotation> annotation,
                          CommandContext& context, const PauseReport& report_pause);

// Takes the machine's recorded events and calls the hook of each, settling
// after each; false when there were none.
bool dispatch_events(CommandContext& context, const PauseReport& report_pause);

// The program counter sampled after each pass (each frame when headless).
struct IdleState {
    std::uint16_t last_pc = 0;
    std::uint32_t repeats = 0;
    bool fired = false;
};
inline constexpr std::uint32_t kIdleRepeats = 50;

// on_menu_idle once the sampled PC has repeated 50 times, then settle.
void check_idle(IdleState& idle, CommandContext& context, const PauseReport& report_pause);

}  // namespace frontend::zqp::events
