// get_machine_state: read-only handles whose properties and indexers read
// the machine of the running event at the moment they are read.

#include <array>

#include "common/log.hpp"
#include "debugger/script/lua_host.hpp"
#include "debugger/script/warn_once.hpp"

namespace debugger::script {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("debugger::script");
    return instance;
}

// The values double as positions in view_types and as the upvalue view_index reads, so both lists
// must keep the same order.
enum class ViewType { Nr, NrRaw, Slots, Port, PortRaw };

// These names are the registry keys under which define_type stores the metatables and push_handle
// finds them; refused assignments also show them to the script.
constexpr const char* machine_state_type = "MachineState";
constexpr std::array<const char*, 5> view_types = {"NrView", "NrRawView", "SlotsView", "PortView", "PortRawView"};

// One enumerator can serve several properties, told apart by Property::parameter: "im2_ticks" and
// "im2_skips" are both Im2Clock, at positions 0 and 1.
enum class Read {
    Register, Flag, Iff1, Iff2, Im, Halt, PortFF, CopperExec, CopperMode, CopperWrite,
    Im2Clock, Im2Chain, Im2Source, Im2Stuck, Frame, Scanline, Handle,
};

struct Property {
    std::string_view name;
    Read read;
    int parameter = 0;  // register id, flag index, counter position, stuck field or view type
};

// Parameters are cast to RegisterId or FlagIndex, or used as array positions, with no check at the
// point of use. A new row must therefore agree with those enumerations and with the size of the
// counters it indexes.
constexpr Property properties[] = {
    {"a", Read::Register, 0},      {"f", Read::Register, 1},      {"b", Read::Register, 2},
    {"c", Read::Register, 3},      {"d", Read::Register, 4},      {"e", Read::Register, 5},
    {"h", Read::Register, 6},      {"l", Read::Register, 7},      {"af", Read::Register, 8},
    {"bc", Read::Register, 9},     {"de", Read::Register, 10},    {"hl", Read::Register, 11},
    {"ix", Read::Register, 12},    {"iy", Read::Register, 13},    {"sp", Read::Register, 14},
    {"pc", Read::Register, 15},    {"i", Read::Register, 16},     {"r", Read::Register, 17},
    {"af_", Read::Register, 18},   {"bc_", Read::Register, 19},   {"de_", Read::Register, 20},
    {"hl_", Read::Register, 21},
    {"sf", Read::Flag, 0},         {"zf", Read::Flag, 1},         {"hf", Read::Flag, 2},
    {"pf", Read::Flag, 3},         {"nf", Read::Flag, 4},         {"cf", Read::Flag, 5},
    {"iff1", Read::Iff1},          {"iff2", Read::Iff2},          {"im", Read::Im},
    {"halt", Read::Halt},          {"port_ff", Read::PortFF},     {"copper_mode", Read::CopperMode},
    {"copper_exec", Read::CopperExec},                            {"copper_write", Read::CopperWrite},
    {"im2_ticks", Read::Im2Clock, 0},   {"im2_skips", Read::Im2Clock, 1},
    {"im2_not_idle", Read::Im2Chain, 0}, {"im2_open_src", Read::Im2Chain, 1},
    {"im2_line", Read::Im2Source, 0},   {"im2_ula", Read::Im2Source, 1},   {"im2_ctc", Read::Im2Source, 2},
    {"im2_stuck_at", Read::Im2Stuck, 0}, {"im2_stuck_state", Read::Im2Stuck, 1},
    {"frame", Read::Frame},        {"scanline", Read::Scanline},
    {"nr", Read::Handle, static_cast<int>(ViewType::Nr)},
    {"nrraw", Read::Handle, static_cast<int>(ViewType::NrRaw)},
    {"slots", Read::Handle, static_cast<int>(ViewType::Slots)},
    {"port", Read::Handle, static_cast<int>(ViewType::Port)},
    {"portraw", Read::Handle, static_cast<int>(ViewType::PortRaw)},
};

// Null for an unknown name. A found pointer refers to the constant table and so stays valid for
// the whole program.
const Property* find_property(std::string_view name) {
    for (const Property& property : properties) {
        if (property.name == name) return &property;
    }
    return nullptr;
}

// Decides two things that must agree: the value read_property gives without a machine, and whether
// machine_state_index pushes a boolean or an integer.
bool is_boolean(Read read) {
    return read == Read::Flag || read == Read::Iff1 || read == Read::Iff2 || read == Read::Halt;
}

std::int64_t widen(std::uint64_t value) { return static_cast<std::int64_t>(value); }

// The value of a number or boolean property; -1 (false) without a machine.
std::int64_t read_property(const Property& property) {
    const ScriptContext* context = current_context();
    if (context == nullptr) {
        // The property kind is tested first, so reading other properties never calls
        // first_stuck_warning.
        if (property.read == Read::Im2Stuck && first_stuck_warning(property.parameter)) {
            logger()->warn("[script] s.{} read outside an event — the -1 returned is the same value that means "
                           "\"the chain is idle\", so it will read as data.",
                           property.name);
        }
        return is_boolean(property.read) ? 0 : -1;
    }
    const DebugView& view = *context->view;
    const auto position = static_cast<std::size_t>(property.parameter);
    switch (property.read) {
        case Read::Register: return view.register_value(static_cast<RegisterId>(property.parameter));
        case Read::Flag: return view.flag(static_cast<FlagIndex>(property.parameter));
        case Read::Iff1: return view.iff1();
        case Read::Iff2: return view.iff2();
        case Read::Im: return view.interrupt_mode();
        case Read::Halt: return view.halted();
        // A port that yields no value on a peek reads as -1, which no byte from 0 to 255 can be
        // confused with.
        case Read::PortFF: {
            const auto value = view.port_peek(0xFF);
            return value ? *value : -1;
        }
        // Three fields are cut from one packed value: bits 0-15, 16-23 and 32-47. A state of
        // 0x123400020010 gives copper_exec 16, copper_mode 2 and copper_write 0x1234.
        case Read::CopperExec: return widen(view.copper_state() & 0xFFFF);
        case Read::CopperMode: return widen((view.copper_state() >> 16) & 0xFF);
        case Read::CopperWrite: return widen((view.copper_state() >> 32) & 0xFFFF);
        case Read::Im2Clock: return widen(view.im2_counters_1()[position]);
        case Read::Im2Chain: return widen(view.im2_counters_2()[position]);
        case Read::Im2Source: return widen(view.im2_counters_3()[position]);
        case Read::Im2Stuck: {
            const Im2OpenSource open = view.im2_open_source();
            return position == 0 ? open.source_index : open.state;
        }
        case Read::Frame: return context->frame;
        // The line carried by the event wins; the raster position is asked for only when the event
        // has none.
        case Read::Scanline: return context->line ? *context->line : view.raster_position();
        // Handles are pushed by machine_state_index before it would call this function; the case
        // keeps the switch complete and falls through to -1.
        case Read::Handle: break;
    }
    return -1;
}

// Reads one element of an indexed view. Without a running event every view gives -1, and no
// warning is logged.
std::int64_t read_view(ViewType type, std::int64_t index) {
    const ScriptContext* context = current_context();
    if (context == nullptr) return -1;
    const DebugView& view = *context->view;
    switch (type) {
        // The index wraps to eight bits instead of being refused: 256 reads register 0 and -1
        // reads register 255.
        case ViewType::Nr: return view.nextreg(static_cast<std::uint8_t>(index));
        case ViewType::NrRaw: return view.nextreg_raw(static_cast<std::uint8_t>(index));
        case ViewType::Slots:
            // The range is checked on the full 64-bit index before narrowing, so slot 256 gives -1
            // and does not wrap to slot 0. Slots 0 to 7 map to registers 0x50 to 0x57.
            return index >= 0 && index <= 7 ? view.nextreg(static_cast<std::uint8_t>(0x50 + index)) : -1;
        case ViewType::Port: {
            // Only the low 16 bits count, so 0x100FE and 0xFE name the same port, for the read and
            // for the warning alike.
            const auto port = static_cast<std::uint16_t>(index);
            if (const auto value = view.port_peek(port)) return *value;
            if (first_port_warning(port)) {
                logger()->warn("[script] port[0x{:04X}]: no side-effect-free read — a debugger read would pop a "
                               "FIFO, clock a transfer or advance a sequence, so the -1 here is not data",
                               port);
            }
            return -1;
        }
        case ViewType::PortRaw: {
            const auto value = view.port_latch(static_cast<std::uint16_t>(index));
            return value ? *value : -1;
        }
    }
    return -1;
}

// The userdata has no bytes and no user values; its metatable alone says what it is. A script may
// thus keep a handle across events, and each read goes to the machine of the event running at that
// time.
void push_handle(lua_State* L, const char* type) {
    lua_newuserdatauv(L, 0, 0);
    luaL_setmetatable(L, type);
}

int get_machine_state(lua_State* L) {
    check_arity(L, 0, "get_machine_state");
    push_handle(L, machine_state_type);
    return 1;
}

int machine_state_index(lua_State* L) {
    // Argument 1 is the handle, which holds nothing to look at; argument 2 is the key, and a key
    // that is not a string raises.
    const std::string_view name = check_text(L, 2);
    const Property* property = find_property(name);
    if (property == nullptr) luaL_error(L, "MachineState has no property '%s'", lua_tostring(L, 2));
    if (property->read == Read::Handle) {
        // Each read of such a property makes a new handle, so s.nr[7] first creates the view and
        // then indexes it through view_index.
        push_handle(L, view_types[static_cast<std::size_t>(property->parameter)]);
        return 1;
    }
    std::int64_t value = -1;
    // An exception from the view must not cross Lua's C frames, so guarded turns it into a message
    // that is raised once the lambda has returned.
    if (const char* failure = guarded([&] { value = read_property(*property); })) raise(L, failure);
    if (is_boolean(property->read)) {
        lua_pushboolean(L, value == 1);
    } else {
        lua_pushinteger(L, value);
    }
    return 1;
}

int view_index(lua_State* L) {
    // Five view types share this function; the upvalue bound by define_type tells them apart.
    const auto type = static_cast<ViewType>(lua_tointeger(L, lua_upvalueindex(1)));
    // An index of 3.0 is taken as 3, while 3.5 and the string "3" raise.
    const std::int64_t index = check_integer(L, 2);
    std::int64_t value = -1;
    if (const char* failure = guarded([&] { value = read_view(type, index); })) raise(L, failure);
    lua_pushinteger(L, value);
    return 1;
}

int refuse_assignment(lua_State* L) {
    return luaL_error(L, "%s is read-only", lua_tostring(L, lua_upvalueindex(1)));
}

// A metatable named `type` with the given index function and no assignment.
void define_type(lua_State* L, const char* type, lua_CFunction index, int view) {
    // The new metatable stays on the stack while its fields are set, and the registry keeps it
    // under `type` after the final pop.
    luaL_newmetatable(L, type);
    // A negative `view` means the index function takes no upvalue, as with machine_state_index;
    // otherwise the number becomes upvalue 1.
    if (view >= 0) {
        lua_pushinteger(L, view);
        lua_pushcclosure(L, index, 1);
    } else {
        lua_pushcfunction(L, index);
    }
    lua_setfield(L, -2, "__index");
    lua_pushstring(L, type);
    lua_pushcclosure(L, &refuse_assignment, 1);
    lua_setfield(L, -2, "__newindex");
    // With this field set, getmetatable on a handle returns false, so a script cannot reach the
    // table and replace __index or __newindex.
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);
}

}  // namespace

// The loop position becomes the ViewType that view_index reads back, so view_types[2],
// "SlotsView", is bound to 2, the value of ViewType::Slots.
void register_machine_state(lua_State* L) {
    define_type(L, machine_state_type, &machine_state_index, -1);
    for (std::size_t i = 0; i < view_types.size(); ++i) {
        define_type(L, view_types[i], &view_index, static_cast<int>(i));
    }
    register_function(L, "get_machine_state", &get_machine_state);
}

}  // namespace debugger::script
