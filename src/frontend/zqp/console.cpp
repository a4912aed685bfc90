#include "frontend/zqp/console.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "frontend/zqp/control.hpp"
#include "frontend/zqp/readers.hpp"
#include "frontend/zqp/replies.hpp"

namespace frontend::zqp::console {
namespace {

bool takes_step_count(std::string_view word) {
    return word == "step" || word == "s" || word == "stepback" || word == "sb";
}

// The Next's views, which the other machines answer with nothing.
bool is_next_view(std::string_view word) {
    return word == "overlays" || word == "ov" || word == "sprites" || word == "spr" || word == "dma" ||
           word == "copper" || word == "cop";
}

// A failure on one line: a message of several lines (a machine that could
// not be built says why on lines of its own) is joined with spaces.
std::string one_line(std::string failure) {
    std::replace(failure.begin(), failure.end(), '\n', ' ');
    return failure;
}

// "wp #2 #3 added" with what each new watchpoint watches: "wp #2 (mem r 4000)
// #3 (mem w 4000) added".
std::string described_watchpoints(const std::string& reply, const session::DebugSession& session) {
    std::string described = "wp";
    for (const session::ListedBreakpoint& listed : session.list_breakpoints()) {
        const std::string id = fmt::format(" #{}", listed.id);
        if (reply.find(id + " ") != std::string::npos) described += fmt::format("{} ({})", id, listed.text);
    }
    return described + " added";
}

// The console's line for a command's reply.
std::string shown(const Words& words, std::string reply, const CommandContext& context) {
    const std::string word = words.empty() ? std::string() : common::lower_ascii(words[0]);
    // The console ends every line itself.
    if (reply.ends_with('\n')) reply.pop_back();
    reply = with_error_prefix(std::move(reply));
    if (reply.starts_with("error: ")) return one_line(std::move(reply));
    if (reply.empty() && is_next_view(word) && context.machine.kind() != machines::MachineKind::SpectrumNext) {
        return fmt::format("error: {} not supported by {}", words[0], context.machine.name());
    }
    if (word == "wp" && reply.starts_with("wp #") && reply.ends_with(" added")) {
        return described_watchpoints(reply, context.session);
    }
    return reply;
}

}  // namespace

std::string execute(std::string_view line, CommandContext& context) {
    const Words words = split_words(line);
    const std::string word = words.empty() ? std::string() : common::lower_ascii(words[0]);
    if (words.size() > 1 && takes_step_count(word) && !parse_count(words[1])) {
        return fmt::format("error: {} needs a count of instructions, not '{}'", words[0], words[1]);
    }
    return finish_reply(
        context, [&] { return control::execute(control::kDesktop, line, context); },
        [words](std::string reply, CommandContext& now) { return shown(words, std::move(reply), now); });
}

}  // namespace frontend::zqp::console
