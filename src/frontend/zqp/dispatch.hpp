#pragma once
// The ZQP text command language: a command word, in any ASCII case, and its
// argument words on one line, answered with one reply text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/session/debug_session.hpp"
#include "frontend/zqp/words.hpp"
#include "machines/machine.hpp"
#include "machines/machine_kind.hpp"

namespace debugger::script {
class Script;
}

namespace frontend::zqp {

// Arms the machine's SLD annotations as breakpoints described in the
// session and tells which can fire (the runner's arm_sld_annotations).
using ArmAnnotations = session::ArmedAnnotations (*)(machines::Machine& machine, session::DebugSession& session);

struct CommandContext;

// A reply that waits for work finished on a later frame-loop pass: asked
// once a pass, it gives the reply when the work is done and none before.
using LaterReply = std::function<std::optional<std::string>(CommandContext& context)>;

// A client's savestate that would drop drive A's changed disk, restored by
// the frame loop once the disk is settled; `reply` is set when it is done.
struct StateLoad {
    std::string path;  // as the client gave it
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> note;  // what the load cost, for the reply
    std::optional<std::string> reply;
};

// What a caller does with a reply that waited before passing it on.
using FinishReply = std::function<std::string(std::string reply, CommandContext& context)>;


// What commands work on: the frame loop's machine, session, script and the
// machine it is to switch to at its next pass.
struct CommandContext {
    machines::Machine& machine;
    session::DebugSession& session;
    debugger::script::Script* script;  // none loaded
    std::optional<machines::MachineKind>& requested_machine;
    // Given by the runner, which lies above this module; none arms nothing.
    ArmAnnotations arm_annotations = nullptr;
    // Given by a caller that can answer later: a command that adds to it has
    // its reply sent when the added function gives one, and the text it
    // returned is dropped. None: every command answers at once.
    std::vector<LaterReply>* later = nullptr;
    // Given by the frame loop with `later`: where `loadstate` leaves a state
    // whose load would drop a changed disk.
    std::vector<std::shared_ptr<StateLoad>>* state_loads = nullptr;
    // The line being run as it was typed; empty for words split elsewhere.
    std::string_view line;
};

// The reply `run` gives, put through `finish`. When the command it runs puts
// its reply off into `context.later`, that reply is put through `finish` when
// it comes, and none is returned now.
std::string finish_reply(CommandContext& context, const std::function<std::string()>& run, FinishReply finish);

// One command's work on the words of its line (the command word first).
using CommandHandler = std::string (*)(const Words& words, CommandContext& context);

// A command word or alias, lower case, and the command it names.
struct CommandWord {
    std::string_view word;
    CommandHandler run;
};

// Every command word the dispatcher knows.
std::span<const CommandWord> command_words();

// The reply to one line. Never fails: usage texts and errors are replies too.
std::string execute_text_command(std::string_view line, CommandContext& context);
// The same for a line already split.
std::string execute_words(const Words& words, CommandContext& context);

// The reply to a text line while no machine runs: `help` and `quit` are
// answered as ever, any other command gets "error: <why>".
std::string reply_without_machine(std::string_view line, std::string_view why);

// "unknown command '<word>' (try 'help')", the word as typed.
std::string unknown_command_reply(std::string_view word);

// The reply to `help`: 68 lines, no line feed after the last.
std::string_view help_text();

}  // namespace frontend::zqp
