#include "debugger/script/script.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <tuple>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "debugger/script/lua_host.hpp"

namespace debugger::script {
namespace {

thread_local const ScriptContext* active_context = nullptr;

// --- bodies run in protected mode; they hold no C++ objects with destructors

int exit_script(lua_State* L) {
    lua_pushlightuserdata(L, LuaHost::exit_marker());
    return lua_error(L);
}

int register_all(lua_State* L) {
    register_state_reads(L);
    register_actions(L);
    register_machine_state(L);
    register_function(L, "exit", &exit_script);
    return 0;
}

struct CompileJob {
    std::string_view text;
    std::string chunk_name;  // "=" and the script's name
    int chunk = 0;  // registry references
    int env = 0;
};

// Compiles the text into a chunk whose globals are a fresh copy of the base ones.
int compile_body(lua_State* L) {
    auto* job = static_cast<CompileJob*>(lua_touserdata(L, 1));
    load_source(L, job->text, job->chunk_name.c_str());
    lua_newtable(L);
    lua_pushglobaltable(L);
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, -5);
    }
    lua_pop(L, 1);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, LUA_GNAME);
    lua_pushvalue(L, -1);
    lua_setupvalue(L, -3, 1);
    job->env = luaL_ref(L, LUA_REGISTRYINDEX);
    job->chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

int run_chunk_body(lua_State* L) {
    const auto* job = static_cast<const CompileJob*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, job->chunk);
    lua_call(L, 0, 0);
    return 0;
}

struct LookupJob {
    int env = 0;
    std::string_view name;
};

bool is_script_function(lua_State* L, int index) {
    return lua_type(L, index) == LUA_TFUNCTION && lua_iscfunction(L, index) == 0;
}

int defines_body(lua_State* L) {
    const auto* job = static_cast<const LookupJob*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, job->env);
    lua_pushlstring(L, job->name.data(), job->name.size());
    lua_rawget(L, -2);
    lua_pushboolean(L, is_script_function(L, -1));
    return 1;
}

struct DefinedJob {
    int env = 0;
    std::span<const std::string_view> names;
    std::uint32_t found = 0;
};

int defined_body(lua_State* L) {
    auto* job = static_cast<DefinedJob*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, job->env);
    for (std::size_t i = 0; i < job->names.size(); ++i) {
        lua_pushlstring(L, job->names[i].data(), job->names[i].size());
        lua_rawget(L, -2);
        if (is_script_function(L, -1)) job->found |= std::uint32_t{1} << i;
        lua_pop(L, 1);
    }
    return 0;
}

struct EvalJob {
    std::string_view expression;
    int env = 0;  // 0: the base globals
};

// Compiles "return <expression>" with the job's globals, runs it and leaves
// the first result's display text.
int eval_body(lua_State* L) {
    const auto* job = static_cast<const EvalJob*>(lua_touserdata(L, 1));
    luaL_Buffer source;
    luaL_buffinit(L, &source);
    luaL_addstring(&source, "return ");
    luaL_addlstring(&source, job->expression.data(), job->expression.size());
    luaL_pushresult(&source);
    std::size_t size = 0;
    const char* text = lua_tolstring(L, -1, &size);
    load_source(L, std::string_view(text, size), "=eval");
    if (job->env != 0) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, job->env);
        lua_setupvalue(L, -2, 1);
    }
    lua_call(L, 0, 1);
    luaL_tolstring(L, -1, nullptr);
    return 1;
}

struct CallJob {
    int env = 0;
    std::string_view name;
    std::span<const std::int64_t> integers;
    std::optional<std::span<const HookField>> fields;
};

// True for a table whose keys are exactly 1..n.
bool is_sequence(lua_State* L, int index) {
    const lua_Unsigned length = lua_rawlen(L, index);
    lua_Unsigned keys = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        lua_pop(L, 1);
        ++keys;
        if (!lua_isinteger(L, -1) || lua_tointeger(L, -1) < 1 ||
            static_cast<lua_Unsigned>(lua_tointeger(L, -1)) > length) {
            lua_pop(L, 1);
            return false;
        }
    }
    return keys == length;
}

// The value on top as a table of display lines, or nil for none.
int result_lines(lua_State* L) {
    const int value = lua_gettop(L);
    if (lua_isnil(L, value)) return 1;
    lua_newtable(L);
    if (lua_type(L, value) == LUA_TTABLE && is_sequence(L, value)) {
        const lua_Integer length = static_cast<lua_Integer>(lua_rawlen(L, value));
        for (lua_Integer i = 1; i <= length; ++i) {
            lua_rawgeti(L, value, i);
            luaL_tolstring(L, -1, nullptr);
            lua_rawseti(L, value + 1, i);
            lua_pop(L, 1);
        }
    } else {
        luaL_tolstring(L, value, nullptr);
        lua_rawseti(L, value + 1, 1);
    }
    return 1;
}

int call_body(lua_State* L) {
    const auto* job = static_cast<const CallJob*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, job->env);
    lua_pushlstring(L, job->name.data(), job->name.size());
    lua_rawget(L, -2);
    const int arguments = static_cast<int>(job->integers.size()) + (job->fields ? 1 : 0);
    luaL_checkstack(L, arguments, "too many hook arguments");
    for (const std::int64_t value : job->integers) lua_pushinteger(L, value);
    if (job->fields) {
        lua_createtable(L, 0, static_cast<int>(job->fields->size()));
        for (const HookField& field : *job->fields) {
            lua_pushlstring(L, field.first.data(), field.first.size());
            lua_pushinteger(L, field.second);
            lua_rawset(L, -3);
        }
    }
    lua_call(L, arguments, 1);
    return result_lines(L);
}

int unref_body(lua_State* L) {
    luaL_unref(L, LUA_REGISTRYINDEX, static_cast<int>(reinterpret_cast<std::intptr_t>(lua_touserdata(L, 1))));
    return 0;
}

void release_reference(LuaHost& host, int reference) {
    (void)host.protect(&unref_body, reinterpret_cast<void*>(static_cast<std::intptr_t>(reference)));
    lua_settop(host.state(), 0);
}

bool error_is_exit(lua_State* L) {
    return lua_type(L, -1) == LUA_TLIGHTUSERDATA && lua_touserdata(L, -1) == LuaHost::exit_marker();
}

// "script:3: 'end' expected near <eof>" → "'end' expected near <eof> (script:3)"
std::string compile_error_text(const std::string& message) {
    const std::size_t colon = message.find(':');
    if (colon == std::string::npos) return message;
    std::size_t digits = colon + 1;
    while (digits < message.size() && message[digits] >= '0' && message[digits] <= '9') ++digits;
    if (digits == colon + 1 || message.compare(digits, 2, ": ") != 0) return message;
    return message.substr(digits + 2) + " (" + message.substr(0, digits) + ")";
}

// A warning about the loaded script: logged, and published at the error
// level so that every client sees it.
void warn_about_script(ScriptShared& shared, std::string_view text) {
    common::log::get("debugger::script")->warn("[script] {}", text);
    shared.log_state.publish(text, remote::ZqpEvent::Level::Error);
}

void lint_hooks(Script& script) {
    ScriptShared& shared = script.shared();
    if (script.defines("on_mem_write") && !shared.mem_watch) {
        warn_about_script(shared, "on_mem_write is defined but watch_mem(lo, hi) was never called, so it will "
                                  "never fire. Add e.g. watch_mem(0x4000, 0x5AFF) at the top level.");
    }
    if ((script.defines("on_io_read") || script.defines("on_io_write")) &&
        shared.io_watch.mode == IoWatch::Mode::NotSet) {
        warn_about_script(shared, "on_io_read/on_io_write is defined but watch_io was never called, so it will "
                                  "never fire. Name the ports — watch_io(0xFFFD) — or call watch_io() bare for "
                                  "every port, which is slow enough to notice.");
    }
}

// A fresh interpreter with the program's functions: each load gets its own,
// so nothing one script changes in the libraries reaches the next.
std::unique_ptr<LuaHost> make_host(const ScriptLimits& limits, ScriptShared& shared) {
    auto host = std::make_unique<LuaHost>(limits, shared);
    if (host->protect(&register_all, nullptr) != LUA_OK) throw std::bad_alloc();
    lua_settop(host->state(), 0);
    return host;
}

}  // namespace

const ScriptContext* current_context() { return active_context; }

ContextScope::ContextScope(const ScriptContext& context) : previous_(active_context) { active_context = &context; }
ContextScope::~ContextScope() { active_context = previous_; }

std::string_view cut_at_character(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

void ScriptLog::publish(std::string_view text, remote::ZqpEvent::Level level) {
    if (!sink || sink->receiver_count() == 0) return;
    remote::ZqpEvent::ScriptLog record;
    record.handler = event;
    record.message = std::string(cut_at_character(text, published_message_limit));
    record.original_bytes = text.size();
    record.frame = frame;
    if (const ScriptContext* context = current_context()) {
        record.pc = context->view->register_value(RegisterId::PC);
    }
    record.level = level;
    sink->send(remote::ZqpEvent{std::move(record)});
}

void ScriptShared::set_event(std::string_view name, std::optional<std::uint32_t> event_frame) {
    log_state.event = name;
    log_state.frame = event_frame;
}

Script::Script(ScriptLimits limits)
    : limits_(limits), shared_(std::make_unique<ScriptShared>()), host_(make_host(limits_, *shared_)) {}

Script::~Script() = default;

bool Script::defines(std::string_view name) const {
    if (!loaded()) return false;
    LookupJob job{loaded_env_, name};
    const bool found = host_->protect(&defines_body, &job) == LUA_OK && lua_toboolean(host_->state(), -1) != 0;
    lua_settop(host_->state(), 0);
    return found;
}

std::vector<std::string> Script::function_names() const {
    if (!loaded()) return {};
    lua_State* L = host_->state();
    std::vector<std::tuple<int, std::string>> found;
    // Reading a table and its functions neither allocates nor raises.
    lua_settop(L, 0);
    lua_rawgeti(L, LUA_REGISTRYINDEX, loaded_env_);
    lua_pushnil(L);
    while (lua_next(L, 1) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING && is_script_function(L, -1)) {
            std::size_t size = 0;
            const char* name = lua_tolstring(L, -2, &size);
            lua_Debug info;
            lua_pushvalue(L, -1);
            lua_getinfo(L, ">S", &info);
            found.emplace_back(info.linedefined, std::string(name, size));
        }
        lua_pop(L, 1);
    }
    lua_settop(L, 0);
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& entry : found) names.push_back(std::move(std::get<1>(entry)));
    return names;
}

std::uint32_t Script::defined_functions(std::span<const std::string_view> names) const {
    if (!loaded() || hooks_disabled_ || names.size() > 32) return 0;
    DefinedJob job{loaded_env_, names};
    const bool done = host_->protect(&defined_body, &job) == LUA_OK;
    lua_settop(host_->state(), 0);
    return done ? job.found : 0;
}

common::Result<std::string> Script::evaluate(std::string_view expression) {
    lua_State* L = host_->state();
    EvalJob job{expression, loaded_env_};
    const int status = host_->run(&eval_body, &job);
    check_timed_out();
    std::optional<std::string> value;
    std::string error;
    if (status == LUA_OK) {
        std::size_t size = 0;
        const char* text = lua_tolstring(L, -1, &size);
        value.emplace(text, size);
    } else if (error_is_exit(L)) {
        value.emplace("nil");
    } else {
        error = host_->take_error_text();
    }
    lua_settop(L, 0);
    if (value) return std::move(*value);
    return common::Error(std::move(error));
}

std::vector<std::string> Script::call(std::string_view name, std::span<const std::int64_t> integers,
                                      std::optional<std::span<const HookField>> fields, const DebugView* view,
                                      std::uint32_t frame, std::optional<std::uint16_t> line) {
    last_call_failed_ = false;
    if (hooks_disabled_ || !defines(name)) return {};
    const ScriptContext context{view, frame, line};
    std::optional<ContextScope> scope;
    if (view != nullptr) scope.emplace(context);
    shared_->set_event(name, frame);
    CallJob job{loaded_env_, name, integers, fields};
    lua_State* L = host_->state();
    std::vector<std::string> lines;
    const int status = host_->run(&call_body, &job);
    check_timed_out();
    if (status == LUA_OK) {
        if (lua_type(L, -1) == LUA_TTABLE) {
            const lua_Integer length = static_cast<lua_Integer>(lua_rawlen(L, -1));
            for (lua_Integer i = 1; i <= length; ++i) {
                lua_rawgeti(L, -1, i);
                std::size_t size = 0;
                const char* text = lua_tolstring(L, -1, &size);
                lines.emplace_back(text, size);
                lua_pop(L, 1);
            }
        }
    } else if (!error_is_exit(L) && !host_->program_stopped()) {
        const std::string error = report_error(host_->take_error_text());
        lines.push_back("[script " + std::string(name) + " error: " + error + "]");
        last_call_failed_ = true;
    }
    lua_settop(L, 0);
    return lines;
}

std::vector<std::string> Script::call_function(std::string_view name, std::span<const std::int64_t> arguments,
                                               const DebugView* view, std::uint32_t frame,
                                               std::optional<std::uint16_t> line) {
    return call(name, arguments, std::nullopt, view, frame, line);
}

std::vector<std::string> Script::call_hook(std::string_view name, std::span<const HookField> fields,
                                           const DebugView* view, std::uint32_t frame, std::uint16_t line) {
    return call(name, {}, fields, view, frame, line);
}

std::vector<std::string> Script::call_rst_hook(std::int64_t vector, std::span<const HookField> fields,
                                               const DebugView* view, std::uint32_t frame, std::uint16_t line) {
    const std::int64_t arguments[] = {vector};
    return call("on_rst", arguments, fields, view, frame, line);
}

void Script::check_timed_out() {
    if (hooks_disabled_ || !loaded() || !host_->timed_out() || host_->program_stopped()) return;
    hooks_disabled_ = true;
    common::log::get("debugger::script")
        ->warn("[script] a call took longer than {} ms: the script's hooks are disabled until it is loaded again",
               limits_.time.count());
}

std::string Script::report_error(std::string text) {
    text = common::escape_controls(text);
    shared_->log_state.publish(text, remote::ZqpEvent::Level::Error);
    return text;
}

void Script::requeue_breakpoints() {
    if (script_breakpoints.empty()) return;
    std::vector<std::uint16_t> addresses;
    addresses.reserve(script_breakpoints.size());
    for (const auto& entry : script_breakpoints) addresses.push_back(entry.first);
    script_breakpoints.clear();
    for (const std::uint16_t address : addresses) {
        shared_->breakpoint_requests.push_back({BreakpointRequest::Operation::Set, address});
    }
}

std::vector<std::string> Script::take_log_lines() {
    std::vector<std::string> lines;
    lines.swap(shared_->log_state.lines);
    std::size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size();
    host_->release(bytes);
    return lines;
}

std::unique_ptr<Script> build_script_engine(ScriptLimits limits) { return std::make_unique<Script>(limits); }

common::Result<void> load_script(Script& script, std::string_view text, std::string_view name) {
    ScriptShared& shared = *script.shared_;
    shared.set_event("load", std::nullopt);
    // Each load has a log budget of its own, as each frame has.
    shared.log_state.budget_frame.reset();
    shared.log_state.budget_used = 0;
    std::unique_ptr<LuaHost> fresh = make_host(script.limits_, shared);
    LuaHost& host = *fresh;
    lua_State* L = host.state();

    // Compiling and the top level share one time bound.
    const auto started = std::chrono::steady_clock::now();
    CompileJob job{text, "=" + std::string(name)};
    if (host.run(&compile_body, &job, started) != LUA_OK) {
        std::string error = script.report_error(compile_error_text(host.take_error_text()));
        lua_settop(L, 0);
        return common::Error(std::move(error));
    }

    // A failed top level leaves the previous script's watches in force.
    const std::optional<MemoryWatch> previous_mem_watch = shared.mem_watch;
    const IoWatch previous_io_watch = shared.io_watch;
    shared.mem_watch.reset();
    shared.io_watch = IoWatch{};
    shared.stop_requested = false;

    const int status = host.run(&run_chunk_body, &job, started);
    const bool succeeded = status == LUA_OK || error_is_exit(L);
    if (!succeeded) {
        std::string error = script.report_error(host.take_error_text());
        shared.mem_watch = previous_mem_watch;
        shared.io_watch = previous_io_watch;
        return common::Error(std::move(error));
    }
    release_reference(host, job.chunk);
    script.host_ = std::move(fresh);
    script.loaded_env_ = job.env;
    script.hooks_disabled_ = false;
    lint_hooks(script);
    return common::success();
}

void warn_event_hooks_unraised(Script& script, std::string_view machine) {
    const std::uint32_t defined = script.defined_functions(kEventHooks);
    for (std::size_t i = 0; i < kEventHooks.size(); ++i) {
        if (((defined >> i) & 1) == 0) continue;
        warn_about_script(script.shared(),
                          fmt::format("{} never runs on the {}: on the classic machines only on_frame, "
                                      "on_breakpoint and on_menu_idle run",
                                      kEventHooks[i], machine));
    }
}

}  // namespace debugger::script
