/*
 * Runs the script commands and keeps the breakpoints a script asks for in step with the machine
 * and the session. Script code queues requests in its shared state; apply_script_breakpoints
 * drains that queue and records each placed address with its breakpoint id, which later removal
 * depends on. A successful load and an evaluation both drain it before replying. text_client_reply
 * is the last stage for text clients, adding the error prefix and escaping control characters.
 */
#include "frontend/zqp/script_command.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/file.hpp"
#include "common/utf8.hpp"
#include "debugger/zqp/server.hpp"
#include "frontend/session/client_breakpoints.hpp"
#include "frontend/zqp/replies.hpp"

namespace frontend::zqp {

void warn_unraised_hooks(debugger::script::Script& script, const machines::Machine& machine) {
    if (machine.kind() != machines::MachineKind::SpectrumNext) {
        debugger::script::warn_event_hooks_unraised(script, machines::display_name(machine.kind()));
    }
}

namespace {

using debugger::script::Script;

constexpr std::string_view kUsage = "usage: script load <file> | eval <expr> | list";
constexpr std::string_view kNoEngine = "no script engine";

std::string handlers(const Script& script) { return fmt::format("[{}]", fmt::join(script.function_names(), ", ")); }

std::string load(const std::string& file, machines::Machine& machine, session::DebugSession& session,
                 Script* script) {
    if (script == nullptr) return fmt::format("script load error: {}", kNoEngine);
    const auto bytes = common::read_file(file, kMaxScriptFileBytes);
    if (!bytes) return fmt::format("script load error: {}: {}", file, bytes.error().to_string());
    // This is a view into bytes, which therefore has to stay alive until the load is done.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto& requests = script->shared().breakpoint_requests;
    // Loading may add requests to the same queue; this length marks where the old script's end and
    // the new one's begin.
    const std::size_t earlier = requests.size();
    if (auto loaded = debugger::script::load_script(*script, text, std::filesystem::path(file).filename().string());
        !loaded) {
        // Returning here leaves the breakpoints already placed as they were.
        return "script load error: " + loaded.error().to_string();
    }
    // The replaced script's breakpoints go, placed or still queued; the new
    // one's are placed now, so that they are listed whether the machine runs or not.
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(earlier));
    // Dropping must come first: with an old breakpoint still recorded at 8000, a new request to
    // set 8000 would be passed over as a duplicate.
    drop_script_breakpoints(*script, machine, session);
    apply_script_breakpoints(*script, machine, session);
    warn_unraised_hooks(*script, machine);
    machine.set_pc_history(true);
    return fmt::format("loaded {}; handlers: {}", file, handlers(*script));
}

// The expression of `script eval`: the rest of the typed line after `eval`,
// quotes and all; the words joined when the line is not at hand.
std::string eval_expression(std::string_view line, std::span<const std::string> expression_words) {
    // The typed line keeps what splitting into words may lose: `script eval f("a  b")` gives `f("a
    // b")` with both blanks.
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    std::string_view rest = line;
    for (const std::string_view word : {std::string_view("script"), std::string_view("eval")}) {
        const auto start = rest.find_first_not_of(kBlank);
        const auto end = start == std::string_view::npos ? start : rest.find_first_of(kBlank, start);
        const std::string_view typed = start == std::string_view::npos ? std::string_view()
                                                                       : rest.substr(start, end - start);
        // A line that does not open with these two words, in any case, cannot be cut here, so the
        // words are joined instead.
        if (common::lower_ascii(typed) != word) return fmt::format("{}", fmt::join(expression_words, " "));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    const auto start = rest.find_first_not_of(kBlank);
    return std::string(start == std::string_view::npos ? std::string_view() : rest.substr(start));
}

std::string evaluate(const std::string& expression, machines::Machine& machine, session::DebugSession& session,
                     Script* script) {
    if (script == nullptr) return fmt::format("eval error: {}", kNoEngine);
    const std::uint32_t frame = machine.frame_count();
    const debugger::script::ScriptContext context{&machine.debug_view(), frame, std::nullopt};
    // Declared after the context, so it ends first and the context outlives it.
    const debugger::script::ContextScope scope(context);
    script->shared().set_event("eval", frame);
    auto value = script->evaluate(expression);
    // Applied before the result is tested, so breakpoints requested ahead of an error in the
    // expression are still placed.
    apply_script_breakpoints(*script, machine, session);
    if (!value) return "eval error: " + script->report_error(value.error().to_string());
    return std::move(*value);
}

}  // namespace

void forget_removed_breakpoints(Script& script, const session::DebugSession& session) {
    // An id the session no longer lists was removed by other means; keeping its entry would make a
    // later set at that address look like a duplicate.
    std::erase_if(script.script_breakpoints,
                  [&session](const auto& placed) { return !session.breakpoints.contains(placed.second); });
}

void apply_script_breakpoints(Script& script, machines::Machine& machine, session::DebugSession& session) {
    using Operation = debugger::script::BreakpointRequest::Operation;
    // Taking the whole queue leaves it empty, so each request is handled once.
    const auto requests = std::exchange(script.shared().breakpoint_requests, {});
    if (requests.empty()) return;
    forget_removed_breakpoints(script, session);
    for (const auto& request : requests) {
        auto placed = script.script_breakpoints.find(request.address);
        if (request.operation == Operation::Set) {
            // One breakpoint per address: set 8000 twice and then clear it, and the second set
            // does nothing while the clear removes the one placed.
            if (placed != script.script_breakpoints.end()) continue;
            const std::uint16_t id = frontend::session::add_breakpoint(
                machine, session, {debugger::BreakKind::Execute, 0, request.address, 0});
            script.script_breakpoints.emplace(request.address, id);
            machine.set_breakpoints_active(true);
            session.set_breakpoint(id, session::AddressKind::Cpu, request.address,
                                   fmt::format("script pc {:04X}", request.address));
        } else if (placed != script.script_breakpoints.end()) {
            machine.remove_breakpoint(placed->second);
            session.remove_breakpoint(placed->second);
            // The entry goes last, because both removals read the id from it.
            script.script_breakpoints.erase(placed);
        }
    }
}

void drop_script_breakpoints(Script& script, machines::Machine& machine, session::DebugSession& session) {
    forget_removed_breakpoints(script, session);
    for (const auto& [address, id] : std::exchange(script.script_breakpoints, {})) {
        machine.remove_breakpoint(id);
        session.remove_breakpoint(id);
    }
}

std::string script_command(std::span<const std::string> words, machines::Machine& machine,
                           session::DebugSession& session, Script* script, std::string_view line) {
    const std::string_view sub = words.empty() ? std::string_view() : std::string_view(words[0]);
    if (sub == "load") {
        if (words.size() < 2) return "usage: script load <file>";
        return load(words[1], machine, session, script);
    }
    if (sub == "list") {
        if (script == nullptr || !script->loaded()) return "no script loaded";
        return "handlers: " + handlers(*script);
    }
    if (sub == "eval") {
        if (words.size() < 2) return "usage: script eval <expr>";
        return evaluate(eval_expression(line, words.subspan(1)), machine, session, script);
    }
    return std::string(kUsage);
}

std::string run_script_command(const Words& words, CommandContext& context) {
    // Skips the command word, so words[0] in script_command is the subcommand; the list must not
    // be empty.
    return script_command(std::span(words).subspan(1), context.machine, context.session, context.script,
                          context.line);
}

std::string text_client_reply(std::string_view line, std::string reply) {
    // The close marker is compared whole and returned untouched, so prefixing and escaping cannot
    // alter it.
    if (reply == debugger::zqp::close_marker) return reply;
    // The prefix comes before escaping, as the failure test looks for real line feeds.
    reply = with_error_prefix(std::move(reply));
    const Words words = split_words(line);
    if (words.empty() || common::lower_ascii(words[0]) != "script") return common::escape_controls(reply, true);
    std::string escaped = common::escape_controls(reply);
    // A script's reply thus does not begin with a bare asterisk; `*ok` goes out as `\x2Aok`.
    if (escaped.starts_with('*')) escaped.replace(0, 1, "\\x2A");
    return escaped;
}

}  // namespace frontend::zqp
