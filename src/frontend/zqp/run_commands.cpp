/*
 * Implements run control on the session's paused flag, breakpoints and step history. Single steps
 * execute instructions inside the command, whereas continue and bounded runs just change session
 * state and reply. Step over, finish and runto meet in a temporary breakpoint when they have an
 * address to run to. A machine switch is likewise just requested here; a callback queued for later
 * reports its outcome, matched by sequence number.
 */
#include "frontend/zqp/run_commands.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "debugger/text.hpp"
#include "frontend/session/run_to.hpp"
#include "frontend/session/step_over.hpp"
#include "frontend/zqp/breakpoint_commands.hpp"
#include "frontend/zqp/readers.hpp"
#include "frontend/zqp/replies.hpp"

namespace frontend::zqp {
namespace {

constexpr std::string_view kMachineWords = "16k, 48k, 128k, plus2a, plus3, next";

// Word `index` read as a count, else `fallback`.
// The count at `index`, `fallback` when absent; none when it is no count.
std::optional<std::uint32_t> count_or(const Words& words, std::size_t index, std::uint32_t fallback) {
    // An absent word and an unreadable one differ: the first gives the fallback, the second none,
    // which the callers answer with their usage.
    if (words.size() <= index) return fallback;
    return parse_count(words[index]);
}

// Pauses and executes `count` instructions, each after a step-back snapshot.
// Only the snapshots the history can keep are taken.
std::string step_instructions(std::uint32_t count, CommandContext& context) {
    machines::Machine& machine = context.machine;
    context.session.pause();
    machine.set_breakpoints_active(true);
    for (std::uint32_t done = 0; done < count; ++done) {
        // Snapshots too old to survive are skipped: with a capacity of 3 and 5 steps, the ones
        // before steps 1 and 2 are left out and those before 3, 4 and 5 are taken.
        if (count - done <= session::kHistoryCapacity) context.session.record_step_back(machine);
        machine.step_instruction();
    }
    return fmt::format("pc={:04X}", machine.pc());
}

std::string run_to(std::uint16_t address, std::string_view verb, CommandContext& context) {
    // The label carries the command's own verb, for example `finish 8000`.
    return set_temporary_breakpoint(address, fmt::format("{} {:04X}", verb, address), context.machine,
                                    context.session);
}

}  // namespace

std::string continue_command(const Words&, CommandContext& context) {
    // The old stop reason goes with the pause, so it is not taken for the reason of the next stop.
    context.session.stop_reason.clear();
    context.session.paused = false;
    return "running";
}

std::string pause_command(const Words&, CommandContext& context) {
    context.session.pause();
    context.machine.set_breakpoints_active(true);
    // Saved at the pause itself, so that a later stepback can return to this point.
    context.session.record_step_back(context.machine);
    return fmt::format("paused pc={:04X}", context.machine.pc());
}

std::string step_command(const Words& words, CommandContext& context) {
    const std::optional<std::uint32_t> count = count_or(words, 1, 1);
    // Zero passes: it pauses and reports the PC without executing anything.
    if (!count || *count > kMaxStepCount) return "usage: step [n]  (n at most 100000)";
    return step_instructions(*count, context);
}

std::string step_over_command(const Words&, CommandContext& context) {
    // Without a target to run to, stepping over is the same as one ordinary step, snapshot
    // included.
    if (const auto target = session::step_over_target(context.machine, context.machine.pc())) {
        return run_to(*target, "next", context);
    }
    return step_instructions(1, context);
}

std::string finish_command(const Words&, CommandContext& context) {
    const auto frames = context.machine.call_stack();
    // The two messages tell apart a machine kind that keeps no call stack from a Next whose stack
    // has no entries.
    if (frames.empty()) {
        if (context.machine.kind() != machines::MachineKind::SpectrumNext) {
            return "call stack empty: the call stack is kept on the Next only";
        }
        return "call stack empty (enable debugging before the call to step out of it)";
    }
    return run_to(frames.front().address, "finish", context);
}

std::string runto_command(const Words& words, CommandContext& context) {
    // A missing word and one that is neither number nor symbol share the same usage reply.
    const auto address = words.size() > 1 ? parse_address_or_symbol(words[1], context.machine) : std::nullopt;
    if (!address) return "usage: runto <addr|symbol>";
    return run_to(*address, "runto", context);
}

std::string stepback_command(const Words& words, CommandContext& context) {
    const std::optional<std::uint32_t> count = count_or(words, 1, 1);
    if (!count) return "usage: stepback [n]";
    const auto snapshot = context.session.pop_history(*count);
    if (!snapshot) return "no earlier state in history";
    if (auto loaded = context.machine.load_state(*snapshot); !loaded) {
        return "stepback load error: " + loaded.error().to_string();
    }
    return fmt::format("stepped back; pc={:04X} ({} states left)", context.machine.pc(),
                       context.session.history().size());
}

std::string runframes_command(const Words& words, CommandContext& context) {
    // parse_decimal, unlike the count reader of step and stepback, refuses `$10` and surrounding
    // blanks.
    const auto frames = words.size() == 2 ? parse_decimal(words[1]) : std::nullopt;
    if (!frames) return "usage: runframes <count in decimal, 0..100000>";
    if (auto started = context.session.start_bounded_run(*frames, context.machine.frame_count()); !started) {
        return "error: " + started.error().message();
    }
    context.machine.set_breakpoints_active(true);
    return json_text(bounded_run_json(context.session));
}

std::string reset_command(const Words& words, CommandContext& context) {
    if (words.size() > 1) return "usage: reset";
    machines::Machine& machine = context.machine;
    session::DebugSession& session = context.session;
    // The capture is closed before the machine resets, so it ends with the reason `reset`.
    if (machine.audio_capture_active()) (void)machine.finish_audio_capture("reset");
    session::drop_temporary_breakpoints(machine, session);
    session.reset();
    // Dropping the request and failing its record go together: the first keeps the switch from
    // being carried out after the reset, the second records why.
    context.requested_machine.reset();
    session.machine_switch.fail("machine switch cancelled by reset");
    machine.reset();
    (void)machine.take_break_hit();
    machine.set_breakpoints_active(true);
    const nlohmann::json reply = {
        {"cleared", nlohmann::json::array({"temporary_breakpoints", "step_history", "injected_input"})},
        {"paused", true},
        {"preserved", nlohmann::json::array(
                          {"controller", "breakpoints", "watchpoints", "symbols", "maps", "script", "mounted_media"})},
        {"reset", true},
    };
    return json_text(reply);
}

namespace {

// How switch request `sequence` ended, or none while it is pending.
std::optional<std::string> switch_outcome(const session::MachineSwitch& record, std::uint64_t sequence) {
    const std::string target = record.target.value_or("");
    // Tested before the state, because the record holds just the latest request: a callback for
    // sequence 4 that finds 5 must not report 5's result as its own.
    if (record.sequence != sequence) return "error: machine switch superseded";
    switch (record.state) {
    case session::SwitchState::Pending: return std::nullopt;
    case session::SwitchState::Done:
        return record.note ? fmt::format("machine -> {} ({})", target, *record.note) : "machine -> " + target;
    case session::SwitchState::Failed:
        return fmt::format("error: cannot switch to {}: {}", target, record.message.value_or(""));
    case session::SwitchState::Cancelled: break;
    }
    return "error: " + record.message.value_or("machine switch cancelled");
}

}  // namespace

std::string machine_command(const Words& words, CommandContext& context) {
    machines::Machine& machine = context.machine;
    if (words.size() < 2) return fmt::format("machine {} ({})", machines::label(machine.kind()), machine.name());
    const auto kind = machines::parse_machine_kind(common::lower_ascii(debugger::text::trim(words[1])));
    if (!kind) return fmt::format("unknown machine '{}'; one of: {}", words[1], kMachineWords);
    const std::string_view name = machines::label(*kind);
    if (auto requested = context.session.machine_switch.request(name); !requested) {
        return "error: " + requested.error().message();
    }
    context.requested_machine = *kind;
    if (context.later != nullptr) {
        // The sequence is copied now and the context is taken as an argument, since the callback
        // outlives this call and its references may not.
        context.later->push_back([sequence = context.session.machine_switch.sequence](CommandContext& now) {
            return switch_outcome(now.session.machine_switch, sequence);
        });
    }
    return fmt::format("machine -> {} (next frame)", name);
}

}  // namespace frontend::zqp
