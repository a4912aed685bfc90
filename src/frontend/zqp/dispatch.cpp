/*
 * Turns one command line into one reply text. The line is split into words, the first is
 * lowercased and looked up in a fixed table, and the handler found there gets the words and the
 * shared CommandContext. A handler that cannot answer yet may leave a function in `context.later`,
 * and finish_reply lets a caller treat that late reply like an immediate one.
 * reply_without_machine needs no context and works outside the table, so it repeats the words for
 * help and quit.
 */
#include "frontend/zqp/dispatch.hpp"

#include <array>
#include <utility>

#include "common/ascii.hpp"
#include "debugger/zqp/server.hpp"
#include "frontend/zqp/breakpoint_commands.hpp"
#include "frontend/zqp/file_commands.hpp"
#include "frontend/zqp/inspect_commands.hpp"
#include "frontend/zqp/map_command.hpp"
#include "frontend/zqp/media_commands.hpp"
#include "frontend/zqp/run_commands.hpp"
#include "frontend/zqp/script_command.hpp"
#include "frontend/zqp/serial_command.hpp"
#include "frontend/zqp/state_commands.hpp"
#include "frontend/zqp/status.hpp"
#include "frontend/zqp/sym_command.hpp"

namespace frontend::zqp {
namespace {

std::string help(const Words&, CommandContext&) { return std::string(help_text()); }

std::string quit(const Words&, CommandContext&) { return std::string(debugger::zqp::close_marker); }

// Searched from the top, first equal word wins, so a repeated word further down would not be
// reached. Entries must be lower case: the typed word is lowercased before comparing, and "Reset"
// here would match nothing. Rows sharing a handler stay distinguishable, since the handler finds
// the typed word in words[0].
constexpr std::array kCommandWords{
    CommandWord{"quit", quit},
    CommandWord{"q", quit},
    CommandWord{"help", help},
    CommandWord{"?", help},
    // Run control.
    CommandWord{"continue", continue_command},
    CommandWord{"c", continue_command},
    CommandWord{"pause", pause_command},
    CommandWord{"step", step_command},
    CommandWord{"s", step_command},
    CommandWord{"stepover", step_over_command},
    CommandWord{"next", step_over_command},
    CommandWord{"finish", finish_command},
    CommandWord{"fin", finish_command},
    CommandWord{"runto", runto_command},
    CommandWord{"run", runto_command},
    CommandWord{"stepback", stepback_command},
    CommandWord{"sb", stepback_command},
    CommandWord{"runframes", runframes_command},
    CommandWord{"reset", reset_command},
    CommandWord{"machine", machine_command},
    // Inspection.
    CommandWord{"state", state_command},
    CommandWord{"status", status_command},
    CommandWord{"frame", frame_command},
    CommandWord{"frametimes", frametimes_command},
    CommandWord{"ft", frametimes_command},
    CommandWord{"mem", mem_command},
    CommandWord{"disasm", disasm_command},
    CommandWord{"d", disasm_command},
    CommandWord{"reg", reg_words},
    CommandWord{"get", get_words},
    CommandWord{"pmem", pmem_words},
    CommandWord{"nr", nr_command},
    CommandWord{"backtrace", backtrace_command},
    CommandWord{"bt", backtrace_command},
    CommandWord{"isr", isr_command},
    CommandWord{"overlays", overlays_command},
    CommandWord{"ov", overlays_command},
    CommandWord{"sprites", sprites_command},
    CommandWord{"spr", sprites_command},
    CommandWord{"dma", dma_command},
    CommandWord{"copper", copper_command},
    CommandWord{"cop", copper_command},
    // Files, pictures and media.
    CommandWord{"screenshot", screenshot_command},
    CommandWord{"shot", screenshot_command},
    CommandWord{"bankshot", bankshot_command},
    CommandWord{"sprram", sprram_command},
    CommandWord{"sprslots", sprslots_command},
    CommandWord{"savestate", savestate_command},
    CommandWord{"loadstate", loadstate_command},
    CommandWord{"loadsnapshot", loadsnapshot_command},
    CommandWord{"loadsnap", loadsnapshot_command},
    CommandWord{"pctrace", pctrace_command},
    CommandWord{"symbols", symbols_command},
    CommandWord{"sld", symbols_command},
    CommandWord{"layer", layer_command},
    CommandWord{"ly", layer_command},
    CommandWord{"sd", sd_words},
    CommandWord{"audio", audio_words},
    // Breakpoints, watchpoints and page windows.
    CommandWord{"bp", bp_words},
    CommandWord{"wp", wp_words},
    CommandWord{"map", map_words},
    // Input.
    CommandWord{"key", key_command},
    CommandWord{"enter", key_command},
    CommandWord{"down", key_command},
    CommandWord{"up", key_command},
    CommandWord{"left", key_command},
    CommandWord{"right", key_command},
    CommandWord{"space", key_command},
    CommandWord{"y", key_command},
    CommandWord{"n", key_command},
    CommandWord{"mouse", mouse_command},
    // Scripts, symbols and the serial link.
    CommandWord{"script", run_script_command},
    CommandWord{"sym", run_sym_command},
    CommandWord{"serial", run_serial_command},
};

}  // namespace

std::span<const CommandWord> command_words() { return kCommandWords; }

std::string execute_text_command(std::string_view line, CommandContext& context) {
    // A command may itself run further lines through this function with the same context. Keeping
    // the outer line and putting it back afterwards means the outer command still sees its own
    // text, and the borrowed view does not stay in the context after the call.
    const std::string_view outer = std::exchange(context.line, line);
    std::string reply = execute_words(split_words(line), context);
    context.line = outer;
    return reply;
}

std::string finish_reply(CommandContext& context, const std::function<std::string()>& run, FinishReply finish) {
    // The queue's length before and after `run` tells whether the reply was put off. With 2
    // functions waiting before and 3 after, the third belongs to this command and is wrapped; with
    // 2 and 2, the returned text is the reply and is finished at once.
    const std::size_t waiting = context.later != nullptr ? context.later->size() : 0;
    std::string reply = run();
    if (context.later == nullptr || context.later->size() == waiting) return finish(std::move(reply), context);
    LaterReply& later = context.later->back();
    // The queued function is moved into the wrapper, which then takes its place in the same slot,
    // so its position in the queue is kept. The wrapper uses the context of the pass that asks it,
    // not the one captured here, which may be gone by then.
    later = [later = std::move(later), finish = std::move(finish)](CommandContext& now) -> std::optional<std::string> {
        std::optional<std::string> text = later(now);
        if (!text) return std::nullopt;
        return finish(std::move(*text), now);
    };
    return {};
}

std::string execute_words(const Words& words, CommandContext& context) {
    if (words.empty()) return unknown_command_reply("");
    // Lowercased for the lookup alone: "BP" finds "bp", while the handler and the unknown-command
    // text get the word as typed.
    const std::string word = common::lower_ascii(words[0]);
    for (const CommandWord& command : command_words()) {
        if (command.word == word) return command.run(words, context);
    }
    return unknown_command_reply(words[0]);
}

std::string reply_without_machine(std::string_view line, std::string_view why) {
    const Words words = split_words(line);
    const std::string word = words.empty() ? std::string() : common::lower_ascii(words[0]);
    // These four words mirror the help and quit rows of kCommandWords; a new alias there has to be
    // added here too.
    if (word == "help" || word == "?") return std::string(help_text());
    if (word == "quit" || word == "q") return std::string(debugger::zqp::close_marker);
    return "error: " + std::string(why);
}

std::string unknown_command_reply(std::string_view word) {
    return "unknown command '" + std::string(word) + "' (try 'help')";
}

}  // namespace frontend::zqp
