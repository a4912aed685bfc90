/*
 * Carries out what the desktop's debugger window asks for, at most one request a call. The request
 * is taken out of the shared state under its mutex, checked against whoever holds control, and
 * then dispatched to run control, the breakpoints, the views, the symbol loader or the console.
 * Results go back through the same shared state, with debugger_view_updated set beside them.
 * Several helpers lock the mutex themselves, while disassemble_from relies on its caller's lock,
 * so check which kind a helper is before calling it.
 */
#include "frontend/frame_loop/debugger_requests.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "frontend/frame_loop/command_context.hpp"
#include "frontend/frame_loop/phases.hpp"
#include "frontend/frame_loop/stops.hpp"
#include "frontend/run/sld_annotations.hpp"
#include "frontend/run/sld_freshness.hpp"
#include "frontend/session/client_breakpoints.hpp"
#include "frontend/zqp/console.hpp"
#include "frontend/zqp/pause_view.hpp"
#include "frontend/zqp/symbol_sources.hpp"

namespace frontend::frame_loop {
namespace {

using session::DebuggerCode;
using session::DebuggerRequest;

// Requests carried out whoever holds control: they only change what the
// debugger window shows, or go through the console's own control rules.
bool is_view_request(DebuggerCode code) {
    return code == DebuggerCode::MemoryView || code == DebuggerCode::DisassembleFrom ||
           code == DebuggerCode::Scroll || code == DebuggerCode::ConsoleCommand;
}

bool is_run_control(DebuggerCode code) {
    return code == DebuggerCode::Pause || code == DebuggerCode::Resume || code == DebuggerCode::Step ||
           code == DebuggerCode::StepOver || code == DebuggerCode::StepBack;
}

// Rebuilds the whole list from the session instead of patching single rows. It takes the shared
// state and the session, not the loop, so that a symbol load that ends later can call it with the
// session of its own context.
void refresh_breakpoint_list(session::SharedState& shared, const session::DebugSession& session) {
    std::lock_guard lock(shared.mutex);
    shared.breakpoint_rows = breakpoint_rows(session);
    shared.debugger_view_updated = true;
}

void refresh_breakpoint_list(FrameLoop& loop) { refresh_breakpoint_list(*loop.shared, loop.session); }

// Puts the same text in the status line and the console. It takes the lock itself, so it must be
// called after the caller has released its own.
void refuse(FrameLoop& loop, const std::string& holder) {
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    shared.debugger_status = "control held by " + holder;
    add_console_line(shared, shared.debugger_status);
    shared.debugger_view_updated = true;
}

void add_breakpoint(FrameLoop& loop, std::uint16_t address) {
    machines::Machine& machine = *loop.machine;
    // The handle returned here is also the key the session lists the breakpoint under, which lets
    // one number remove it from both places later. For address 0x8000 the listed text is "PC
    // $8000".
    const std::uint16_t handle =
        session::add_breakpoint(machine, loop.session, {debugger::BreakKind::Execute, 0, address, 0});
    machine.set_breakpoints_active(true);
    loop.session.set_breakpoint(handle, session::AddressKind::Cpu, address, fmt::format("PC ${:04X}", address));
    refresh_breakpoint_list(loop);
}

void remove_breakpoint(FrameLoop& loop, std::uint16_t handle) {
    loop.machine->remove_breakpoint(handle);
    loop.session.remove_breakpoint(handle);
    refresh_breakpoint_list(loop);
}

// Goes by the session's list, so a breakpoint of the machine that is not listed there stays. The
// window's rows are rebuilt once, after the last removal.
void clear_breakpoints(FrameLoop& loop) {
    for (const session::ListedBreakpoint& listed : loop.session.list_breakpoints()) {
        loop.machine->remove_breakpoint(listed.id);
        loop.session.remove_breakpoint(listed.id);
    }
    refresh_breakpoint_list(loop);
}

void show_memory(FrameLoop& loop, std::uint16_t address) {
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    shared.memory_view_address = address;
    const machines::Bytes bytes = loop.machine->read_memory(address, shared.memory_view.size());
    // Zeroed before the copy, so that a read shorter than the view leaves zeros at its end and not
    // bytes from the address shown before.
    shared.memory_view.fill(0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), shared.memory_view.size()), shared.memory_view.begin());
    shared.debugger_view_updated = true;
}

// The caller holds the shared mutex. Setting the anchor pins the listing to `address`; without an
// anchor, scrolling starts from the PC.
void disassemble_from(session::SharedState& shared, machines::Machine& machine, std::uint16_t address) {
    shared.disassembly_anchor = address;
    shared.disassembly = machine.disassemble(address, zqp::kPauseViewLines);
    shared.debugger_view_updated = true;
}

void scroll(FrameLoop& loop, std::int32_t count) {
    if (count == 0) return;
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    // A listing that is not pinned scrolls from the PC in the shared registers, and the scroll
    // then pins it at the new address.
    const std::uint16_t anchor = shared.disassembly_anchor.value_or(shared.registers.pc);
    disassemble_from(shared, *loop.machine, scroll_anchor(*loop.machine, anchor, count));
}

// Read and parsed on a thread of its own; logged, armed and listed on the
// pass that puts the symbols in.
void load_symbols(FrameLoop& loop, const std::string& path) {
    const std::vector<std::filesystem::path> paths{std::filesystem::path(path)};
    // The lambda waits in the queue and is asked again through answer_waiting_replies: nullopt
    // keeps it there, and the empty string at the end drops it. It holds its own copies of what it
    // needs from the request, but takes the machine and session from the context it is handed,
    // because those of the request may have been replaced by then.
    loop.waiting_replies.push_back(
        [load = std::make_shared<zqp::BackgroundSymbolLoad>(paths, *loop.machine), paths, program = loop.args.load,
         shared = loop.shared](zqp::CommandContext& now) -> std::optional<std::string> {
            const auto ended = load->poll(now.machine);
            if (!ended) return std::nullopt;
            // An error is logged and the steps below still run, so the annotations are armed and
            // the rows refreshed after either outcome.
            if (auto reported = run::report_sld_load(paths, *ended, program); !reported) {
                common::log::get("frontend::run")->error("{}", reported.error().to_string());
            }
            run::arm_sld_annotations(now.machine, now.session);
            refresh_breakpoint_list(*shared, now.session);
            return std::string();
        });
}

// One trailing newline is dropped first, so "a\nb\n" gives "b" and not an empty line. The result
// points into `reply`, so it has to be copied if it must outlive that text.
std::string_view last_line(std::string_view reply) {
    if (reply.ends_with('\n')) reply.remove_suffix(1);
    const std::size_t newline = reply.rfind('\n');
    return newline == std::string_view::npos ? reply : reply.substr(newline + 1);
}

// Where the machine was before a console command: a command that moved it
// (a step, a continue, a pause) leaves the run status in the status line,
// any other its reply's last line. Every instruction advances R, so a step
// that stays at its PC counts as a move too.
struct RunPoint {
    bool paused = false;
    std::uint16_t pc = 0;
    std::uint8_t r = 0;

    bool operator==(const RunPoint&) const = default;
};

RunPoint run_point(const zqp::CommandContext& context) {
    const debugger::RegisterSnapshot registers = context.machine.registers();
    return {context.session.paused, registers.pc, registers.r};
}

void show_console_reply(session::SharedState& shared, zqp::CommandContext& context, const std::string& reply,
                        const RunPoint& before) {
    // A single hold of the lock covers the console line, status, paused view and breakpoint rows,
    // so the window cannot read a mix of old and new. All of them are refreshed because a command
    // may have changed any of them.
    std::lock_guard lock(shared.mutex);
    add_console_line(shared, reply);
    shared.debugger_status =
        run_point(context) == before ? std::string(last_line(reply)) : run_status(context.machine, context.session);
    zqp::refresh_pause_view(shared, context.machine);
    shared.breakpoint_rows = breakpoint_rows(context.session);
    shared.debugger_view_updated = true;
}

// The console speaks as the desktop, under the same control rules as a ZQP
// client of that name. A reply put off is shown when it comes.
void console_command(FrameLoop& loop, const std::string& command) {
    zqp::CommandContext context = command_context(loop);
    // Taken before the command runs and copied into the second callback, so that a reply which
    // comes some passes later is still compared with where the machine stood at the start.
    const RunPoint before = run_point(context);
    zqp::finish_reply(
        context,
        [&] {
            const bool was_paused = loop.session.paused;
            std::string reply = zqp::console::execute(command, context);
            // Only the change from running to paused is reported, so a command given while the
            // machine is already stopped does not report a second pause. The lock is taken after
            // the command has returned, and just for the echo of the typed line.
            if (!was_paused && loop.session.paused) report_pause(loop);
            std::lock_guard lock(loop.shared->mutex);
            add_console_line(*loop.shared, "> " + command);
            return reply;
        },
        [shared = loop.shared, before](std::string reply, zqp::CommandContext& now) {
            show_console_reply(*shared, now, reply, before);
            return reply;
        });
}

}  // namespace

std::vector<session::BreakpointRow> breakpoint_rows(const session::DebugSession& session) {
    std::vector<session::BreakpointRow> rows;
    for (const session::ListedBreakpoint& listed : session.list_breakpoints()) {
        rows.push_back({listed.text, static_cast<std::uint16_t>(listed.address_kind), listed.address,
                        listed.id});
    }
    return rows;
}

// Instructions differ in length, so scrolling counts disassembled lines and not bytes.
std::uint16_t scroll_anchor(const machines::Machine& machine, std::uint16_t anchor, std::int32_t count) {
    if (count == 0) return anchor;
    if (count > 0) {
        const auto lines = machine.disassemble(anchor, static_cast<std::size_t>(count) + 1);
        if (lines.empty()) return anchor;
        return lines[std::min(static_cast<std::size_t>(count), lines.size() - 1)].address;
    }
    // Disassembling from some way before the anchor falls into step with the
    // instructions by the time it reaches it.
    const std::int64_t up = -static_cast<std::int64_t>(count);
    // Four bytes cover the longest Z80 instruction, and 24 more leave room to fall into step. A
    // count of -3 goes back 4 * 3 + 24 = 36 bytes, from $8000 to $7FDC; an anchor closer to zero
    // than that starts at address 0.
    const auto back = static_cast<std::uint16_t>(std::min<std::int64_t>(4 * up + 24, 0xFFFF));
    const std::uint16_t start = anchor >= back ? static_cast<std::uint16_t>(anchor - back) : 0;
    // An instruction takes at least one byte, so `back` lines are enough to reach the anchor even
    // if each is that short.
    const auto lines = machine.disassemble(start, std::size_t{back} + 8);
    if (lines.empty()) return start;
    const auto at_anchor =
        std::find_if(lines.begin(), lines.end(), [&](const auto& line) { return line.address >= anchor; });
    const std::int64_t index = at_anchor - lines.begin();
    return lines[static_cast<std::size_t>(std::max<std::int64_t>(index - up, 0))].address;
}

void apply_debugger_request(FrameLoop& loop) {
    std::optional<DebuggerRequest> request;
    {
        session::SharedState& shared = *loop.shared;
        std::lock_guard lock(shared.mutex);
        // Taking empties the slot, so a request is handled once even when it is refused below. The
        // lock covers only this step, because the handlers lock the same mutex again.
        request = session::take(shared.debugger_request);
    }
    if (!request) return;
    const DebuggerCode code = request->code;
    // control_held is true only when a holder is present, which makes the dereference below valid.
    if (!is_view_request(code) && control_held(loop.session)) {
        refuse(loop, *loop.session.control.holder);
        return;
    }
    if (is_run_control(code)) {
        apply_run_control(loop, code);
        return;
    }
    switch (code) {
        case DebuggerCode::AddBreakpoint: add_breakpoint(loop, request->address); return;
        // For a removal the address field carries the breakpoint's handle, not a place in memory.
        case DebuggerCode::RemoveBreakpoint: remove_breakpoint(loop, request->address); return;
        case DebuggerCode::MemoryView: show_memory(loop, request->address); return;
        case DebuggerCode::LoadSymbols: load_symbols(loop, request->text); return;
        case DebuggerCode::DisassembleFrom: {
            session::SharedState& shared = *loop.shared;
            std::lock_guard lock(shared.mutex);
            disassemble_from(shared, *loop.machine, request->address);
            return;
        }
        case DebuggerCode::Scroll: scroll(loop, request->count); return;
        case DebuggerCode::ClearBreakpoints: clear_breakpoints(loop); return;
        case DebuggerCode::ConsoleCommand: console_command(loop, request->text); return;
        // The run-control codes have already returned above, so they need no case here.
        default: return;
    }
}

}  // namespace frontend::frame_loop
