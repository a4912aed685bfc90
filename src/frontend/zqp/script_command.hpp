#pragma once
// The `script` command: loads a script into the running emulator, lists its
// functions, or evaluates an expression against the live machine.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "debugger/script/script.hpp"
#include "frontend/session/debug_session.hpp"
#include "frontend/zqp/dispatch.hpp"
#include "machines/machine.hpp"

namespace frontend::zqp {

// Largest script file `script load` reads: reading it takes a few
// milliseconds, so that the load stays within the compile's time bound.
inline constexpr std::uint64_t kMaxScriptFileBytes = std::uint64_t{4} << 20;

// The reply to `script` with the words after it; `script` is null without a
// script engine. `eval` takes its expression from `line`, the whole line as
// typed, when it begins with the words `script eval`.
std::string script_command(std::span<const std::string> words, machines::Machine& machine,
                           session::DebugSession& session, debugger::script::Script* script,
                           std::string_view line = {});

// After a script loads: on a machine that records no events (all but the
// Next), one warning for each event hook the script defines.
void warn_unraised_hooks(debugger::script::Script& script, const machines::Machine& machine);

// Forgets the script's breakpoints that a client has removed (`bp del`,
// `bp clear`): they are no longer the script's.
void forget_removed_breakpoints(debugger::script::Script& script, const session::DebugSession& session);
// Places and removes the breakpoints the script queued, listed in the
// session as "script pc <address>".
void apply_script_breakpoints(debugger::script::Script& script, machines::Machine& machine,
                              session::DebugSession& session);
// Removes every breakpoint placed for the script, from machine and session:
// they belong to the script a new load replaces.
void drop_script_breakpoints(debugger::script::Script& script, machines::Machine& machine,
                             session::DebugSession& session);

// The dispatcher's entry: the command word and its arguments.
std::string run_script_command(const Words& words, CommandContext& context);

// The reply to a text line as the client receives it: a failure starts with
// "error: " (`with_error_prefix`). A `script` reply holds
// text a script chose: its control bytes (line ends among them) are escaped
// as \xNN and a leading '*' as \x2A, so that it stays one reply and never
// reads as an event line. Other replies keep the line feeds between their
// lines (what they carry from files is cut at line feeds) and have every
// other control escaped. The close marker passes as it is: it is the
// server's, not text for the client.
std::string text_client_reply(std::string_view line, std::string reply);

}  // namespace frontend::zqp
