#include "frontend/zqp/dispatch.hpp"

#include <array>

#include "debugger/zqp/server.hpp"
#include "frontend/zqp/script_command.hpp"
#include "frontend/zqp/serial_command.hpp"
#include "frontend/zqp/sym_command.hpp"

namespace frontend::zqp {
namespace {

std::string help(const Words&, CommandContext&) { return std::string(help_text()); }

std::string quit(const Words&, CommandContext&) { return std::string(debugger::zqp::close_marker); }

constexpr std::array kCommandWords{
    CommandWord{"quit", quit},
    CommandWord{"q", quit},
    CommandWord{"help", help},
    CommandWord{"?", help},
    CommandWord{"script", run_script_command},
    CommandWord{"sym", run_sym_command},
    CommandWord{"serial", run_serial_command},
};

}  // namespace

std::span<const CommandWord> command_words() { return kCommandWords; }

std::string execute_text_command(std::string_view line, CommandContext& context) {
    return execute_words(split_words(line), context);
}

std::string execute_words(const Words& words, CommandContext& context) {
    if (words.empty()) return unknown_command_reply("");
    const std::string word = lower_ascii(words[0]);
    for (const CommandWord& command : command_words()) {
        if (command.word == word) return command.run(words, context);
    }
    return unknown_command_reply(words[0]);
}

std::string unknown_command_reply(std::string_view word) {
    return "unknown command '" + std::string(word) + "' (try 'help')";
}

}  // namespace frontend::zqp
