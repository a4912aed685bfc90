/*
 * Loads script texts into a host and checks what each outcome leaves behind: the returned error,
 * the active script, its watches and requests, the lines of its hooks and its log. Log output
 * takes two paths that the tests compare: records broadcast to a subscriber, collected by
 * published(), and lines the script keeps until take_log_lines() hands them over. Hooks run
 * against the fixture's fake view. A second fixture with a small heap shows that kept lines count
 * as script memory.
 */
#include "script_fixture.hpp"

#include "common/utf8.hpp"
#include "debugger/remote/channels.hpp"
#include "support/broadcast.hpp"

namespace debugger::script::testing {
namespace {

using remote::ZqpEvent;

class LoadingTest : public ScriptTest {
protected:
    LoadingTest() {
        // The sink has to exist before it can be subscribed to, and the subscription has to be in
        // place before a test loads anything, or records of the load would be missed.
        script->shared().log_state.sink.emplace(remote::script_log_capacity);
        receiver = script->shared().log_state.sink->subscribe();
    }

    // Gives the log records received so far, in order of arrival. std::get throws on an event of
    // another kind, so a stray event fails the test.
    std::vector<ZqpEvent::ScriptLog> published() {
        std::vector<ZqpEvent::ScriptLog> records;
        for (const ZqpEvent& event : test_support::received_so_far(*receiver)) {
            records.push_back(std::get<ZqpEvent::ScriptLog>(event.event));
        }
        return records;
    }

    std::unique_ptr<remote::BroadcastReceiver<ZqpEvent>> receiver;
};

TEST_F(LoadingTest, SyntaxErrorKeepsThePreviousScript) {
    load("function on_frame() return 'old' end");
    published();
    const auto failed = load_script(*script, "x = 1\nx = = 2\n");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().to_string(), "unexpected symbol near '=' (script:2)");
    const auto records = published();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, failed.error().to_string());
    EXPECT_EQ(records[0].level, ZqpEvent::Level::Error);
    EXPECT_EQ(records[0].handler, "load");
    EXPECT_EQ(records[0].frame, std::nullopt);
    EXPECT_EQ(on_frame(), std::vector<std::string>{"old"});
}

TEST_F(LoadingTest, FailedTopLevelKeepsItsRequestsAndRestoresTheWatches) {
    load("watch_mem(0x4000, 0x5AFF) watch_io(0xFE) function on_frame() return 'old' end");
    const auto failed = load_script(*script, "breakpoint(0x8000)\nwatch_mem(1, 2)\nwatch_io()\nerror('boom')\n"
                                             "function on_frame() return 'new' end");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().to_string(), "script:4: boom");
    const ScriptShared& shared = script->shared();
    EXPECT_EQ(shared.breakpoint_requests,
              (std::vector<BreakpointRequest>{{BreakpointRequest::Operation::Set, 0x8000}}));
    EXPECT_EQ(shared.mem_watch, (MemoryWatch{0x4000, 0x5AFF}));
    EXPECT_EQ(shared.io_watch, (IoWatch{IoWatch::Mode::Ports, {0xFE}}));
    EXPECT_EQ(on_frame(), std::vector<std::string>{"old"});
    EXPECT_EQ(published().back().level, ZqpEvent::Level::Error);
}

TEST_F(LoadingTest, ReturnAndExitEndTheTopLevelAsSuccess) {
    for (const char* text : {"function on_frame() return 1 end return", "function on_frame() return 1 end exit() x = ",
                             "function on_frame() return 1 end exit()"}) {
        const auto loaded = load_script(*script, text);
        if (std::string_view(text).ends_with("x = ")) {
            EXPECT_FALSE(loaded.ok()) << text;  // a syntax error is found before anything runs
            continue;
        }
        EXPECT_TRUE(loaded.ok()) << text;
        EXPECT_EQ(on_frame(), std::vector<std::string>{"1"});
    }
}

TEST_F(LoadingTest, LintWarnsOncePerLoad) {
    WarningCapture lint;
    load("function on_mem_write() end function on_io_write() end function on_io_read() end");
    EXPECT_EQ(lint.count_containing("[script] on_mem_write is defined but watch_mem(lo, hi) was never called"), 1u);
    EXPECT_EQ(lint.count_containing("[script] on_io_read/on_io_write is defined but watch_io was never called"), 1u);
    // A new load repeats the warning, and the third one sets both watches and adds none. The two
    // I/O hooks share a warning, so the total is 2 + 1 + 0 = 3.
    load("function on_mem_write() end");
    EXPECT_EQ(lint.count_containing("on_mem_write is defined"), 2u);
    load("watch_mem(0, 1) watch_io() function on_mem_write() end function on_io_write() end");
    EXPECT_EQ(lint.lines().size(), 3u);
}

TEST_F(LoadingTest, HookResultsBecomeLines) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"{'bp add pc $8000', 'bp list'}", {"bp add pc $8000", "bp list"}},
        {"5", {"5"}},
        {"nil", {}},
        {"{}", {}},
        {"{1, true, 2.5}", {"1", "true", "2.5"}},
        {"shared_nothing", {}},
        {"'one line'", {"one line"}},
    };
    for (const auto& [value, lines] : cases) EXPECT_EQ(evaluate(value), lines) << value;
    // Without array elements but not empty, the table becomes one line of its own. The address
    // after the prefix varies, so only the start is compared.
    const auto map = evaluate("{a = 1}");
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map[0].rfind("table: ", 0), 0u);
}

TEST_F(LoadingTest, HooksTakeIntegersAndMaps) {
    load("function on_interrupt(m) return m.source .. ',' .. m.vector .. ',' .. m.line end\n"
         "function on_rst(vector, m) return vector .. ',' .. m.pc .. ',' .. m.ret end\n"
         "function on_mem_write(address, value, pc) return address + value + pc end");
    // call_hook passes its fields as one table, call_rst_hook passes the vector and then the
    // table, and call_function passes plain integers. In decimal 0x38 is 56, and the last hook
    // sums 0x4000 + 1 + 2 = 16387.
    const HookField interrupt[] = {{"source", 1}, {"vector", 0xFF}, {"line", 200}};
    EXPECT_EQ(script->call_hook("on_interrupt", interrupt, &view, 3, 200), std::vector<std::string>{"1,255,200"});
    const HookField rst[] = {{"pc", 0x8000}, {"ret", 0x8001}, {"dm_active", 0}, {"line", 5}};
    EXPECT_EQ(script->call_rst_hook(0x38, rst, &view, 3, 5), std::vector<std::string>{"56,32768,32769"});
    const std::int64_t write[] = {0x4000, 1, 2};
    EXPECT_EQ(script->call_function("on_mem_write", write, &view, 3, std::uint16_t{9}),
              std::vector<std::string>{"16387"});
    // No on_frame is defined here, so the call gives no lines and leaves the recorded event name
    // untouched.
    EXPECT_TRUE(script->call_function("on_frame", {}, &view, 3, std::nullopt).empty());
    EXPECT_EQ(script->shared().log_state.event, "on_mem_write");
}

TEST_F(LoadingTest, FunctionNamesInDefinitionOrder) {
    EXPECT_TRUE(script->function_names().empty());
    EXPECT_FALSE(script->defines("on_frame"));
    // Only global functions written in the script count: hidden is local, alias holds a host
    // function and value is a number. The order is that of the text, not alphabetical.
    load("function zeta() end\nlocal function hidden() end\nfunction on_frame() end\nalias = print\n"
         "function alpha() end\nvalue = 5");
    EXPECT_EQ(script->function_names(), (std::vector<std::string>{"zeta", "on_frame", "alpha"}));
    EXPECT_TRUE(script->defines("on_frame"));
    EXPECT_FALSE(script->defines("hidden"));
    EXPECT_FALSE(script->defines("alias"));
    EXPECT_FALSE(script->defines("log"));
    EXPECT_FALSE(script->defines("on_fram"));
}

TEST_F(LoadingTest, ErrorLinesArePublishedAtTheErrorLevel) {
    load("function on_frame() error('bad thing') end");
    EXPECT_EQ(on_frame(9), std::vector<std::string>{"[script on_frame error: script:1: bad thing]"});
    const auto records = published();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "script:1: bad thing");
    EXPECT_EQ(records[0].handler, "on_frame");
    EXPECT_EQ(records[0].frame, 9u);
    EXPECT_EQ(records[0].level, ZqpEvent::Level::Error);
}

TEST_F(LoadingTest, LinesArePublishedAndKept) {
    view.set(RegisterId::PC, 0x8123);
    // One line from the top level and three from the hook give four records. The first has no PC,
    // as a load runs outside an event.
    load("log('top')\nfunction on_frame() print('a', 1, nil) debug('here') log('x') end");
    on_frame(4);
    const auto records = published();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].handler, "load");
    EXPECT_EQ(records[0].pc, std::nullopt);
    EXPECT_EQ(records[1].message, "a\t1\tnil");
    EXPECT_EQ(records[2].message, "script:2: here");
    EXPECT_EQ(records[3].handler, "on_frame");
    EXPECT_EQ(records[3].frame, 4u);
    EXPECT_EQ(records[3].pc, 0x8123);
    EXPECT_EQ(records[3].level, ZqpEvent::Level::Info);
    EXPECT_EQ(script->take_log_lines(), (std::vector<std::string>{"top", "a\t1\tnil", "script:2: here", "x"}));
    EXPECT_TRUE(script->take_log_lines().empty());
}

TEST_F(LoadingTest, LongLinesArePublishedCutOnACharacterBoundary) {
    // The text is 1 + 19999 * 2 + 1 = 40000 bytes. The leading a puts each two-byte character at
    // an odd offset, so a cut at an even length would split one; the published part is 1 + 16383 *
    // 2 = 32767 bytes.
    load("function on_frame() log('a' .. string.rep('\\u{E9}', 19999) .. 'a') end");
    on_frame();
    const auto records = published();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].original_bytes, 40000u);
    EXPECT_EQ(records[0].message.size(), 32767u);
    EXPECT_TRUE(common::is_utf8(records[0].message));
    EXPECT_EQ(script->take_log_lines().at(0).size(), 40000u);

    EXPECT_EQ(cut_at_character("abc", 3), "abc");
    // Byte 3 is the first half of a character, so the cut moves back to 2. Below, a limit of 4
    // falls inside the second three-byte character and moves back to 3.
    EXPECT_EQ(cut_at_character("ab\xC3\xA9", 3), "ab");
    EXPECT_EQ(cut_at_character("\xE2\x82\xAC\xE2\x82\xAC", 4), "\xE2\x82\xAC");
}

TEST_F(LoadingTest, NothingIsPublishedWithoutASubscriber) {
    receiver.reset();
    load("log('unseen')");
    receiver = script->shared().log_state.sink->subscribe();
    EXPECT_TRUE(published().empty());
    EXPECT_EQ(script->take_log_lines(), std::vector<std::string>{"unseen"});
}

// A frame's log output stops at 64 KiB with one line saying so; the next
// frame logs again. Control bytes and bytes that are not UTF-8 reach no line
// raw.
TEST_F(LoadingTest, LogOutputIsCappedPerFrameAndControlBytesAreEscaped) {
    // One call asks for 100 * 999 = 99900 bytes. 65 whole lines fit into 65536, and the notice
    // makes 66 kept lines.
    load("function on_frame() for i = 1, 100 do log(string.rep('z', 999)) end end");
    // Frame 1 runs twice because the budget belongs to the frame number, not to the call: the
    // second run keeps nothing, not even another notice.
    for (const std::uint32_t frame : {1u, 1u, 2u}) {
        on_frame(frame);
        const auto kept = script->take_log_lines();
        std::size_t bytes = 0;
        for (const std::string& line : kept) bytes += line.size();
        if (frame == 1 && bytes == 0) continue;  // the frame's budget is spent
        ASSERT_FALSE(kept.empty()) << frame;
        EXPECT_EQ(kept.back(), "log output suppressed");
        EXPECT_EQ(kept.size(), log_bytes_per_frame / 1000 + 1);
        EXPECT_LE(bytes, log_bytes_per_frame);
    }
    // Lua sees decimal escapes here: \27 is 0x1B, and \194\155 is the bytes C2 9B, valid UTF-8 for
    // a control character. These come out as hex escapes, while tab and backslash stay as they
    // are.
    load("function on_frame() log('a\\0b\\27[2J\\tc\\127\\\\\\194\\155') log('raw\\155[2J\\255') "
         "print('p', '\\r') error('e\\7', 0) end");
    EXPECT_EQ(on_frame(), std::vector<std::string>{"[script on_frame error: e\\x07]"});
    EXPECT_EQ(script->take_log_lines(), (std::vector<std::string>{"a\\x00b\\x1B[2J\tc\\x7F\\\\xC2\\x9B",
                                                                  "raw\\x9B[2J\\xFF", "p\t\\x0D"}));
}

// The log budget of loading is one load's, not shared by every later load.
TEST_F(LoadingTest, EachLoadHasItsOwnLogBudget) {
    load("for i = 1, 100 do log(string.rep('z', 999)) end");
    EXPECT_EQ(script->take_log_lines().back(), "log output suppressed");
    load("log('next')");
    EXPECT_EQ(script->take_log_lines(), std::vector<std::string>{"next"});
}

// Megabytes of log lines take longer than the time bound in a sanitized build
// on a loaded machine; the memory cap is what these tests meet.
class SmallMemoryTest : public ScriptTest {
protected:
    SmallMemoryTest()
        : ScriptTest(ScriptLimits{.memory_bytes = 8 << 20, .call_depth = 64, .time = std::chrono::minutes(10)}) {}
};

// Lines kept over many frames without a flush, each frame within its log
// budget, meet the memory cap.
TEST_F(SmallMemoryTest, LogLinesCountAgainstTheMemoryCap) {
    load("function on_frame() log(string.rep('x', 60000)) end");
    std::vector<std::string> lines;
    // The hook returns nothing, so lines appear only when it fails. A new frame number gives each
    // call a fresh log budget, and the bound of 1000 ends the loop if the cap is never met.
    std::uint32_t frame = 0;
    while (lines.empty() && frame < 1000) lines = on_frame(++frame);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("not enough memory"), std::string::npos) << lines[0];
    const auto kept = script->take_log_lines();
    // 8388608 / 60000 is about 139.8, so fewer than 140 lines fit; the lower bound leaves room for
    // the script's own memory.
    EXPECT_GT(kept.size(), 100u);
    EXPECT_LT(kept.size(), 140u);
    EXPECT_EQ(evaluate_one("(function() for i = 1, 4 do log(string.rep('y', 1 << 20)) end return 'ok' end)()"), "ok");
}

}  // namespace
}  // namespace debugger::script::testing
