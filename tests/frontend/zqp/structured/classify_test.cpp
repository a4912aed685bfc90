/*
 * Feeds made-up replies to classify_reply and checks which error code, if any, each one yields.
 * Every row passes its command line through split_words first, because the verdict depends on the
 * command as well as on the reply text. One table covers the general rules and their order, the
 * other the looser rules for script eval. No machine or command runs here, so the replies need not
 * be ones a real command would give.
 */
#include "frontend/zqp/structured/classify.hpp"

#include <gtest/gtest.h>

namespace frontend::zqp::structured {
namespace {

// One table row: classify_reply sees only line and reply, while rule names the row in a failure
// message.
struct Row {
    const char* rule;
    const char* line;
    const char* reply;
    const char* code;  // empty: success
};

// Some replies fit two rules, and those rows pin the order. "control error: not supported" must
// stay a controller_conflict, and "error: layers not supported" must be unsupported, not
// command_failed. Near misses such as "index 9" or a capital "Sld error:" must give no code, and
// an error on the second line does not count.
TEST(ClassifyReply, TheFirstMatchingRuleDecides) {
    const Row rows[] = {
        {"control error", "reset", "control error: control held by ide", "controller_conflict"},
        {"control error before not supported", "reset", "control error: not supported", "controller_conflict"},
        {"unknown symbol", "sym x", "sym: unknown symbol: x", "command_failed"},
        {"map add", "map add 8000-9FFF 5", "map add: overlaps", "command_failed"},
        {"map del", "map del 8000", "map del: no window at 8000", "command_failed"},
        {"wp del", "wp del 3", "wp del: nothing", "command_failed"},
        {"empty call stack", "finish", "call stack empty", "command_failed"},
        {"no history", "sb", "no earlier state in history", "command_failed"},
        {"history, not exactly", "sb", "no earlier state in history!", ""},
        {"not supported", "copper", "copper not supported by this machine", "unsupported"},
        {"only available", "sd", "SD cards are only available on the Next", "unsupported"},
        {"not supported before error:", "x", "error: layers not supported", "unsupported"},
        {"error:", "mem write 0 1", "error: ROM is read-only", "command_failed"},
        {"named error", "sld a.sld", "sld error: bad record", "command_failed"},
        {"two-word named error", "sb", "stepback load error: broken", "command_failed"},
        {"capital before error:", "x", "Sld error: bad", ""},
        {"not an address", "x", "bp: not an address", "command_failed"},
        {"bad page", "x", "map: bad page 300", "command_failed"},
        {"usage", "mem", "usage: mem <addr> [len]", "command_failed"},
        {"unknown command", "bogus", "unknown command 'bogus' (try 'help')", "command_failed"},
        {"bad", "x", "bad register name", "command_failed"},
        {"no such field", "get a.b", "no such field: a.b", "command_failed"},
        {"index out of range", "get a.9", "index 9 out of range", "command_failed"},
        {"index alone", "x", "index 9", ""},
        {"ordinary", "frame", "frame 12", ""},
        {"second line error", "bt", "#0 8000\nerror: later", ""},
        {"carriage return", "x", "usage: x\r\nmore", "command_failed"},
        {"empty", "x", "", ""},
    };
    for (const Row& row : rows) {
        const auto code = classify_reply(split_words(row.line), row.reply);
        // A reply without an error gives no code at all; value_or turns that into the empty string
        // the table uses for success.
        EXPECT_EQ(code.value_or(""), row.code) << row.rule;
    }
}

// The reply to script eval is a value the script chose, so text like "error: nothing" is still a
// success; only "eval error" and the usage line fail. The word script matches in any case here,
// but eval must be lower case: "script EVAL x" falls back to the general rules and becomes
// unsupported.
TEST(ClassifyReply, ScriptEvalFailsOnlyOnItsOwnErrors) {
    const Row rows[] = {
        {"value with not supported", "script eval x", "feature not supported", ""},
        {"value like an error", "SCRIPT eval x", "error: nothing", ""},
        {"eval error", "script eval (", "eval error: syntax", "command_failed"},
        {"usage", "script eval", "usage: script eval <code>", "command_failed"},
        {"not eval exactly", "script EVAL x", "feature not supported", "unsupported"},
        {"other script command", "script list", "error: none", "command_failed"},
    };
    for (const Row& row : rows) {
        const auto code = classify_reply(split_words(row.line), row.reply);
        EXPECT_EQ(code.value_or(""), row.code) << row.rule;
    }
}

}  // namespace
}  // namespace frontend::zqp::structured
