// The script's own lines: log, print, debug and bt.

#include <fmt/format.h>

#include "debugger/script/lua_host.hpp"
#include "debugger/sld.hpp"

namespace debugger::script {
namespace {

// Appends the Lua string on top of the stack as a log line.
int append_top(lua_State* L) {
    std::size_t size = 0;
    const char* text = lua_tolstring(L, -1, &size);
    LuaHost& host = LuaHost::of(L);
    // The copied std::string lives and dies inside the lambda, so nothing with a destructor is
    // alive when raise jumps out. The Lua string stays on the stack meanwhile, which keeps `text`
    // valid.
    if (const char* failure = guarded([&] { append_log_line(host, std::string(text, size)); })) raise(L, failure);
    return 0;
}

// Takes real strings only: check_text tests the type, so log(5) raises where print(5) writes "5".
int script_log(lua_State* L) {
    check_arity(L, 1, "log");
    check_text(L, 1);
    return append_top(L);
}

// The arguments rendered for display and joined by tabs.
int script_print(lua_State* L) {
    // Counted before luaL_buffinit, since the buffer may put values of its own on the stack above
    // the arguments.
    const int count = lua_gettop(L);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (int i = 1; i <= count; ++i) {
        if (i > 1) luaL_addchar(&buffer, '\t');
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    return append_top(L);
}

// "<source>:<line>: <text>" for the line that called it.
int script_debug(lua_State* L) {
    check_arity(L, 1, "debug");
    const char* text = luaL_tolstring(L, 1, nullptr);
    lua_Debug caller;
    // Level 0 is this C function, so level 1 is whoever called it.
    if (lua_getstack(L, 1, &caller) != 0 && lua_getinfo(L, "Sl", &caller) != 0) {
        lua_pushfstring(L, "%s:%d: %s", caller.short_src, caller.currentline, text);
    } else {
        lua_pushfstring(L, "script: %s", text);
    }
    return append_top(L);
}

// Logs the last `count` entries of the history in stored order: with 100 entries and a count of 3,
// the lines are bt[97], bt[98] and bt[99].
void backtrace(LuaHost& host, std::int64_t count) {
    const ScriptContext* context = current_context();
    if (context == nullptr) {
        append_log_line(host, "bt: no machine");
        return;
    }
    const DebugView& view = *context->view;
    const std::vector<PcHistoryEntry> history = view.pc_history();
    if (history.empty()) {
        append_log_line(host, view.has_pc_history() ? "bt: no instructions recorded yet"
                                                    : "bt: this machine does not record execution history");
        return;
    }
    // A zero or negative count logs nothing; past here the conversion to unsigned keeps the value.
    if (count <= 0) return;
    const std::size_t wanted = static_cast<std::uint64_t>(count) < history.size() ? static_cast<std::size_t>(count)
                                                                                 : history.size();
    const SldIndex* sld = view.sld();
    for (std::size_t i = history.size() - wanted; i < history.size(); ++i) {
        std::string line = fmt::format("bt[{}] pc={:04X} sp={:04X}", i, history[i].pc, history[i].sp);
        // Without an index, or without a position for this address, the line keeps just its pc and
        // sp.
        if (const SourcePosition* position = sld != nullptr ? sld->find_address(history[i].pc) : nullptr) {
            line += "  " + position->to_string();
        }
        append_log_line(host, std::move(line));
    }
}

int script_bt(lua_State* L) {
    check_arity(L, 1, "bt");
    const std::int64_t count = check_integer(L, 1);
    LuaHost& host = LuaHost::of(L);
    if (const char* failure = guarded([&] { backtrace(host, count); })) raise(L, failure);
    return 0;
}

}  // namespace

// Needs a state whose sandbox is already open, because open_sandbox clears the global `print` that
// is set here.
void register_logging(lua_State* L) {
    register_function(L, "log", &script_log);
    register_function(L, "print", &script_print);
    register_function(L, "debug", &script_debug);
    register_function(L, "bt", &script_bt);
}

}  // namespace debugger::script
