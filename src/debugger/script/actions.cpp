// The functions through which a script acts: each only queues a request in
// the shared cells; the emulation applies them after the run.

#include <utility>

#include "common/log.hpp"
#include "debugger/script/lua_host.hpp"

namespace debugger::script {
namespace {

ScriptShared& shared(lua_State* L) { return LuaHost::of(L).shared(); }

// Appends to a request list; the native raises if that fails.
template <typename List, typename Value>
void queue(lua_State* L, List& list, Value value) {
    // The error is raised only after the guarded call has returned, so Lua's jump does not leave
    // from inside push_back.
    if (const char* failure = guarded([&] { list.push_back(value); })) raise(L, failure);
}

// Out-of-range values wrap instead of raising: 65536 becomes 0 and -1 becomes 65535.
std::uint16_t low16(std::int64_t value) { return static_cast<std::uint16_t>(value); }

// 0 for zero or negative, else the low 32 bits.
std::uint32_t count32(std::int64_t value) { return value <= 0 ? 0 : static_cast<std::uint32_t>(value); }

int watch_mem(lua_State* L) {
    check_arity(L, 2, "watch_mem");
    const std::int64_t low = check_integer(L, 1);
    const std::int64_t high = check_integer(L, 2);
    // There is one range, not a list: a later call replaces it. Both arguments are checked first,
    // so a bad one leaves the old range in place.
    shared(L).mem_watch = MemoryWatch{low16(low), low16(high)};
    return 0;
}

int watch_io(lua_State* L) {
    IoWatch& watch = shared(L).io_watch;
    // No argument means every port, which makes the ports listed so far redundant.
    if (lua_gettop(L) == 0) {
        watch.mode = IoWatch::Mode::EveryPort;
        watch.ports.clear();
        return 0;
    }
    check_arity(L, 1, "watch_io");
    const std::uint16_t port = low16(check_integer(L, 1));
    // Every port already includes this one; going on would narrow the watch to the list. The
    // argument is still checked above.
    if (watch.mode == IoWatch::Mode::EveryPort) return 0;
    watch.mode = IoWatch::Mode::Ports;
    queue(L, watch.ports, port);
    return 0;
}

int breakpoint_request(lua_State* L, const char* name, BreakpointRequest::Operation operation) {
    check_arity(L, 1, name);
    const std::uint16_t address = low16(check_integer(L, 1));
    // Set and clear requests share one list, which keeps them in the order the script made them.
    queue(L, shared(L).breakpoint_requests, BreakpointRequest{operation, address});
    return 0;
}

int set_breakpoint(lua_State* L) { return breakpoint_request(L, "breakpoint", BreakpointRequest::Operation::Set); }
int clear_breakpoint(lua_State* L) {
    return breakpoint_request(L, "clear_breakpoint", BreakpointRequest::Operation::Clear);
}

int mouse(lua_State* L) {
    const int count = lua_gettop(L);
    // luaL_error does not return, so the code below can rely on 2 to 4 arguments.
    if (count < 2 || count > 4) luaL_error(L, "mouse takes 2, 3 or 4 arguments, not %d", count);
    MouseRequest request;
    // Wrapped to 16 bits, then read as signed: both -1 and 65535 give a movement of -1.
    request.dx = static_cast<std::int16_t>(low16(check_integer(L, 1)));
    request.dy = static_cast<std::int16_t>(low16(check_integer(L, 2)));
    // Only the low three bits count, so 9 becomes 1. Without this argument the field keeps the
    // value MouseRequest starts with.
    if (count >= 3) request.buttons = static_cast<std::uint8_t>(check_integer(L, 3) & 7);
    // The low byte read as signed: 255 gives -1 and 300 gives 44.
    if (count == 4) request.wheel = static_cast<std::int8_t>(static_cast<std::uint8_t>(check_integer(L, 4)));
    // Queued after all the arguments have been checked, so a rejected call leaves no partial
    // request.
    queue(L, shared(L).mouse_requests, request);
    return 0;
}

int serial_fault(lua_State* L, SerialFault fault) {
    // All the serial faults, Clear included, go through this one list in call order.
    queue(L, shared(L).esp_fault_requests, fault);
    return 0;
}

int serial_fault_with_count(lua_State* L, const char* name, SerialFault::Kind kind) {
    check_arity(L, 1, name);
    // A negative count becomes 0 instead of wrapping to a huge one; above 32 bits only the low
    // bits stay, so 4294967297 becomes 1.
    return serial_fault(L, {kind, count32(check_integer(L, 1))});
}

int esp_drop(lua_State* L) { return serial_fault_with_count(L, "esp_drop", SerialFault::Kind::Drop); }
int esp_stall_ms(lua_State* L) { return serial_fault_with_count(L, "esp_stall_ms", SerialFault::Kind::StallMs); }
int esp_delay_ms(lua_State* L) { return serial_fault_with_count(L, "esp_delay_ms", SerialFault::Kind::DelayMs); }

int esp_drop_next(lua_State* L) {
    check_arity(L, 0, "esp_drop_next");
    // Queues the same request as esp_drop(1).
    return serial_fault(L, {SerialFault::Kind::Drop, 1});
}

int esp_framing_error(lua_State* L) {
    check_arity(L, 0, "esp_framing_error");
    return serial_fault(L, {SerialFault::Kind::FramingError, 0});
}

int esp_break(lua_State* L) {
    check_arity(L, 1, "esp_break");
    // The flag travels in the field that holds the count for other kinds: 1 for true, 0 for false.
    return serial_fault(L, {SerialFault::Kind::Break, check_boolean(L, 1) ? 1u : 0u});
}

int esp_faults_clear(lua_State* L) {
    check_arity(L, 0, "esp_faults_clear");
    return serial_fault(L, {SerialFault::Kind::Clear, 0});
}

int map_page(lua_State* L) {
    check_arity(L, 3, "map_page");
    // Braces fix the order of evaluation, so the first bad argument is the one reported. The third
    // value keeps its low 8 bits: 256 becomes 0.
    const PageDeclaration declaration{low16(check_integer(L, 1)), low16(check_integer(L, 2)),
                                      static_cast<std::uint8_t>(check_integer(L, 3))};
    queue(L, shared(L).page_requests, PageRequest{declaration});
    return 0;
}

int unmap_page(lua_State* L) {
    check_arity(L, 1, "unmap_page");
    // Withdrawals share the list with declarations, so mapping and then unmapping a page stays in
    // that order.
    queue(L, shared(L).page_requests, PageRequest{PageWithdrawal{low16(check_integer(L, 1))}});
    return 0;
}

int stop(lua_State* L) {
    check_arity(L, 0, "stop");
    ScriptShared& state = shared(L);
    // Only a flag is set: the call returns normally and the script's next statements still run.
    state.stop_requested = true;
    // The exchange is reached only when stop() does not end the run, and it lets the warning
    // through once per shared state.
    if (!state.stop_ends_run && !std::exchange(state.stop_warned, true)) {
        common::log::get("debugger::script")
            ->warn("[script] stop() ends headless capture runs only; here it does nothing");
    }
    return 0;
}

}  // namespace

// Makes the natives above callable from scripts, along with the logging functions. The names in
// the table are separate from those the functions put in their argument errors, so renaming an
// action means changing both.
void register_actions(lua_State* L) {
    register_logging(L);
    static const luaL_Reg actions[] = {
        {"watch_mem", &watch_mem},
        {"watch_io", &watch_io},
        {"breakpoint", &set_breakpoint},
        {"clear_breakpoint", &clear_breakpoint},
        {"mouse", &mouse},
        {"esp_drop", &esp_drop},
        {"esp_drop_next", &esp_drop_next},
        {"esp_stall_ms", &esp_stall_ms},
        {"esp_delay_ms", &esp_delay_ms},
        {"esp_framing_error", &esp_framing_error},
        {"esp_break", &esp_break},
        {"esp_faults_clear", &esp_faults_clear},
        {"map_page", &map_page},
        {"unmap_page", &unmap_page},
        {"stop", &stop},
    };
    for (const luaL_Reg& action : actions) register_function(L, action.name, action.func);
}

}  // namespace debugger::script
