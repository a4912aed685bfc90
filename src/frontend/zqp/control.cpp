/*
 * Decides for each command line whether its caller may run it, then runs it. `execute` handles the
 * departure line and the "control" commands itself; of the rest, read-only lines go straight to
 * the dispatcher, while all others must first get past `refusal`. The shared state is the
 * session's `control`: the holder's name, and a flag saying that the holder owes its control to
 * the ZQP connection. That flag is set by a successful change of control and used up when the
 * client departs.
 */
#include "frontend/zqp/control.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/ascii.hpp"
#include "debugger/zqp/server.hpp"
#include "frontend/zqp/replies.hpp"

namespace frontend::zqp::control {
namespace {

constexpr std::size_t kMaxNameBytes = 128;

// Spelled out as ASCII ranges rather than `isalnum`, so the answer does not depend on the locale,
// and bytes above 127 are refused.
bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
}

// Callers with this prefix are held to a stricter rule: they must hold control before they change
// anything, where others need only find it free.
bool is_mcp(std::string_view name) { return name.starts_with("mcp/"); }

// An exact comparison, so the word must be lower-cased by the caller and the lists must be written
// in lower case.
template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// A command in these lists runs without asking who holds control, even during a bounded frame run.
// One that can change the machine belongs here only under the list whose condition rules that form
// out; a command in none of them counts as a change.
constexpr auto kAlwaysReadOnly = std::to_array<std::string_view>({
    "?",     "d",     "q",      "nr",     "bt",     "ov",      "get",      "sym",      "isr",      "spr",      "dma", "cop",
    "help",  "quit",  "frame",  "state",  "status", "disasm",  "copper",   "sprites",  "overlays", "sprslots", "backtrace"});
constexpr auto kReadOnlyAlone = std::to_array<std::string_view>({"ly", "sld", "layer", "serial", "machine", "symbols"});
constexpr auto kReadOnlyAloneOrStatus = std::to_array<std::string_view>({"sd", "audio"});
constexpr auto kReadOnlyWithList = std::to_array<std::string_view>({"bp", "wp", "map", "script"});
constexpr auto kReadOnlyUnlessWrite = std::to_array<std::string_view>({"mem", "pmem"});
constexpr auto kReadOnlyUnlessClear = std::to_array<std::string_view>({"ft", "frametimes"});
// Lines that still pass while a bounded frame run is active.
constexpr auto kBoundedRunLines = std::to_array<std::string_view>({"pause", "reset", "runframes"});

// `owner` stays null while nobody holds control; `controller` is the caller that asked, not the
// holder.
std::string control_object(std::string_view caller, const session::ControlState& state) {
    nlohmann::json object{{"controller", caller}, {"owner", nullptr}};
    if (state.holder) object["owner"] = *state.holder;
    return json_text(object);
}

// The ZQP client has gone: a holder that took control through it loses it.
void depart(session::DebugSession& session) {
    session::ControlState& state = session.control;
    // The flag is cleared before the early return, so it cannot outlive the connection it speaks
    // of.
    const bool granted = std::exchange(state.granted_by_connection, false);
    if (!state.holder || *state.holder == kDesktop || *state.holder == kDzrp) return;
    // A holder with some other name loses control only if this connection granted it. "zqp" and
    // the "mcp/" names lose it regardless of the flag. The session pauses only when control is
    // really taken away.
    if (granted || *state.holder == "zqp" || is_mcp(*state.holder)) {
        state.holder.reset();
        session.pause();
    }
}

// "control [status|acquire|release|handoff <controller>]"; a change pauses.
std::string control_command(std::string_view caller, const Words& words, session::DebugSession& session) {
    session::ControlState& state = session.control;
    // A bare "control" means "control status". Status returns before the pause below, so asking
    // does not disturb a running machine.
    const std::string_view sub = words.size() > 1 ? std::string_view(words[1]) : "status";
    if (sub == "status") return control_object(caller, state);
    common::Result<void> changed;
    if (sub == "acquire") {
        changed = acquire(state, caller);
    } else if (sub == "release") {
        changed = release(state, caller);
    } else if (sub == "handoff") {
        if (words.size() < 3) return "usage: control handoff <controller>";
        changed = handoff(state, caller, words[2]);
    } else {
        return "usage: control status|acquire|release|handoff <controller>";
    }
    // A refused change returns here, leaving both the flag and the running machine as they were.
    if (!changed) return "control error: " + changed.error().to_string();
    // After "control handoff tool" from "zqp" the flag is true, so "tool" loses control when the
    // client goes. A release leaves no holder and makes it false, as does any change made by or to
    // the desktop, or to the DZRP side.
    state.granted_by_connection =
        state.holder && caller != kDesktop && *state.holder != kDesktop && *state.holder != kDzrp;
    session.pause();
    return control_object(caller, state);
}

// Why a change from `caller` may not run now, or none.
std::optional<std::string> refusal(std::string_view caller, const Words& words, const session::DebugSession& session) {
    // This test comes first and applies to the holder as well. The lines let through, such as
    // "pause", still have to pass the holder tests below.
    if (session.bounded_run && session.bounded_run->active &&
        (words.empty() || !one_of(common::lower_ascii(words[0]), kBoundedRunLines))) {
        return "error: bounded frame execution active; pause before changing the machine";
    }
    const std::optional<std::string>& holder = session.control.holder;
    // An empty holder also compares unequal to the caller, so an "mcp/" caller is refused while
    // control is free.
    if (is_mcp(caller) && holder != caller) return "control error: acquire control before issuing mutations";
    if (holder && *holder != caller) return "control error: control held by " + *holder;
    return std::nullopt;
}

// On every path out: a running capture does not outlive a pause.
void finish_capture_when_paused(CommandContext& context) {
    // Does nothing while the machine runs or no capture is active, so it can be called after any
    // command.
    if (context.session.paused && context.machine.audio_capture_active()) {
        (void)context.machine.finish_audio_capture(context.session.stop_reason);
    }
}

}  // namespace

bool is_valid_name(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNameBytes && std::all_of(name.begin(), name.end(), is_name_byte);
}

common::Result<void> acquire(session::ControlState& state, std::string_view name) {
    // The name is checked before the holder, so a malformed one is reported as such even while
    // control is held. Acquiring again under the same name succeeds.
    if (!is_valid_name(name)) return common::Error("invalid controller identifier");
    if (state.holder && *state.holder != name) return common::Error("control held by " + *state.holder);
    state.holder = std::string(name);
    return {};
}

common::Result<void> handoff(session::ControlState& state, std::string_view caller, std::string_view name) {
    if (!is_valid_name(name)) return common::Error("invalid controller identifier");
    // With no holder the comparison is unequal too, so control that nobody holds cannot be handed
    // on; it has to be acquired first.
    if (state.holder != caller) return common::Error("controller does not own control");
    state.holder = std::string(name);
    return {};
}

common::Result<void> release(session::ControlState& state, std::string_view caller) {
    if (state.holder != caller) return common::Error("controller does not own control");
    state.holder.reset();
    return {};
}

bool is_read_only(const Words& words) {
    // A blank line is not counted as reading, so it goes through `refusal` like a change.
    if (words.empty()) return false;
    const std::string first = common::lower_ascii(words[0]);
    const std::optional<std::string> second =
        words.size() > 1 ? std::optional<std::string>(common::lower_ascii(words[1])) : std::nullopt;
    if (one_of(first, kAlwaysReadOnly)) return true;
    if (one_of(first, kReadOnlyAlone)) return !second;
    if (one_of(first, kReadOnlyAloneOrStatus)) return !second || *second == "status";
    // A missing second word equals no text. Hence a bare "bp" is not read-only, while a bare "mem"
    // or "ft" below is.
    if (one_of(first, kReadOnlyWithList)) return second == "list";
    if (one_of(first, kReadOnlyUnlessWrite)) return second != "write";
    if (one_of(first, kReadOnlyUnlessClear)) return second != "clear";
    // "reg" and "reg hl" read; "reg hl=8000" has the "=" in its second word and counts as a
    // change.
    if (first == "reg") return !second || second->find('=') == std::string::npos;
    return false;
}

std::string execute(std::string_view caller, std::string_view line, CommandContext& context) {
    session::DebugSession& session = context.session;
    // Compared as a whole line before any splitting; it is a signal from the server, not a
    // command, and has an empty reply.
    if (line == debugger::zqp::departure_line) {
        depart(session);
        finish_capture_when_paused(context);
        return {};
    }
    const Words words = split_words(line);
    const std::string first = words.empty() ? std::string() : common::lower_ascii(words[0]);
    // Handled ahead of the read-only and refusal tests, since a caller that does not hold control
    // must still be able to ask for it.
    if (first == "control") {
        std::string reply = control_command(caller, words, session);
        finish_capture_when_paused(context);
        return reply;
    }
    if (!is_read_only(words)) {
        if (auto refused = refusal(caller, words, session)) return std::move(*refused);
    }
    // The previous line is put back afterwards, so a command that itself runs further lines
    // through here finds its own line again.
    const std::string_view outer = std::exchange(context.line, line);
    std::string reply = execute_words(words, context);
    context.line = outer;
    finish_capture_when_paused(context);
    // Set only once the command has run, so a refused step leaves the stop reason alone. The
    // capture has by then been finished with the reason that stood before.
    if (first == "s" || first == "step" || first == "next" || first == "stepover") {
        session.set_stop_reason("step");
    } else if (first == "sb" || first == "stepback") {
        session.set_stop_reason("reverse_step");
    }
    return reply;
}

}  // namespace frontend::zqp::control
