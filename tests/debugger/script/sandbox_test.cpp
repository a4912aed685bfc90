/*
 * Checks what a script is kept from doing: reaching the host through library functions, loading
 * precompiled chunks, running or allocating without end, nesting calls too deeply, and leaving
 * altered libraries to the next script. A limit that is hit ends the current call with a single
 * error line, which pcall cannot prevent, and the script stays loaded for further calls. Tests of
 * the operation and memory limits use a fixture with a distant time bound.
 */
#include "script_fixture.hpp"

namespace debugger::script::testing {
namespace {

using SandboxTest = ScriptTest;

TEST_F(SandboxTest, HostReachingGlobalsAreAbsent) {
    for (const char* name : {"io", "os", "require", "load", "loadfile", "dofile", "string.dump", "collectgarbage",
                             "package", "debug.getinfo", "coroutine"}) {
        // Looking up a field can raise an error when its parent is missing or, like debug here, is
        // a function. The pcall turns that into ok == false, which counts as absent just as a
        // plain nil does.
        const std::string probe = std::string("(function() local ok, v = pcall(function() return ") + name +
                                  " end) return (not ok or v == nil) and 'nil' or 'present' end)()";
        EXPECT_EQ(evaluate(probe), std::vector<std::string>{"nil"}) << name;
    }
    EXPECT_EQ(evaluate_one("string.rep('ab', 2) .. math.max(1, 2) .. table.concat({1, 2}) .. utf8.char(65)"),
              "abab212A");
}

TEST_F(SandboxTest, BinaryChunksAreNotLoaded) {
    // The leading escape byte and Lua mark a precompiled chunk. The explicit length of 6 keeps the
    // final zero byte, at which a plain C string would end.
    const auto loaded = load_script(*script, std::string("\x1bLua\x54\x00", 6));
    ASSERT_FALSE(loaded.ok());
    EXPECT_FALSE(script->loaded());
}

// The operation and memory limits, with the time bound far off: on a machine
// of any speed, busy or idle, each case can meet only the limit it tests.
class UntimedSandboxTest : public ScriptTest {
protected:
    UntimedSandboxTest() : ScriptTest(ScriptLimits{.time = std::chrono::minutes(10)}) {}
};

TEST_F(UntimedSandboxTest, EndlessHookStopsOnceAndTheNextCallStartsAfresh) {
    // The global calls keeps its value after the stopped run, so the second call skips the endless
    // loop. Its million iterations must fit into a fresh operation budget, not into what the first
    // call left.
    load("calls = 0\n"
         "function on_frame()\n"
         "  calls = calls + 1\n"
         "  if calls == 1 then while true do end end\n"
         "  local n = 0\n"
         "  for i = 1, 1000000 do n = n + 1 end\n"
         "  return n\n"
         "end");
    const auto first = on_frame();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].rfind("[script on_frame error: ", 0), 0u) << first[0];
    EXPECT_NE(first[0].find("Too many operations"), std::string::npos) << first[0];
    EXPECT_EQ(first[0].back(), ']');
    EXPECT_EQ(on_frame(), std::vector<std::string>{"1000000"});
}

TEST_F(UntimedSandboxTest, PcallCannotSwallowTheOperationLimit) {
    // If the limit were an ordinary error, pcall or xpcall would catch it, and these hooks would
    // run on or return 'escaped'. Nesting pcall in pcall must not help either.
    const char* escapes[] = {
        "function on_frame() while true do pcall(function() while true do end end) end end",
        "function on_frame() for i = 1, 3 do pcall(function() while true do end end) end return 'escaped' end",
        ("function on_frame() local ok = xpcall(function() while true do end end, function(e) return e end)"
         " return 'escaped' end"),
        "function on_frame() while true do pcall(pcall, pcall, function() while true do end end) end end",
    };
    for (const char* text : escapes) {
        load(text);
        const auto lines = on_frame();
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_NE(lines[0].find("Too many operations"), std::string::npos) << text << "\n" << lines[0];
    }
}

TEST_F(UntimedSandboxTest, MemoryCapEndsTheRunAndTheHostStaysUsable) {
    // The cap is met in different ways: by one request of 1 GiB, by many strings kept in a table,
    // by a string that doubles up to 64 times, and by large strings dropped at once. Appending i
    // makes each stored string distinct, so each needs memory of its own.
    const char* hogs[] = {
        "function on_frame() return #string.rep('x', 1 << 30) end",
        "function on_frame() local t, s = {}, string.rep('x', 1 << 20) for i = 1, 1 << 40 do t[i] = s .. i end end",
        "function on_frame() local t = {} local s = 'y' for i = 1, 64 do s = s .. s t[i] = s end end",
        "function on_frame() for i = 1, 1e9 do local s = string.rep('x', 2e8) end end",
    };
    for (const char* text : hogs) {
        load(text);
        const auto lines = on_frame();
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_EQ(lines[0].rfind("[script on_frame error: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("not enough memory"), std::string::npos) << text << "\n" << lines[0];
        // The cap ends one run; the script stays loaded and its hook runs again.
        EXPECT_FALSE(script->hooks_disabled()) << text;
        // The second run has to fail with the same text, so nothing left over from the first may
        // change the outcome.
        EXPECT_EQ(on_frame(), lines) << text;
    }
    EXPECT_EQ(evaluate_one("#string.rep('x', 1 << 20)"), "1048576");
}

TEST_F(SandboxTest, CallNestingStopsAt64) {
    // Adding 1 after the inner call, and storing the result in a local, keeps these from being
    // tail calls, which would not deepen the stack. f(64) nests 64 calls and passes, so the hook
    // itself is not counted; f(65) fails.
    load("function f(n) if n > 1 then return 1 + f(n - 1) end return 1 end\n"
         "function on_frame(depth) local result = f(depth) return result end");
    const std::int64_t allowed[] = {64};
    EXPECT_EQ(script->call_function("on_frame", allowed, &view, 0, std::nullopt), std::vector<std::string>{"64"});
    const std::int64_t too_deep[] = {65};
    const auto lines = script->call_function("on_frame", too_deep, &view, 0, std::nullopt);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("call nesting exceeds 64"), std::string::npos) << lines[0];

    // The same limit holds at the top level of a load.
    EXPECT_TRUE(load_script(*script, "function f(n) if n > 1 then return 1 + f(n - 1) end return 1 end f(64)").ok());
    EXPECT_FALSE(load_script(*script, "function f(n) if n > 1 then return 1 + f(n - 1) end return 1 end f(65)").ok());
}

TEST_F(SandboxTest, ErrorsOfAnyValueAreRendered) {
    // Level 0 leaves out the position. A table gets a fixed text and its __tostring is not run,
    // since the one here would never return.
    const std::pair<const char*, const char*> cases[] = {
        {"error('plain', 0)", "plain"},
        {"error(42)", "42"},
        {"error({})", "(error object is a table value)"},
        {"error(setmetatable({}, {__tostring = function() while true do end end}))",
         "(error object is a table value)"},
        {"nil + 1", "script:1: attempt to perform arithmetic on a nil value"},
    };
    for (const auto& [body, text] : cases) {
        load(std::string("function on_frame() ") + (std::string(body).starts_with("nil") ? "return " : "") + body +
             " end");
        EXPECT_EQ(on_frame(), std::vector<std::string>{std::string("[script on_frame error: ") + text + "]"}) << body;
    }
}

// Nothing one script changes in the libraries or the string metatable
// reaches the next one loaded, nor an evaluation after it.
TEST_F(SandboxTest, EachLoadGetsFreshLibraries) {
    load("string.format = function() return 'replaced' end\n"
         "table.concat = nil\n"
         "getmetatable('').__index = {upper = function() return 'hijacked' end}\n"
         "getmetatable('').__add = function() return 'added' end");
    // With fresh libraries this gives 5, A and 12. Adding a table to a string raises an error
    // again, so pcall gives false.
    EXPECT_EQ(evaluate_one("string.format('%d', 5) .. ('a'):upper() .. table.concat({1, 2}) .. "
                           "tostring(pcall(function() return 'a' + {} end))"),
              "5A12false");
    EXPECT_EQ(script->evaluate("string.format('%x', 255)").value(), "ff");
}

// exit() is no error: the hook stops there without an error line, and what it logged before is
// kept.
TEST_F(SandboxTest, ExitEndsAHookWithoutLines) {
    load("function on_frame() log('before') exit() log('after') end");
    EXPECT_TRUE(on_frame().empty());
    EXPECT_EQ(script->take_log_lines(), std::vector<std::string>{"before"});
}

}  // namespace
}  // namespace debugger::script::testing
