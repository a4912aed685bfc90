#pragma once
// Our thin binding over the Lua C API: a sandboxed state with a memory cap,
// an operation limit and a wall-time bound that pcall cannot swallow, a
// call-depth limit, and the helpers through which native functions read
// arguments and fail.
//
// Lua errors are longjmps: a native function raises only while no C++
// object with a destructor is alive, and no C++ exception leaves a native.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "debugger/script/script.hpp"

namespace debugger::script {

class LuaHost {
public:
    LuaHost(ScriptLimits limits, ScriptShared& shared);
    ~LuaHost();
    LuaHost(const LuaHost&) = delete;
    LuaHost& operator=(const LuaHost&) = delete;

    lua_State* state() const { return state_; }
    ScriptShared& shared() const { return shared_; }
    const ScriptLimits& limits() const { return limits_; }

    // Memory taken outside Lua on the script's behalf (its log lines) counts
    // against the same cap. False when it would exceed it.
    bool reserve(std::size_t bytes);
    void release(std::size_t bytes);

    // Runs `body(L)` with `context` as its light-userdata argument in
    // protected mode under a fresh operation count and a time bound counted
    // from `started`. On success the body's single result is left on the
    // stack; on failure the error object.
    int run(lua_CFunction body, void* context,
            std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());
    // Protected mode without the limits, for the host's own bodies.
    int protect(lua_CFunction body, void* context);

    // The error object on top of the stack as text, popped.
    std::string take_error_text();

    // Raises the stop error once the run has used its time or the program is
    // stopping; from then on every check raises until the run returns. Long
    // loops in native functions call it every few thousand steps.
    void check_time(lua_State* L);
    // Whether the last run was ended by its time bound or by the program stopping.
    bool timed_out() const { return stopped_ == Stop::Time || stopped_ == Stop::Program; }
    // Whether the last run was ended by the program stopping, which is no fault of the script.
    bool program_stopped() const { return stopped_ == Stop::Program; }

    static LuaHost& of(lua_State* L);

    // The value `exit()` raises to end a run as a success.
    static void* exit_marker();

private:
    static void* allocate(void* ud, void* ptr, std::size_t old_size, std::size_t new_size);
    // A block of `new_size` holding the first `old_bytes` of `ptr`, which it
    // frees; null, with `ptr` untouched, once the run is out of bounds.
    void* bounded_growth(void* ptr, std::size_t old_bytes, std::size_t new_size);
    static void limits_hook(lua_State* L, lua_Debug* ar);
    void begin_run(std::chrono::steady_clock::time_point started);
    // Notes a stop when the run is past its time or the program is stopping.
    bool out_of_bounds();
    [[noreturn]] void raise_stop(lua_State* L);

    enum class Stop { None, Operations, Time, Program };

    ScriptLimits limits_;
    ScriptShared& shared_;
    std::size_t used_ = 0;
    std::uint64_t operations_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    Stop stopped_ = Stop::None;
    const std::string time_out_text_;
    std::string_view stop_text_;  // the error of a Time or Program stop
    bool running_ = false;
    lua_State* state_ = nullptr;
};

// --- argument readers: each raises a Lua error, so call them before any
// C++ object of the native function exists.

// Raises unless the call has exactly `count` arguments.
void check_arity(lua_State* L, int count, const char* name);
// An integer, or a float with an integral value; never a string.
std::int64_t check_integer(lua_State* L, int arg);
std::string_view check_text(lua_State* L, int arg);
bool check_boolean(lua_State* L, int arg);

// Runs C++ work that may throw; the failure's message (a static text), or
// null on success. The native raises it after this returns.
template <typename Work>
const char* guarded(Work&& work) noexcept {
    try {
        work();
        return nullptr;
    } catch (const std::bad_alloc&) {
        return "not enough memory";
    } catch (...) {
        return "internal error in a native function";
    }
}

// Raises `message` (from `guarded`) as a Lua error.
[[noreturn]] void raise(lua_State* L, const char* message);

// Appends a line to the script log after publishing it at the info level;
// throws std::bad_alloc when the line would exceed the memory cap.
void append_log_line(LuaHost& host, std::string line);

// Replaces the library functions that could run past the time bound (pattern
// matching, xpcall's handler, string.rep and the table functions that loop)
// with bounded ones, keeps the formats of string.format and string.pack short,
// and keeps finalizers away from scripts.
void install_bounded_library(lua_State* L);
void register_patterns(lua_State* L, int string_table);

// Compiles text chunk `text` named `name` onto the stack, or raises. The
// parser does work no hook sees, some of it growing faster than the text, so
// it reads the text in slices with a look at the clock before each.
void load_source(lua_State* L, std::string_view text, const char* name);

// Registers a native function as a global of the base environment.
void register_function(lua_State* L, const char* name, lua_CFunction function);

// Registrations of the program's functions.
void register_state_reads(lua_State* L);
void register_logging(lua_State* L);
void register_actions(lua_State* L);
void register_machine_state(lua_State* L);

}  // namespace debugger::script
