/*
 * Connects a loaded script to the running machine. Recorded machine events, frames, breakpoints
 * and an idle program counter are turned into calls of script hooks, and the lines a hook returns
 * go through settle, which logs errors or runs the lines as commands. After that the requests the
 * script queued in its shared state are applied and the machine is told afresh which events to
 * record. The order matters: the script's log is written before its commands run, and the pause
 * state is sampled before them, so that a pause they cause can be told from an earlier one.
 */
#include "frontend/zqp/events/events.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/log.hpp"
#include "debugger/dzrp/commands.hpp"
#include "debugger/zqp/server.hpp"
#include "frontend/zqp/control.hpp"
#include "frontend/zqp/script_command.hpp"
#include "frontend/zqp/serial_command.hpp"

namespace frontend::zqp::events {
namespace {

using debugger::DebugView;
using debugger::script::HookField;
using debugger::dzrp::escape_text;

// The logger is fetched at the first call and kept, so nothing is asked of the logging library
// during static initialisation.
const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::zqp::events");
    return instance;
}

// The controller the lines a hook returns speak for.
constexpr std::string_view kScriptController = "zqp";

// The mask bit of each event hook, in the order of kEventHooks; two hooks
// share a bit where the mask groups them.
constexpr std::array<std::uint16_t, debugger::script::kEventHooks.size()> kHookBits{
    kNextregHooks, kIoWriteHooks,   kMemWriteHooks,  kSdCommandHooks, kIoReadHooks, kDmaHooks,
    kDmaHooks,     kInterruptHooks, kInterruptHooks, kPagingHooks,    kRstHooks,    kDivmmcHooks,
};

// Translates the script's port selection into the machine's own type. The port list is passed on
// for the Ports mode alone; a script that set nothing yields a default-constructed watch.
machines::IoWatch machine_io_watch(const debugger::script::IoWatch& watch) {
    using Mode = debugger::script::IoWatch::Mode;
    switch (watch.mode) {
    case Mode::EveryPort: return {machines::IoWatch::Mode::Every, {}};
    case Mode::Ports: return {machines::IoWatch::Mode::List, watch.ports};
    case Mode::NotSet: break;
    }
    return {};
}

// The sum is formed in 64 bits and then clamped, so it stops at the limit instead of wrapping:
// 2147483647 plus 1 stays 2147483647.
std::int32_t saturating_add(std::int32_t sum, std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{sum} + value,
                                                               std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

void run_returned_lines(std::span<const std::string> lines, CommandContext& context) {
    for (const std::string& line : lines) {
        // The returned text is dropped, because the finishing function does the logging whether
        // the reply comes now or on a later pass. It holds its own copy of `line`, as the span of
        // lines may no longer exist when a late reply arrives.
        finish_reply(
            context, [&] { return control::execute(kScriptController, line, context); },
            [line](std::string reply, CommandContext& replied) {
                // Neither an empty reply nor the close marker is text worth logging; both are
                // passed through untouched.
                if (reply.empty() || reply == debugger::zqp::close_marker) return reply;
                const std::string text = fmt::format("script> {} -> {}", escape_text(line), escape_text(reply));
                // A late reply is finished with the context of its own pass, which may hold no
                // script. Without a script there is no command_log to fold repeats, so the text is
                // logged directly.
                if (replied.script == nullptr) {
                    logger()->info("{}", text);
                } else {
                    for (const std::string& folded : replied.script->command_log.add(text)) {
                        logger()->info("{}", folded);
                    }
                }
                return reply;
            });
    }
}

void apply_mouse_requests(Script& script, session::MousePending& pending) {
    // The queue is emptied as it is read, so a request is applied once. Movements add up while the
    // button state is replaced: with a pending dx of 5, requests of 3 and -2 leave 6, and the
    // buttons of the last request stand.
    for (const auto& request : std::exchange(script.shared().mouse_requests, {})) {
        pending.dx = saturating_add(pending.dx, request.dx);
        pending.dy = saturating_add(pending.dy, request.dy);
        pending.wheel = saturating_add(pending.wheel, request.wheel);
        pending.buttons = request.buttons;
    }
}

void apply_serial_faults(Script& script, machines::Machine& machine) {
    // Taking the whole queue first leaves it empty for the next hook; the faults are then injected
    // in the order they were requested.
    for (const auto& fault : std::exchange(script.shared().esp_fault_requests, {})) {
        machine.inject_serial_fault(serial_fault_word(fault));
    }
}

// True when any request was taken.
bool apply_page_requests(Script& script, const machines::Machine& machine, debugger::PageWindows& windows) {
    const auto requests = std::exchange(script.shared().page_requests, {});
    // Pages here are 8192 bytes: 131072 bytes of RAM give 16 pages, numbered 0 to 15, so a
    // declaration of page 16 is refused below and reported in hex as page 10.
    const std::uint32_t ram_pages = machine.debug_view().ram_size() / 8192;
    // A view that reports a RAM size of 0 gives no limit to check against. Without this flag the
    // page count of 0 would refuse every declaration.
    const bool sized = machine.debug_view().ram_size() != 0;
    for (const auto& request : requests) {
        if (const auto* withdrawal = std::get_if<debugger::script::PageWithdrawal>(&request)) {
            // A refused withdrawal or declaration is logged and the loop goes on, so one bad
            // request does not hold up those queued after it.
            if (!windows.withdraw(withdrawal->start)) {
                logger()->warn("script: unmap_page: nothing is declared starting at {:04X}", withdrawal->start);
            }
            continue;
        }
        const auto& declaration = std::get<debugger::script::PageDeclaration>(request);
        if (sized && declaration.page >= ram_pages) {
            logger()->warn("script: map_page: page {:02X} is past the end of this machine's RAM", declaration.page);
            continue;
        }
        if (auto declared = windows.declare(declaration.start, declaration.end, declaration.page); !declared) {
            logger()->warn("script: map_page: {}", declared.error().to_string());
        }
    }
    // Refused requests count as well: the result says that something was asked, not that a window
    // changed.
    return !requests.empty();
}

}  // namespace

std::uint16_t defined_hooks(const Script& script) {
    const std::uint32_t found = script.defined_functions(debugger::script::kEventHooks);
    std::uint16_t mask = 0;
    for (std::size_t i = 0; i < kHookBits.size(); ++i) {
        // Bit i of `found` stands for kEventHooks[i], so kHookBits must keep the same order. With
        // bits 0, 5 and 6 set (0x61), the first gives 0x0001 and the other two both give 0x0020,
        // making the mask 0x0021.
        if ((found >> i) & 1) mask |= kHookBits[i];
    }
    return mask;
}

void arm_event_hooks(const Script& script, machines::Machine& machine) {
    const debugger::script::ScriptShared& shared = script.shared();
    std::optional<std::pair<std::uint16_t, std::uint16_t>> range;
    // The range stays empty when the script set no memory watch, and the machine is handed that
    // absence rather than a range of zeros.
    if (shared.mem_watch) range.emplace(shared.mem_watch->low, shared.mem_watch->high);
    machine.set_event_hooks(defined_hooks(script), range, machine_io_watch(shared.io_watch));
}

Lines call_event_hook(Script& script, std::string_view function, const DebugView& view, std::uint32_t frame) {
    return script.call_function(function, {}, &view, frame, std::nullopt);
}

Lines call_value_hook(Script& script, std::string_view hook, std::int64_t value, const DebugView& view,
                      std::uint32_t frame) {
    const std::int64_t arguments[] = {value};
    return script.call_function(hook, arguments, &view, frame, std::nullopt);
}

Lines call_pair_hook(Script& script, std::string_view hook, std::int64_t first, std::int64_t second,
                     const DebugView& view, std::uint32_t frame, std::optional<std::uint16_t> line) {
    const std::int64_t arguments[] = {first, second};
    return script.call_function(hook, arguments, &view, frame, line);
}

Lines call_mem_write_hook(Script& script, std::int64_t address, std::int64_t value, std::int64_t pc,
                          const DebugView& view, std::uint32_t frame, std::uint16_t line) {
    const std::int64_t arguments[] = {address, value, pc};
    return script.call_function("on_mem_write", arguments, &view, frame, line);
}

Lines call_recorded_hook(Script& script, const machines::HookEvent& event, const DebugView& view,
                         std::uint32_t frame) {
    // The branch is picked at compile time from the event's type. The last one asserts the only
    // type left, so a new kind of event does not compile until it has a branch here. Events with
    // few values pass them as plain integers in a fixed order; the richer ones pass named fields,
    // whose names are what the script sees.
    return std::visit(
        [&](const auto& e) -> Lines {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, machines::NextregWriteEvent>) {
                return call_pair_hook(script, "on_nextreg", e.reg, e.value, view, frame, e.line);
            } else if constexpr (std::is_same_v<E, machines::PortWriteEvent>) {
                return call_pair_hook(script, "on_io_write", e.port, e.value, view, frame, e.line);
            } else if constexpr (std::is_same_v<E, machines::PortReadEvent>) {
                return call_pair_hook(script, "on_io_read", e.port, e.value, view, frame, e.line);
            } else if constexpr (std::is_same_v<E, machines::MemoryWriteEvent>) {
                return call_mem_write_hook(script, e.addr, e.value, e.pc, view, frame, e.line);
            } else if constexpr (std::is_same_v<E, machines::SdCommandEvent>) {
                // This call carries no display line, unlike those for the other recorded events.
                return call_value_hook(script, "on_sd_command", e.cmd, view, frame);
            } else if constexpr (std::is_same_v<E, machines::DmaTransferEvent>) {
                const std::array map{
                    HookField{"src", e.src}, HookField{"dest", e.dest}, HookField{"count", e.count},
                    HookField{"src_io", e.src_io}, HookField{"dest_io", e.dest_io}, HookField{"src_mode", e.src_mode},
                    HookField{"dest_mode", e.dest_mode}, HookField{"prescaler", e.prescaler},
                    HookField{"pattern_index", e.pattern_index}, HookField{"pc", e.pc},
                    HookField{"sprite", e.sprite}, HookField{"line", e.line}};
                // Bit 0 of `start` picks the hook: a value of 1 calls on_dma_xfer_start, 0 calls
                // on_dma_xfer_end.
                const std::string_view hook = (e.start & 1) != 0 ? "on_dma_xfer_start" : "on_dma_xfer_end";
                return script.call_hook(hook, map, &view, frame, e.line);
            } else if constexpr (std::is_same_v<E, machines::InterruptEvent>) {
                const std::array map{HookField{"source", e.source}, HookField{"vector", e.vector},
                                        HookField{"im2", e.im2}, HookField{"pc", e.pc}, HookField{"sp", e.sp},
                                        HookField{"line", e.line}, HookField{"ts", e.ts}};
                return script.call_hook("on_interrupt", map, &view, frame, e.line);
            } else if constexpr (std::is_same_v<E, machines::RetiEvent>) {
                const std::array map{HookField{"pc", e.pc}, HookField{"line", e.line}};
                return script.call_hook("on_reti", map, &view, frame, e.line);
            } else if constexpr (std::is_same_v<E, machines::PagingEvent>) {
                const std::array map{HookField{"slot", e.slot}, HookField{"bank", e.bank},
                                        HookField{"source", e.source}, HookField{"pc", e.pc},
                                        HookField{"line", e.line}};
                return script.call_hook("on_paging", map, &view, frame, e.line);
            } else if constexpr (std::is_same_v<E, machines::RstEvent>) {
                const std::array map{HookField{"pc", e.pc}, HookField{"ret", e.ret},
                                        HookField{"dm_active", e.dm_active}, HookField{"line", e.line}};
                // The restart target travels beside the fields instead of among them, which is why
                // this event has a call of its own.
                return script.call_rst_hook(e.target, map, &view, frame, e.line);
            } else {
                static_assert(std::is_same_v<E, machines::DivmmcEvent>);
                const std::array map{HookField{"automap", e.automap}, HookField{"conmem", e.conmem},
                                        HookField{"mapram", e.mapram}, HookField{"bank", e.bank},
                                        HookField{"pc", e.pc}, HookField{"line", e.line}};
                return script.call_hook("on_divmmc", map, &view, frame, e.line);
            }
        },
        event);
}

void flush_script_log(Script& script) {
    // The lines are taken before the level is checked, so the script's log is emptied even when
    // info logging is off and does not grow from call to call.
    const Lines lines = script.take_log_lines();
    if (lines.empty() || !common::log::enabled(logger(), common::log::Level::info)) return;
    for (const std::string& line : lines) logger()->info("[script] {}", line);
}

void apply_script_requests(std::span<const std::string> lines, CommandContext& context) {
    run_returned_lines(lines, context);
    Script* script = context.script;
    if (script == nullptr) return;
    apply_script_breakpoints(*script, context.machine, context.session);
    apply_mouse_requests(*script, context.session.mouse_pending);
    apply_serial_faults(*script, context.machine);
    // apply_page_requests stands first in the condition so that the queue is worked off even when
    // the context has no arm_annotations. Annotations are armed again because the page windows may
    // have changed.
    if (apply_page_requests(*script, context.machine, context.session.page_windows) && context.arm_annotations) {
        context.arm_annotations(context.machine, context.session);
    }
    // A hook can change its memory or port watch while it runs, so the machine gets the current
    // selection after each settled call.
    if (script->loaded()) arm_event_hooks(*script, context.machine);
}

// Each log holds back a count of repeats until its run ends. Hook errors are reported at error
// level, command replies at info level.
void end_folded_runs(Script& script) {
    if (auto ended = script.hook_errors.end_run()) logger()->error("{}", *ended);
    if (auto ended = script.command_log.end_run()) logger()->info("{}", *ended);
}

void settle(std::span<const std::string> lines, CommandContext& context, const PauseReport& report_pause) {
    if (context.script == nullptr) return;
    flush_script_log(*context.script);
    // Sampled before any returned line runs; compared with the state at the end, it shows whether
    // this step caused the pause.
    const bool was_paused = context.session.paused;
    // An error repeated every frame is logged once, then counted.
    if (context.script->last_call_failed()) {
        for (const std::string& line : lines) {
            for (const std::string& folded : context.script->hook_errors.add(line)) logger()->error("{}", folded);
        }
        // After a failed call the lines hold the error text. Clearing them keeps that text from
        // being run as commands, while requests queued before the failure are still applied.
        lines = {};
    } else if (auto ended = context.script->hook_errors.end_run()) {
        // A call that succeeded ends the run of errors, so the count still held back is logged
        // now.
        logger()->error("{}", *ended);
    }
    apply_script_requests(lines, context);
    if (context.session.paused) end_folded_runs(*context.script);
    // Reported on the change from running to paused alone; a machine that was paused already gives
    // no second report. The callback may be empty, as in a headless run.
    if (!was_paused && context.session.paused && report_pause) report_pause();
}

void call_action_function(std::string_view function, CommandContext& context, const PauseReport& report_pause) {
    if (context.script == nullptr) return;
    const Lines lines = call_event_hook(*context.script, function, context.machine.debug_view(),
                                        context.machine.frame_count());
    // Flushed here because settle is skipped when no lines came back. In that case requests the
    // function queued stay in the script's shared state until a later settle applies them.
    flush_script_log(*context.script);
    if (!lines.empty()) settle(lines, context, report_pause);
}

void call_frame_hook(CommandContext& context, const PauseReport& report_pause) {
    if (context.script == nullptr) return;
    // Read once, so the argument the hook receives and the frame number of the call itself are the
    // same.
    const std::uint32_t frame = context.machine.frame_count();
    settle(call_value_hook(*context.script, "on_frame", frame, context.machine.debug_view(), frame), context,
           report_pause);
}

void call_breakpoint_hook(std::uint16_t id, std::uint16_t pc, std::optional<debugger::script::Annotation> annotation,
                          CommandContext& context, const PauseReport& report_pause) {
    if (context.script == nullptr) return;
    // Stored before the call so that the hook can read it, and passed on even when there is none
    // for this hit.
    context.script->shared().set_annotation(std::move(annotation));
    settle(call_pair_hook(*context.script, "on_breakpoint", id, pc, context.machine.debug_view(),
                          context.machine.frame_count(), std::nullopt),
           context, report_pause);
}

bool dispatch_events(CommandContext& context, const PauseReport& report_pause) {
    if (context.script == nullptr) return false;
    // The events are moved into a local list first, so whatever the machine records while hooks
    // and their commands run is not part of this loop. The view and frame number are fetched again
    // for each event, since a settled command may have changed the machine.
    const std::vector<machines::HookEvent> events = context.machine.take_events();
    for (const machines::HookEvent& event : events) {
        settle(call_recorded_hook(*context.script, event, context.machine.debug_view(),
                                  context.machine.frame_count()),
               context, report_pause);
    }
    return !events.empty();
}

void check_idle(IdleState& idle, CommandContext& context, const PauseReport& report_pause) {
    const std::uint16_t pc = context.machine.pc();
    if (pc != idle.last_pc) {
        // A different PC starts a new count and clears `fired`, so the hook can be called again at
        // the next idle spot.
        idle = IdleState{pc, 0, false};
        return;
    }
    ++idle.repeats;
    // The first sight of a PC sets the count to 0, so the call comes on the 50th repeat, which is
    // the 51st equal sample. `fired` keeps it to one call per stretch, even if the counter wraps
    // round to 50 again.
    if (idle.repeats != kIdleRepeats || idle.fired) return;
    // Marked before the script is looked at: a script loaded later in the same idle stretch gets
    // no call until the PC has moved and settled again.
    idle.fired = true;
    if (context.script == nullptr) return;
    const std::uint32_t frame = context.machine.frame_count();
    settle(call_value_hook(*context.script, "on_menu_idle", pc, context.machine.debug_view(), frame), context,
           report_pause);
}

}  // namespace frontend::zqp::events
