#include "debugger/script/lua_host.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "common/busy_call.hpp"
#include "common/utf8.hpp"

namespace debugger::script {
namespace {

// Operations between two checks of the count while under the limit.
constexpr int hook_step = 1000;
// Growing a block by this much looks at the clock too: a few operations can
// move a lot of memory.
constexpr std::size_t clock_check_bytes = 64 * 1024;
// Bytes of a fresh block faulted in between two looks at the clock.
constexpr std::size_t touch_slice_bytes = 1 << 20;
constexpr int hook_mask = LUA_MASKCALL | LUA_MASKCOUNT;

// Opens the permitted libraries and takes away whatever reaches the host.
int open_sandbox(lua_State* L) {
    static const luaL_Reg libraries[] = {
        {LUA_GNAME, luaopen_base},         {LUA_STRLIBNAME, luaopen_string}, {LUA_TABLIBNAME, luaopen_table},
        {LUA_MATHLIBNAME, luaopen_math},   {LUA_UTF8LIBNAME, luaopen_utf8},
    };
    for (const luaL_Reg& library : libraries) {
        luaL_requiref(L, library.name, library.func, 1);
        lua_pop(L, 1);
    }
    lua_pushglobaltable(L);
    static const char* const removed[] = {"dofile", "loadfile", "load", "require", "collectgarbage", "print"};
    for (const char* name : removed) {
        lua_pushnil(L);
        lua_setfield(L, -2, name);
    }
    lua_getfield(L, -1, LUA_STRLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    lua_settop(L, 0);
    install_bounded_library(L);
    return 0;
}

// Error objects as text, without running script code.
int render_error(lua_State* L) {
    switch (lua_type(L, 1)) {
        case LUA_TSTRING: lua_settop(L, 1); break;
        case LUA_TNUMBER: luaL_tolstring(L, 1, nullptr); break;
        default: lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1)); break;
    }
    return 1;
}

void discard_warning(void*, const char*, int) {}

}  // namespace

LuaHost::LuaHost(ScriptLimits limits, ScriptShared& shared)
    : limits_(limits),
      shared_(shared),
      time_out_text_(fmt::format("script stopped: took longer than {:g} s", limits.time.count() / 1000.0)) {
    state_ = lua_newstate(&allocate, this);
    if (state_ == nullptr) throw std::bad_alloc();
    *static_cast<LuaHost**>(lua_getextraspace(state_)) = this;
    lua_setwarnf(state_, &discard_warning, nullptr);
    if (protect(&open_sandbox, nullptr) != LUA_OK) {
        lua_close(state_);
        throw std::bad_alloc();
    }
    lua_settop(state_, 0);
}

LuaHost::~LuaHost() { lua_close(state_); }

LuaHost& LuaHost::of(lua_State* L) { return **static_cast<LuaHost**>(lua_getextraspace(L)); }

void* LuaHost::exit_marker() {
    static char marker;
    return &marker;
}

bool LuaHost::reserve(std::size_t bytes) {
    if (bytes > limits_.memory_bytes - used_) return false;
    used_ += bytes;
    return true;
}

void LuaHost::release(std::size_t bytes) { used_ -= bytes < used_ ? bytes : used_; }

void* LuaHost::allocate(void* ud, void* ptr, std::size_t old_size, std::size_t new_size) {
    auto* host = static_cast<LuaHost*>(ud);
    const std::size_t old_bytes = ptr != nullptr ? old_size : 0;
    if (new_size == 0) {
        std::free(ptr);
        host->release(old_bytes);
        return nullptr;
    }
    if (new_size > old_bytes && new_size - old_bytes > host->limits_.memory_bytes - host->used_) return nullptr;
    void* block = nullptr;
    if (host->running_ && new_size > old_bytes && new_size - old_bytes >= clock_check_bytes) {
        // Refused past the bound; the run then reports the stop, not the memory.
        block = host->bounded_growth(ptr, old_bytes, new_size);
        if (block == nullptr) return nullptr;
    } else {
        block = std::realloc(ptr, new_size);
        if (block == nullptr) return new_size <= old_bytes ? ptr : nullptr;
    }
    host->used_ = host->used_ - old_bytes + new_size;
    return block;
}

// Fresh pages can cost far more than the copy that fills them, so a large
// block is faulted in a slice at a time with a look at the clock between
// slices. The old block stays valid until the new one is complete.
void* LuaHost::bounded_growth(void* ptr, std::size_t old_bytes, std::size_t new_size) {
    if (out_of_bounds()) return nullptr;
    auto* block = static_cast<char*>(std::malloc(new_size));
    if (block == nullptr) return nullptr;
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t step = page > 0 ? static_cast<std::size_t>(page) : 4096;
    for (std::size_t offset = 0; offset < new_size; offset += step) {
        if (offset % touch_slice_bytes == 0 && offset != 0 && out_of_bounds()) {
            std::free(block);
            return nullptr;
        }
        static_cast<volatile char*>(block)[offset] = 0;
    }
    if (ptr != nullptr) {
        std::memcpy(block, ptr, old_bytes);
        std::free(ptr);
    }
    return block;
}

// Once stopped the hook raises at every instruction until the run returns,
// so a pcall inside the script cannot carry on.
void LuaHost::limits_hook(lua_State* L, lua_Debug* ar) {
    LuaHost& host = of(L);
    if (ar->event == LUA_HOOKCOUNT) {
        if (host.stopped_ == Stop::None) {
            host.operations_ += hook_step;
            if (host.operations_ > host.limits_.operations) host.stopped_ = Stop::Operations;
        }
        host.check_time(L);
        return;
    }
    if (ar->event == LUA_HOOKCALL) {
        host.check_time(L);
        // Level 0 is the function just entered; the lowest level is the
        // host's C function that started the run.
        lua_Debug deeper;
        if (lua_getstack(L, host.limits_.call_depth + 2, &deeper) != 0) {
            luaL_where(L, 1);
            lua_pushfstring(L, "call nesting exceeds %d", host.limits_.call_depth);
            lua_concat(L, 2);
            lua_error(L);
        }
    }
}

bool LuaHost::out_of_bounds() {
    if (stopped_ == Stop::None) {
        if (limits_.stop != nullptr && limits_.stop->load(std::memory_order_relaxed)) {
            stopped_ = Stop::Program;
            stop_text_ = "script stopped: the program is stopping";
        } else if (std::chrono::steady_clock::now() >= deadline_) {
            stopped_ = Stop::Time;
            stop_text_ = time_out_text_;
        }
        // Noted outside the hook (a refused block): the next instruction raises.
        if (stopped_ != Stop::None) lua_sethook(state_, &limits_hook, hook_mask, 1);
    }
    return stopped_ != Stop::None;
}

void LuaHost::check_time(lua_State* L) {
    if (out_of_bounds()) raise_stop(L);
}

void LuaHost::raise_stop(lua_State* L) {
    lua_sethook(L, &limits_hook, hook_mask, 1);
    if (stopped_ == Stop::Operations) {
        luaL_where(L, 0);
        lua_pushliteral(L, "Too many operations");
        lua_concat(L, 2);
    } else {
        lua_pushlstring(L, stop_text_.data(), stop_text_.size());
    }
    lua_error(L);
    std::abort();  // lua_error does not return
}

void LuaHost::begin_run(std::chrono::steady_clock::time_point started) {
    operations_ = 0;
    stopped_ = Stop::None;
    deadline_ = started + limits_.time;
    lua_sethook(state_, &limits_hook, hook_mask, hook_step);
}

int LuaHost::run(lua_CFunction body, void* context, std::chrono::steady_clock::time_point started) {
    const common::BusyCall busy("script", shared_.log_state.event);
    begin_run(started);
    running_ = true;
    const int status = protect(body, context);
    running_ = false;
    lua_sethook(state_, nullptr, 0, 0);
    return status;
}

int LuaHost::protect(lua_CFunction body, void* context) {
    lua_settop(state_, 0);
    lua_pushcfunction(state_, body);
    lua_pushlightuserdata(state_, context);
    return lua_pcall(state_, 1, 1, 0);
}

std::string LuaHost::take_error_text() {
    // A refused allocation may have ended the run: the stop is what it met.
    if (timed_out()) {
        lua_pop(state_, 1);
        return std::string(stop_text_);
    }
    lua_pushcfunction(state_, &render_error);
    lua_insert(state_, -2);
    std::string text = "not enough memory";
    if (lua_pcall(state_, 1, 1, 0) == LUA_OK) {
        std::size_t size = 0;
        const char* data = lua_tolstring(state_, -1, &size);
        text.assign(data, size);
    }
    lua_pop(state_, 1);
    return text;
}

void check_arity(lua_State* L, int count, const char* name) {
    const int given = lua_gettop(L);
    if (given != count) {
        luaL_error(L, "%s takes %d argument%s, not %d", name, count, count == 1 ? "" : "s", given);
    }
}

std::int64_t check_integer(lua_State* L, int arg) {
    if (lua_type(L, arg) != LUA_TNUMBER) luaL_typeerror(L, arg, "integer");
    int is_integer = 0;
    const lua_Integer value = lua_tointegerx(L, arg, &is_integer);
    if (is_integer == 0) luaL_argerror(L, arg, "number has no integer representation");
    return value;
}

std::string_view check_text(lua_State* L, int arg) {
    if (lua_type(L, arg) != LUA_TSTRING) luaL_typeerror(L, arg, "string");
    std::size_t size = 0;
    const char* data = lua_tolstring(L, arg, &size);
    return {data, size};
}

bool check_boolean(lua_State* L, int arg) {
    if (lua_type(L, arg) != LUA_TBOOLEAN) luaL_typeerror(L, arg, "boolean");
    return lua_toboolean(L, arg) != 0;
}

void raise(lua_State* L, const char* message) {
    luaL_error(L, "%s", message);
    std::abort();  // luaL_error does not return
}

void append_log_line(LuaHost& host, std::string line) {
    ScriptLog& log = host.shared().log_state;
    if (log.budget_frame != log.frame) {
        log.budget_frame = log.frame;
        log.budget_used = 0;
    }
    if (log.budget_used > log_bytes_per_frame) return;
    log.budget_used += line.size() + 1;
    if (log.budget_used > log_bytes_per_frame) line = log_suppressed_line;
    line = common::escape_controls(line);
    const std::size_t size = line.size();
    if (!host.reserve(size)) throw std::bad_alloc();
    try {
        log.publish(line, remote::ZqpEvent::Level::Info);
        log.lines.push_back(std::move(line));
    } catch (...) {
        host.release(size);
        throw;
    }
}

namespace {

// Bytes of source the parser gets between two looks at the clock: small, as
// the work per byte grows with what is already parsed (a long chain of
// elseif costs time quadratic in its length).
constexpr std::size_t source_slice_bytes = 1024;

struct SourceReader {
    std::string_view rest;
    LuaHost* host;
};

const char* read_source_slice(lua_State* L, void* data, std::size_t* size) {
    auto* reader = static_cast<SourceReader*>(data);
    reader->host->check_time(L);
    *size = std::min(reader->rest.size(), source_slice_bytes);
    const char* slice = reader->rest.data();
    reader->rest.remove_prefix(*size);
    return *size != 0 ? slice : nullptr;
}

}  // namespace

void load_source(lua_State* L, std::string_view text, const char* name) {
    SourceReader reader{text, &LuaHost::of(L)};
    if (lua_load(L, &read_source_slice, &reader, name, "t") != LUA_OK) lua_error(L);
}

void register_function(lua_State* L, const char* name, lua_CFunction function) {
    lua_pushglobaltable(L);
    lua_pushcfunction(L, function);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

}  // namespace debugger::script
