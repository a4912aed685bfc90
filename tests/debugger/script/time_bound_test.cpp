#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "script_fixture.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/thread_clock.hpp"

namespace debugger::script::testing {
namespace {

using namespace std::chrono_literals;
// The bound is wall time, so a call never uses more processor time than the
// bound before it stops; how long it takes to return is measured in the
// thread's processor time, which a busy machine does not stretch.
using Clock = test_support::ThreadCpuClock;

// How much processor time past its bound a stopped call may use: the work up
// to the next check and the unwinding, with room for a sanitized build, and
// more where a case copies or allocates large blocks between two checks.
constexpr auto kGrace = 500ms;
constexpr auto kBlockGrace = 1s;

class TimeBoundTest : public ScriptTest {
protected:
    explicit TimeBoundTest(std::chrono::milliseconds bound = 200ms)
        : ScriptTest(ScriptLimits{.time = bound, .stop = &stopping}) {}

    // Runs on_frame once and gives its lines and the processor time it used.
    std::pair<std::vector<std::string>, Clock::duration> timed_frame() {
        const auto start = Clock::now();
        auto lines = on_frame();
        return {std::move(lines), Clock::now() - start};
    }

    std::atomic<bool> stopping{false};
};

// Hooks that would hold the thread for seconds or for ever, each by a way
// around the operation count: pattern backtracking in C, huge built-in
// results, and allocation within the limits. Each stays far from the
// operation count and the memory cap, so on a machine of any speed the time
// bound is the only one it can meet.
TEST_F(TimeBoundTest, EveryWayAroundTheCountEndsAtTheBound) {
    const std::string timed_out = "[script on_frame error: script stopped: took longer than 0.2 s]";
    struct Case {
        const char* name;
        const char* body;
    };
    const Case cases[] = {
        {"backtracking pattern", "return string.find(string.rep('a', 400), '.-.-.-b')"},
        {"pattern of many lazy items", "return string.rep('a', 30000):find(string.rep('a-', 12) .. 'b')"},
        {"gsub over a backtracking pattern", "return string.gsub(string.rep('a', 400), '.-.-.-b', '')"},
        {"many string.rep results", "for i = 1, 1e9 do local s = string.rep('x', 1e6) end"},
        {"table.move over a huge range", "table.move({}, 1, 1 << 50, 2)"},
        {"table.insert under a huge length",
         "table.insert(setmetatable({}, {__len = function() return math.maxinteger - 1 end}), 1, 'x')"},
        {"table.remove under a huge length",
         "table.remove(setmetatable({}, {__len = function() return math.maxinteger - 1 end}), 1)"},
        {"heavy allocation", "local s = string.rep('x', 1 << 20) for i = 1, 1e7 do local u = s .. i end"},
        // Each block is built in a buffer and then copied, while the last
        // one is still held: three at once stay well under the memory cap.
        {"fresh memory of huge blocks", "for i = 1, 1e9 do local s = string.rep('x', 6e7) end"},
        {"plain find of a long needle",
         "return string.rep('a', 1e6):find(string.rep('a', 1e5) .. 'b', 1, true)"},
        {"balanced match at every opening", "return string.rep('(', 1e6):find('%b()')"},
        {"back reference at every place", "return string.rep('a', 1e6):find('(.*)%1b')"},
        {"table.concat of many numbers",
         "local b = {string.byte(string.rep('a', 500000), 1, -1)} for i = 1, #b do b[i] = b[i] / 7 end\n"
         "local t = {} for k = 1, 4 do table.move(b, 1, #b, #t + 1, t) end\n"
         "for k = 1, 1e9 do local s = table.concat(t, ',') end"},
    };
    // AddressSanitizer's allocator copies a growing block a byte at a time,
    // outside any check the script host can make.
    const auto grace = test_support::under_address_sanitizer() ? 3 * kBlockGrace : kBlockGrace;
    std::size_t disabled = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        load(std::string("function on_frame()\n") + test.body + "\nend");
        const auto [lines, took] = timed_frame();
        EXPECT_LT(took, 200ms + grace);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], timed_out);
        EXPECT_TRUE(script->hooks_disabled());
        // The next frame runs without the script's hooks until it is loaded again.
        EXPECT_TRUE(on_frame().empty());
        EXPECT_EQ(warnings.count_containing("the script's hooks are disabled"), ++disabled);
        load("function on_frame() return 'again' end");
        EXPECT_EQ(on_frame(), std::vector<std::string>{"again"});
    }
    EXPECT_EQ(evaluate_one("#string.rep('', 1 << 60)"), "0");
}

class OneMinuteBoundTest : public TimeBoundTest {
protected:
    OneMinuteBoundTest() : TimeBoundTest(std::chrono::minutes(1)) {}
};

// A message handler that loops with the hooks off still counts its
// operations: the limit ends the run long before the time bound, on a build
// of any speed.
TEST_F(OneMinuteBoundTest, ALoopingMessageHandlerMeetsTheOperationLimit) {
    load("function on_frame()\n"
         "local function h() while true do end end\n"
         "while true do xpcall(function() while true do end end, h) end\n"
         "end");
    const auto lines = on_frame();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Too many operations"), std::string::npos) << lines[0];
    EXPECT_FALSE(script->hooks_disabled());
}

// Parsing costs time that grows faster than the text for some chains (a
// megabyte of them takes half a minute); compiling shares the run's bound,
// when loading a script and when evaluating an expression.
TEST_F(TimeBoundTest, CompilingStopsAtTheBound) {
    const auto repeated = [](std::string_view piece, std::size_t bytes) {
        std::string text;
        while (text.size() < bytes) text += piece;
        return text;
    };
    const auto evaluated = [&](const std::string& expression) -> common::Result<void> {
        auto value = script->evaluate(expression);
        if (!value) return value.take_error();
        return common::success();
    };
    const std::string elseif_chain = "if x then " + repeated("elseif''then ", 1 << 20) + "end";
    const std::string and_or_chain = "x " + repeated("and x or x ", 1 << 20);
    const std::string dead_code = "if false then " + repeated("y = y + 1 ", 16 << 20) + "end";
    const std::pair<const char*, std::function<common::Result<void>()>> cases[] = {
        {"elseif chain", [&] { return load_script(*script, elseif_chain); }},
        {"dead code", [&] { return load_script(*script, dead_code); }},
        {"and/or chain evaluated", [&] { return evaluated(and_or_chain); }},
    };
    load("function on_frame() return 'kept' end");
    for (const auto& [name, compile] : cases) {
        SCOPED_TRACE(name);
        const auto start = Clock::now();
        const auto result = compile();
        EXPECT_LT(Clock::now() - start, 200ms + kGrace);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().to_string(), "script stopped: took longer than 0.2 s");
    }
    EXPECT_TRUE(script->defines("on_frame"));
    // A script longer than one slice of the text reads whole, tokens across
    // slices included; small beside the wall-time bound on a busy machine.
    const std::string line = "n = n + 1 -- a comment of some length to cross the slices\n";
    load("n = 0 " + repeated(line, line.size() * 200) +
         "function on_frame() return n end");
    EXPECT_EQ(on_frame(), std::vector<std::string>{"200"});
}

class OneSecondBoundTest : public TimeBoundTest {
protected:
    OneSecondBoundTest() : TimeBoundTest(ScriptLimits{}.time) {}
};

TEST_F(OneSecondBoundTest, AnEvaluationStopsAfterOneSecond) {
    const auto start = std::chrono::steady_clock::now();
    const auto start_used = Clock::now();
    const auto result =
        script->evaluate("string.rep('a', 30000):find(string.rep('a-', 12) .. 'b')");
    const auto used = Clock::now() - start_used;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(), "script stopped: took longer than 1 s");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_LT(used, 1s + kGrace);
}

// A stop is no fault of the script: no error line, no warning, the hooks
// stay enabled, whether the hook hangs or does nothing.
TEST_F(TimeBoundTest, AStoppingProgramEndsAHookAtOnceAndQuietly) {
    for (const char* hook : {"function on_frame() while true do pcall(string.find, string.rep('a', 400), '.-.-.-b') end end",
                             "function on_frame() end"}) {
        SCOPED_TRACE(hook);
        test_support::LogCapture log{"debugger::script"};
        load(hook);
        stopping = true;
        const auto [lines, took] = timed_frame();
        EXPECT_EQ(lines, std::vector<std::string>{});
        EXPECT_LT(took, 100ms);
        EXPECT_FALSE(script->last_call_failed());
        EXPECT_EQ(log.texts(spdlog::level::warn), std::vector<std::string>{});
        stopping = false;
        EXPECT_FALSE(script->hooks_disabled());
    }
}

TEST_F(TimeBoundTest, ScriptsCannotSetFinalizers) {
    const char* setters[] = {
        "setmetatable({}, {__gc = function() while true do end end})",
        "setmetatable({}, {__gc = true})",
    };
    for (const char* setter : setters) {
        const auto loaded = load_script(*script, setter);
        ASSERT_FALSE(loaded.ok()) << setter;
        EXPECT_NE(loaded.error().to_string().find("finalizers (__gc) are not available to scripts"),
                  std::string::npos)
            << loaded.error().to_string();
    }
    // A metatable given __gc afterwards never finalizes: Lua marks objects when the metatable is set.
    load("local mt = {} setmetatable({}, mt) mt.__gc = function() while true do end end");
    EXPECT_EQ(evaluate_one("getmetatable(setmetatable({}, {__index = {x = 5}})).__index.x"), "5");
}

TEST_F(TimeBoundTest, XpcallHandsTheErrorToItsHandler) {
    EXPECT_EQ(evaluate_one("select(2, xpcall(function(a, b) error(a .. b, 0) end, function(e) return 'h:' .. e end,"
                           " 'x', 'y'))"),
              "h:xy");
    EXPECT_EQ(evaluate_one("table.concat({tostring(xpcall(function(a) return a + 1, 'r' end, print, 1))}, ',')"),
              "true");
    EXPECT_EQ(evaluate_one("select('#', xpcall(function(a) return a + 1, 'r' end, print, 1))"), "3");
    EXPECT_EQ(evaluate_one("select(2, xpcall(error, function(e) error('again', 0) end, 'first'))"), "again");
}

// The bounded library keeps the stock results.
TEST_F(TimeBoundTest, BoundedLibraryResultsMatchLua) {
    const std::pair<const char*, const char*> cases[] = {
        {"table.concat({string.find('hello world', 'o w')}, ',')", "5,7"},
        {"table.concat({string.find('hello', 'l+')}, ',')", "3,4"},
        {"table.concat({string.find('hello', '(h)(e)')}, ',')", "1,2,h,e"},
        {"table.concat({string.find('a.b', '.', 1, true)}, ',')", "2,2"},
        {"tostring(string.find('abc', 'b', 3))", "nil"},
        {"tostring(string.find('abc', '', 10))", "nil"},
        {"string.find('abc', '', 4)", "4"},
        {"string.find('abcabc', 'c', -2)", "6"},
        {"string.match('key = value', '(%w+)%s*=%s*(%w+)')", "key"},
        {"select(2, string.match('key = value', '(%w+)%s*=%s*(%w+)'))", "value"},
        {"string.match('  trim  ', '^%s*(.-)%s*$')", "trim"},
        {"string.match('f(a(b)c)d', '%b()')", "(a(b)c)"},
        {"string.match('THE (quick) fox', '%f[%a]%a+%f[%A]')", "THE"},
        {"string.match('hello', '()ll()')", "3"},
        {"string.match('abab', '(ab)%1')", "ab"},
        {"string.match('x=[[a]]', '%[(%[?)(.-)%]%1%]')", ""},
        {"string.match('2024-01-15', '(%d+)-(%d+)-(%d+)')", "2024"},
        {"string.match('[a-z]', '[%[%]]')", "["},
        {"string.match('a]b', '[]]')", "]"},
        {"string.match('abc', '[^a]+')", "bc"},
        {"string.match('0x1F', '%x+', 3)", "1F"},
        {"string.match('abc', 'b?c')", "bc"},
        {"string.match('aaa', 'a-$')", "aaa"},
        {"string.match('a$b', 'a$b')", "a$b"},
        {"tostring(string.match('abc', '^b'))", "nil"},
        {"select(2, string.gsub('hello world', 'o', '0'))", "2"},
        {"string.gsub('hello world', '(%w+)', '<%1>')", "<hello> <world>"},
        {"string.gsub('hello', '', '-')", "-h-e-l-l-o-"},
        {"string.gsub('abc', '%w', '%0%0', 2)", "aabbc"},
        {"string.gsub('$name is $age', '%$(%w+)', {name = 'Ann', age = 7})", "Ann is 7"},
        {"string.gsub('a b', '%w', function(c) if c == 'a' then return 'A' end end)", "A b"},
        {"string.gsub('abc', '^a', 'X')", "Xbc"},
        {"string.gsub('a,b,,c', ',', ';')", "a;b;;c"},
        {"string.gsub('x', 'x', '%%')", "%"},
        {"string.gsub('hello', '()l', '%1')", "he34o"},
        {"(function() local t = {} for w in string.gmatch('one two  three', '%a+') do t[#t + 1] = w end "
         "return table.concat(t, '|') end)()",
         "one|two|three"},
        {"(function() local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end "
         "return table.concat(t, '|') end)()",
         "a1|b2"},
        {"(function() local t = {} for w in string.gmatch('abc', '') do t[#t + 1] = 'e' end return #t end)()", "4"},
        {"(function() local t = {} for w in string.gmatch('hello world', '%a+', 3) do t[#t + 1] = w end "
         "return table.concat(t, '|') end)()",
         "llo|world"},
        {"('x'):rep(3, ', ')", "x, x, x"},
        {"('ab'):rep(0)", ""},
        {"#('abc'):rep(1000, '-')", "3999"},
        {"table.concat(table.move({1, 2, 3, 4, 5}, 1, 3, 3), ',')", "1,2,1,2,3"},
        {"table.concat(table.move({1, 2, 3, 4, 5}, 3, 5, 1), ',')", "3,4,5,4,5"},
        {"table.concat(table.move({1, 2}, 1, 2, 2, {9}), ',')", "9,1,2"},
        {"table.concat({1, 'b', 3.5}, ', ')", "1, b, 3.5"},
        {"table.concat({1, 2, 3, 4}, '', 2, 3)", "23"},
        {"table.concat({1, 2}, '-', 3)", ""},
        {"table.concat(setmetatable({}, {__index = function(_, i) return i * 2 end, __len = function() return 3 end}))",
         "246"},
        {"select(2, pcall(table.concat, {1, {}, 3}))", "invalid value (at index 2) in table for 'concat'"},
        {"(function() local t = {1, 2, 3} table.insert(t, 'e') table.insert(t, 1, 's') table.insert(t, 3, 'm') "
         "return table.concat(t, ',') end)()",
         "s,1,m,2,3,e"},
        {"(function() local t = {1, 2, 3, 4} local a, b, c = table.remove(t, 1), table.remove(t), table.remove(t, 2) "
         "return table.concat({a, b, c, #t, t[1]}, ',') end)()",
         "1,4,3,1,2"},
        {"(function() local t = {} return tostring(table.remove(t)) .. #t .. tostring(table.remove(t, 0)) end)()",
         "nil0nil"},
        {"(function() local t = {1, 2} table.insert(t, 3, 'x') return table.concat(t, ',') end)()", "1,2,x"},
        {"select(2, pcall(table.insert, {1, 2}, 4, 'x')):match('%((.-)%)$')", "position out of bounds"},
        {"select(2, pcall(table.insert, {1, 2}, 0, 'x')):match('%((.-)%)$')", "position out of bounds"},
        {"select(2, pcall(table.insert, {}, 1, 2, 3))", "wrong number of arguments to 'insert'"},
        {"select(2, pcall(table.remove, {1, 2}, 4)):match('%((.-)%)$')", "position out of bounds"},
        {"select(2, pcall(table.insert, 5, 1)):match('%((.-)%)$')", "table expected, got number"},
        {"(function() local log = {} local p = setmetatable({}, {__len = function() return 2 end, "
         "__index = function(_, i) return 'v' .. i end, __newindex = function(_, i, v) log[#log + 1] = i .. '=' .. "
         "tostring(v) end}) table.insert(p, 1, 'n') return table.concat(log, ' ') end)()",
         "3=v2 2=v1 1=n"},
        {"(function() local t = {5, 2, 8, 1, 9, 3} table.sort(t) return table.concat(t, ',') end)()",
         "1,2,3,5,8,9"},
        {"(function() local t = {'b', 'c', 'a'} table.sort(t, function(x, y) return x > y end) "
         "return table.concat(t, ',') end)()",
         "c,b,a"},
        {"(function() local t = {} for i = 1, 1000 do t[i] = (i * 7919) % 1000 end table.sort(t) "
         "for i = 2, 1000 do if t[i - 1] > t[i] then return 'unsorted' end end return 'sorted' end)()",
         "sorted"},
    };
    for (const auto& [expression, expected] : cases) {
        EXPECT_EQ(evaluate_one(expression), expected) << expression;
    }
}

// Each byte of a format is work in C between two looks at the clock. The
// refusal is what is checked here, so the bound leaves a sanitized build on a
// loaded machine room to build the long strings.
class LongFormatTest : public TimeBoundTest {
protected:
    LongFormatTest() : TimeBoundTest(10s) {}
};

TEST_F(LongFormatTest, LongFormatsAreRefused) {
    for (const char* call : {"string.format", "string.pack", "string.packsize", "string.unpack"}) {
        load(std::string("function on_frame() return ") + call + "(string.rep('x', (1 << 20) + 1), '') end");
        const auto lines = on_frame();
        ASSERT_EQ(lines.size(), 1u) << call;
        EXPECT_NE(lines[0].find("format too long (more than 1048576 bytes)"), std::string::npos) << lines[0];
    }
    EXPECT_EQ(evaluate_one("#string.format(string.rep('%%', 1 << 19))"), "524288");
}

TEST_F(TimeBoundTest, MalformedPatternsAreErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"string.find('a', '%')", "malformed pattern (ends with '%')"},
        {"string.find('a', '[a')", "malformed pattern (missing ']')"},
        {"string.find('a', '(a')", "unfinished capture"},
        {"string.match('a', 'a)')", "invalid pattern capture"},
        {"string.find('a', '%1')", "invalid capture index %1"},
        {"string.find('a', '%b')", "missing arguments to '%b'"},
        {"string.find('a', '%fa')", "missing '[' after '%f' in pattern"},
        {"string.gsub('a', 'a', '%2')", "invalid capture index %2"},
        {"string.gsub('a', 'a', '%x')", "invalid use of '%' in replacement string"},
        {"string.gsub('a', 'a', {a = {}})", "invalid replacement value (a table)"},
        {"string.find(string.rep('a', 300), string.rep('a?', 300))", "pattern too complex"},
    };
    for (const auto& [expression, message] : cases) {
        load(std::string("function on_frame() return ") + expression + " end");
        const auto lines = on_frame();
        ASSERT_EQ(lines.size(), 1u) << expression;
        EXPECT_NE(lines[0].find(message), std::string::npos) << expression << "\n" << lines[0];
    }
}

}  // namespace
}  // namespace debugger::script::testing
