// Library functions whose stock forms can hold the thread past the time bound:
// xpcall runs its handler with the limits off, finalizers run with them off,
// and string.rep and the table functions that move elements (move, sort,
// concat, insert, remove) loop in C without looking at the clock, over
// counts that a script's __len chooses. Their forms here do the same work
// under the bound; the formats of string.format and string.pack are kept short.

#include <cstring>
#include <initializer_list>
#include <limits>

#include "debugger/script/lua_host.hpp"

namespace debugger::script {
namespace {

// Steps of a native loop between two looks at the clock.
constexpr lua_Integer clock_interval = 4096;
// The longest format string.format and string.pack and its kin accept.
constexpr std::size_t format_limit = std::size_t{1} << 20;

// The handler runs after the call has unwound, as ordinary script code under
// the limits; an error inside it becomes the second result.
int bounded_xpcall(lua_State* L) {
    const int count = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_insert(L, 1);  // handler, function, handler, arguments...
    lua_remove(L, 3);
    if (lua_pcall(L, count - 2, LUA_MULTRET, 0) == LUA_OK) {
        lua_pushboolean(L, 1);
        lua_replace(L, 1);
        return lua_gettop(L);
    }
    lua_pushvalue(L, 1);
    lua_insert(L, -2);
    (void)lua_pcall(L, 1, 1, 0);
    lua_pushboolean(L, 0);
    lua_replace(L, 1);
    return 2;
}

// The stock setmetatable (upvalue 1), refusing a metatable with __gc: Lua
// runs finalizers with hooks off, so no bound would hold inside one.
int bounded_setmetatable(lua_State* L) {
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        if (lua_rawget(L, 2) != LUA_TNIL) return luaL_error(L, "finalizers (__gc) are not available to scripts");
        lua_pop(L, 1);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// Fills the result by doubling what is already written, so even a huge count
// of empty pieces costs a few copies.
int bounded_rep(lua_State* L) {
    std::size_t size = 0;
    std::size_t separator_size = 0;
    const char* text = luaL_checklstring(L, 1, &size);
    const lua_Integer count = luaL_checkinteger(L, 2);
    const char* separator = luaL_optlstring(L, 3, "", &separator_size);
    if (count <= 0 || size + separator_size == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    const std::size_t unit = size + separator_size;
    const auto pieces = static_cast<std::size_t>(count);
    if (unit < size || unit > std::numeric_limits<std::size_t>::max() / pieces) {
        return luaL_error(L, "resulting string too large");
    }
    const std::size_t total = unit * pieces - separator_size;
    luaL_Buffer buffer;
    char* out = luaL_buffinitsize(L, &buffer, total);
    std::memcpy(out, text, size);
    std::size_t filled = size;
    if (pieces > 1) {
        std::memcpy(out + size, separator, separator_size);
        filled = unit;
    }
    while (filled < total) {
        const std::size_t copy = filled < total - filled ? filled : total - filled;
        std::memcpy(out + filled, out, copy);
        filled += copy;
    }
    luaL_pushresultsize(&buffer, total);
    return 1;
}

// a2[t], ..., a2[t + e - f] = a1[f], ..., a1[e]; a2 defaults to a1.
int bounded_move(lua_State* L) {
    const lua_Integer first = luaL_checkinteger(L, 2);
    const lua_Integer last = luaL_checkinteger(L, 3);
    const lua_Integer target = luaL_checkinteger(L, 4);
    const int destination = lua_isnoneornil(L, 5) ? 1 : 5;
    if (last >= first) {
        luaL_argcheck(L, first > 0 || last < std::numeric_limits<lua_Integer>::max() + first, 3,
                      "too many elements to move");
        const lua_Integer count = last - first + 1;
        luaL_argcheck(L, target <= std::numeric_limits<lua_Integer>::max() - count + 1, 4,
                      "destination wrap around");
        const bool backwards =
            target > first && target <= last && (destination == 1 || lua_compare(L, 1, destination, LUA_OPEQ));
        LuaHost& host = LuaHost::of(L);
        for (lua_Integer step = 0; step < count; ++step) {
            if (step % clock_interval == clock_interval - 1) host.check_time(L);
            const lua_Integer offset = backwards ? count - 1 - step : step;
            lua_geti(L, 1, first + offset);
            lua_seti(L, destination, target + offset);
        }
    }
    lua_pushvalue(L, destination);
    return 1;
}

struct SortJob {
    LuaHost* host;
    bool has_order;  // a comparison function is argument 2
    lua_Integer comparisons;
};

// Whether t[a] sorts before t[b].
bool sorts_before(lua_State* L, SortJob& job, lua_Integer a, lua_Integer b) {
    if (++job.comparisons % clock_interval == 0) job.host->check_time(L);
    if (job.has_order) lua_pushvalue(L, 2);
    lua_geti(L, 1, a);
    lua_geti(L, 1, b);
    bool before = false;
    if (job.has_order) {
        lua_call(L, 2, 1);
        before = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
    } else {
        before = lua_compare(L, -2, -1, LUA_OPLT) != 0;
        lua_pop(L, 2);
    }
    return before;
}

void swap_elements(lua_State* L, lua_Integer a, lua_Integer b) {
    lua_geti(L, 1, a);
    lua_geti(L, 1, b);
    lua_seti(L, 1, a);
    lua_seti(L, 1, b);
}

void sift_down(lua_State* L, SortJob& job, lua_Integer root, lua_Integer last) {
    while (root <= last / 2) {
        lua_Integer child = 2 * root;
        if (child < last && sorts_before(L, job, child, child + 1)) ++child;
        if (!sorts_before(L, job, root, child)) return;
        swap_elements(L, root, child);
        root = child;
    }
}

// A heap sort: no quadratic case, and a look at the clock every few
// thousand comparisons.
int bounded_sort(lua_State* L) {
    const lua_Integer length = luaL_len(L, 1);
    luaL_argcheck(L, length < std::numeric_limits<int>::max(), 1, "array too big");
    SortJob job{&LuaHost::of(L), !lua_isnoneornil(L, 2), 0};
    if (job.has_order) luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    for (lua_Integer root = length / 2; root >= 1; --root) sift_down(L, job, root, length);
    for (lua_Integer last = length; last > 1; --last) {
        swap_elements(L, 1, last);
        sift_down(L, job, 1, last - 1);
    }
    return 0;
}

// Raises unless argument 1 is a table, or has a metatable with every one of
// the given metamethods.
void check_table_like(lua_State* L, std::initializer_list<const char*> metamethods) {
    if (lua_type(L, 1) == LUA_TTABLE) return;
    const int arguments = lua_gettop(L);
    bool usable = true;
    for (const char* name : metamethods) usable = usable && luaL_getmetafield(L, 1, name) != LUA_TNIL;
    lua_settop(L, arguments);
    if (!usable) luaL_typeerror(L, 1, "table");
}

// The length of the list (argument 1), which its __len chooses freely: the
// loops below over it look at the clock every few thousand steps.
lua_Integer writable_length(lua_State* L) {
    check_table_like(L, {"__index", "__newindex", "__len"});
    return luaL_len(L, 1);
}

// Inserts the value at the end or at a position, moving the later elements up.
int bounded_insert(lua_State* L) {
    const lua_Integer first_empty = static_cast<lua_Integer>(static_cast<lua_Unsigned>(writable_length(L)) + 1u);
    lua_Integer position = first_empty;
    switch (lua_gettop(L)) {
        case 2: break;
        case 3: {
            position = luaL_checkinteger(L, 2);
            luaL_argcheck(L, static_cast<lua_Unsigned>(position) - 1u < static_cast<lua_Unsigned>(first_empty), 2,
                          "position out of bounds");
            LuaHost& host = LuaHost::of(L);
            lua_Integer steps = 0;
            for (lua_Integer index = first_empty; index > position; --index) {
                if (++steps % clock_interval == 0) host.check_time(L);
                lua_geti(L, 1, index - 1);
                lua_seti(L, 1, index);
            }
            break;
        }
        default: return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_seti(L, 1, position);
    return 0;
}

// Removes and returns the element at a position (the last by default),
// moving the later elements down.
int bounded_remove(lua_State* L) {
    const lua_Integer size = writable_length(L);
    lua_Integer position = luaL_optinteger(L, 2, size);
    if (position != size) {
        luaL_argcheck(L, static_cast<lua_Unsigned>(position) - 1u <= static_cast<lua_Unsigned>(size), 2,
                      "position out of bounds");
    }
    lua_geti(L, 1, position);
    LuaHost& host = LuaHost::of(L);
    lua_Integer steps = 0;
    for (; position < size; ++position) {
        if (++steps % clock_interval == 0) host.check_time(L);
        lua_geti(L, 1, position + 1);
        lua_seti(L, 1, position);
    }
    lua_pushnil(L);
    lua_seti(L, 1, position);
    return 1;
}

// The concatenation of list[first..last] joined by the separator, with a look
// at the clock every few thousand elements: turning numbers into text costs
// about a microsecond each.
int bounded_concat(lua_State* L) {
    check_table_like(L, {"__index", "__len"});
    std::size_t separator_size = 0;
    const char* separator = luaL_optlstring(L, 2, "", &separator_size);
    const lua_Integer first = luaL_optinteger(L, 3, 1);
    const lua_Integer last = lua_isnoneornil(L, 4) ? luaL_len(L, 1) : luaL_checkinteger(L, 4);
    LuaHost& host = LuaHost::of(L);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (lua_Integer index = first; index <= last; ++index) {
        if ((index - first) % clock_interval == clock_interval - 1) host.check_time(L);
        if (index != first) luaL_addlstring(&buffer, separator, separator_size);
        lua_geti(L, 1, index);
        if (lua_isstring(L, -1) == 0) {
            return luaL_error(L, "invalid value (at index %I) in table for 'concat'", static_cast<LUAI_UACINT>(index));
        }
        luaL_addvalue(&buffer);
        if (index == std::numeric_limits<lua_Integer>::max()) break;
    }
    luaL_pushresult(&buffer);
    return 1;
}

// The stock function (upvalue 1) after a check of its format (argument 1):
// each byte of a format costs work in C that no hook sees.
int bounded_format_function(lua_State* L) {
    std::size_t size = 0;
    luaL_checklstring(L, 1, &size);
    if (size > format_limit) return luaL_error(L, "format too long (more than %d bytes)", static_cast<int>(format_limit));
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// Replaces `name` in the table at `index` by `function` with the old value as upvalue 1.
void wrap_field(lua_State* L, int index, const char* name, lua_CFunction function) {
    index = lua_absindex(L, index);
    lua_getfield(L, index, name);
    lua_pushcclosure(L, function, 1);
    lua_setfield(L, index, name);
}

void set_field(lua_State* L, int index, const char* name, lua_CFunction function) {
    index = lua_absindex(L, index);
    lua_pushcfunction(L, function);
    lua_setfield(L, index, name);
}

}  // namespace

void install_bounded_library(lua_State* L) {
    lua_pushglobaltable(L);
    const int globals = lua_gettop(L);
    set_field(L, globals, "xpcall", &bounded_xpcall);
    wrap_field(L, globals, "setmetatable", &bounded_setmetatable);
    lua_getfield(L, globals, LUA_STRLIBNAME);
    set_field(L, -1, "rep", &bounded_rep);
    for (const char* name : {"format", "pack", "packsize", "unpack"}) wrap_field(L, -1, name, &bounded_format_function);
    register_patterns(L, lua_gettop(L));
    lua_getfield(L, globals, LUA_TABLIBNAME);
    set_field(L, -1, "move", &bounded_move);
    set_field(L, -1, "sort", &bounded_sort);
    set_field(L, -1, "concat", &bounded_concat);
    set_field(L, -1, "insert", &bounded_insert);
    set_field(L, -1, "remove", &bounded_remove);
    lua_settop(L, globals - 1);
}

}  // namespace debugger::script
