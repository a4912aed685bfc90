// string.find, match, gmatch and gsub over Lua patterns, with a matcher that
// counts its work (calls and bytes scanned) and looks at the clock as it goes:
// a pattern that backtracks without end meets the time bound like any other
// script code.
//
// The matcher holds no C++ object with a destructor, so it raises its errors
// (a malformed pattern, the time bound) where it finds them.

#include <cctype>
#include <cstring>

#include "debugger/script/lua_host.hpp"

namespace debugger::script {
namespace {

constexpr int max_captures = 32;
constexpr int max_depth = 200;
// Units of work (a match call, a byte scanned) between two looks at the clock.
constexpr std::size_t clock_interval = 4096;
constexpr char escape = '%';
constexpr std::ptrdiff_t open_capture = -1;
constexpr std::ptrdiff_t position_capture = -2;

struct Capture {
    const char* start;
    std::ptrdiff_t length;  // or open_capture, position_capture
};

struct Matcher {
    lua_State* L;
    LuaHost* host;
    const char* subject;
    const char* subject_end;
    const char* pattern_end;
    int depth;
    int level;
    std::size_t work;
    Capture captures[max_captures];

    void reset() {
        depth = 0;
        level = 0;
    }
};

void charge(Matcher& m, std::size_t units) {
    m.work += units;
    if (m.work >= clock_interval) {
        m.work = 0;
        m.host->check_time(m.L);
    }
}

bool class_matches(unsigned char c, unsigned char name) {
    bool found = false;
    switch (std::tolower(name)) {
    case 'a': found = std::isalpha(c) != 0; break;
    case 'c': found = std::iscntrl(c) != 0; break;
    case 'd': found = std::isdigit(c) != 0; break;
    case 'g': found = std::isgraph(c) != 0; break;
    case 'l': found = std::islower(c) != 0; break;
    case 'p': found = std::ispunct(c) != 0; break;
    case 's': found = std::isspace(c) != 0; break;
    case 'u': found = std::isupper(c) != 0; break;
    case 'w': found = std::isalnum(c) != 0; break;
    case 'x': found = std::isxdigit(c) != 0; break;
    default: return name == c;
    }
    return std::isupper(name) != 0 ? !found : found;
}

// `set` points at '[', `close` at its ']'.
bool set_matches(unsigned char c, const char* set, const char* close) {
    bool wanted = true;
    const char* p = set + 1;
    if (*p == '^') {
        wanted = false;
        ++p;
    }
    while (p < close) {
        if (*p == escape) {
            ++p;
            if (class_matches(c, static_cast<unsigned char>(*p))) return wanted;
            ++p;
        } else if (p + 2 < close && p[1] == '-') {
            if (static_cast<unsigned char>(p[0]) <= c && c <= static_cast<unsigned char>(p[2])) return wanted;
            p += 3;
        } else {
            if (static_cast<unsigned char>(*p) == c) return wanted;
            ++p;
        }
    }
    return !wanted;
}

// The end of the single-character class that starts at `p`.
const char* class_end(Matcher& m, const char* p) {
    const char c = *p++;
    if (c == escape) {
        if (p >= m.pattern_end) luaL_error(m.L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (c == '[') {
        const char* set = p;
        if (p < m.pattern_end && *p == '^') ++p;
        do {  // the first character of a set may be ']'
            if (p >= m.pattern_end) luaL_error(m.L, "malformed pattern (missing ']')");
            const char member = *p++;
            if (member == escape && p < m.pattern_end) ++p;
        } while (p >= m.pattern_end || *p != ']');
        charge(m, static_cast<std::size_t>(p - set));
        return p + 1;
    }
    return p;
}

bool single_matches(Matcher& m, const char* s, const char* p, const char* end) {
    if (s >= m.subject_end) return false;
    const auto c = static_cast<unsigned char>(*s);
    switch (*p) {
    case '.': return true;
    case escape: return class_matches(c, static_cast<unsigned char>(p[1]));
    case '[': charge(m, static_cast<std::size_t>(end - p)); return set_matches(c, p, end - 1);
    default: return static_cast<unsigned char>(*p) == c;
    }
}

const char* match(Matcher& m, const char* s, const char* p);

const char* longest(Matcher& m, const char* s, const char* p, const char* end) {
    std::ptrdiff_t count = 0;
    while (single_matches(m, s + count, p, end)) ++count;
    for (; count >= 0; --count) {
        if (const char* found = match(m, s + count, end + 1)) return found;
    }
    return nullptr;
}

const char* shortest(Matcher& m, const char* s, const char* p, const char* end) {
    for (;;) {
        if (const char* found = match(m, s, end + 1)) return found;
        if (!single_matches(m, s, p, end)) return nullptr;
        ++s;
    }
}

const char* open_group(Matcher& m, const char* s, const char* p, std::ptrdiff_t kind) {
    if (m.level >= max_captures) luaL_error(m.L, "too many captures");
    m.captures[m.level] = {s, kind};
    ++m.level;
    const char* found = match(m, s, p);
    if (found == nullptr) --m.level;
    return found;
}

const char* close_group(Matcher& m, const char* s, const char* p) {
    int open = m.level - 1;
    while (open >= 0 && m.captures[open].length != open_capture) --open;
    if (open < 0) luaL_error(m.L, "invalid pattern capture");
    m.captures[open].length = s - m.captures[open].start;
    const char* found = match(m, s, p);
    if (found == nullptr) m.captures[open].length = open_capture;
    return found;
}

// %bxy at `p` (pointing after the 'b').
const char* balanced(Matcher& m, const char* s, const char* p) {
    if (p + 1 >= m.pattern_end) luaL_error(m.L, "missing arguments to '%%b'");
    if (s >= m.subject_end || *s != p[0]) return nullptr;
    const char* start = s;
    int open = 1;
    const char* found = nullptr;
    while (found == nullptr && ++s < m.subject_end) {
        if (*s == p[1]) {
            if (--open == 0) found = s + 1;
        } else if (*s == p[0]) {
            ++open;
        }
    }
    charge(m, static_cast<std::size_t>(s - start));
    return found;
}

int capture_index(Matcher& m, char digit) {
    const int index = digit - '1';
    if (index < 0 || index >= m.level || m.captures[index].length == open_capture) {
        luaL_error(m.L, "invalid capture index %%%d", index + 1);
    }
    return index;
}

const char* back_reference(Matcher& m, const char* s, char digit) {
    const Capture& capture = m.captures[capture_index(m, digit)];
    if (capture.length < 0 || m.subject_end - s < capture.length) return nullptr;
    charge(m, static_cast<std::size_t>(capture.length));
    if (std::memcmp(capture.start, s, static_cast<std::size_t>(capture.length)) != 0) return nullptr;
    return s + capture.length;
}

// The end of the match of pattern `p` at `s`, or null.
const char* match(Matcher& m, const char* s, const char* p) {
    charge(m, 1);
    if (++m.depth > max_depth) luaL_error(m.L, "pattern too complex");
    const char* result = nullptr;
    for (;;) {
        if (p >= m.pattern_end) {
            result = s;
            break;
        }
        if (*p == '(') {
            result = p + 1 < m.pattern_end && p[1] == ')' ? open_group(m, s, p + 2, position_capture)
                                                          : open_group(m, s, p + 1, open_capture);
            break;
        }
        if (*p == ')') {
            result = close_group(m, s, p + 1);
            break;
        }
        if (*p == '$' && p + 1 == m.pattern_end) {
            result = s == m.subject_end ? s : nullptr;
            break;
        }
        if (*p == escape && p + 1 < m.pattern_end) {
            const char kind = p[1];
            if (kind == 'b') {
                s = balanced(m, s, p + 2);
                if (s == nullptr) break;
                p += 4;
                continue;
            }
            if (kind == 'f') {
                p += 2;
                if (p >= m.pattern_end || *p != '[') luaL_error(m.L, "missing '[' after '%%f' in pattern");
                const char* end = class_end(m, p);
                const auto before = static_cast<unsigned char>(s == m.subject ? '\0' : s[-1]);
                const auto at = static_cast<unsigned char>(s < m.subject_end ? *s : '\0');
                if (set_matches(before, p, end - 1) || !set_matches(at, p, end - 1)) break;
                p = end;
                continue;
            }
            if (kind >= '0' && kind <= '9') {
                s = back_reference(m, s, kind);
                if (s == nullptr) break;
                p += 2;
                continue;
            }
        }
        const char* end = class_end(m, p);
        const char suffix = end < m.pattern_end ? *end : '\0';
        if (suffix == '?') {
            if (single_matches(m, s, p, end)) {
                if (const char* found = match(m, s + 1, end + 1)) {
                    result = found;
                    break;
                }
            }
            p = end + 1;
            continue;
        }
        if (suffix == '+') {
            result = single_matches(m, s, p, end) ? longest(m, s + 1, p, end) : nullptr;
            break;
        }
        if (suffix == '*') {
            result = longest(m, s, p, end);
            break;
        }
        if (suffix == '-') {
            result = shortest(m, s, p, end);
            break;
        }
        if (!single_matches(m, s, p, end)) break;
        ++s;
        p = end;
    }
    --m.depth;
    return result;
}

void push_capture(Matcher& m, int index, const char* start, const char* end) {
    if (index >= m.level) {
        if (index != 0) luaL_error(m.L, "invalid capture index %%%d", index + 1);
        lua_pushlstring(m.L, start, static_cast<std::size_t>(end - start));
        return;
    }
    const Capture& capture = m.captures[index];
    if (capture.length == open_capture) luaL_error(m.L, "unfinished capture");
    if (capture.length == position_capture) {
        lua_pushinteger(m.L, capture.start - m.subject + 1);
    } else {
        lua_pushlstring(m.L, capture.start, static_cast<std::size_t>(capture.length));
    }
}

// The captures, or the whole match when there are none and `start` is set.
int push_captures(Matcher& m, const char* start, const char* end) {
    const int count = m.level == 0 && start != nullptr ? 1 : m.level;
    luaL_checkstack(m.L, count, "too many captures");
    for (int i = 0; i < count; ++i) push_capture(m, i, start, end);
    return count;
}

void begin(Matcher& m, lua_State* L, const char* subject, std::size_t size, const char* pattern,
           std::size_t pattern_size) {
    m.L = L;
    m.host = &LuaHost::of(L);
    m.subject = subject;
    m.subject_end = subject + size;
    m.pattern_end = pattern + pattern_size;
    m.work = 0;
    m.reset();
}

// A start position (1-based, negative from the end) as an offset; past the
// end stays past it.
std::size_t start_offset(lua_Integer position, std::size_t size) {
    if (position > 0) return static_cast<std::size_t>(position) - 1;
    if (position == 0 || static_cast<lua_Unsigned>(-(position + 1)) >= size) return 0;
    return size - static_cast<std::size_t>(-position);
}

bool has_specials(const char* pattern, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (std::strchr("^$*+?.([%-", pattern[i]) != nullptr && pattern[i] != '\0') return true;
    }
    return false;
}

// The first place of the needle in the subject at or after `from`.
const char* plain_search(Matcher& m, const char* from, const char* needle, std::size_t needle_size) {
    if (needle_size == 0) return from;
    if (needle_size > static_cast<std::size_t>(m.subject_end - from)) return nullptr;
    const char* last = m.subject_end - needle_size;
    for (const char* at = from; at <= last; ++at) {
        at = static_cast<const char*>(std::memchr(at, needle[0], static_cast<std::size_t>(last - at) + 1));
        if (at == nullptr) return nullptr;
        charge(m, needle_size);
        if (std::memcmp(at + 1, needle + 1, needle_size - 1) == 0) return at;
    }
    return nullptr;
}

int find_or_match(lua_State* L, bool find) {
    std::size_t size = 0;
    std::size_t pattern_size = 0;
    const char* subject = luaL_checklstring(L, 1, &size);
    const char* pattern = luaL_checklstring(L, 2, &pattern_size);
    const std::size_t offset = start_offset(luaL_optinteger(L, 3, 1), size);
    if (offset > size) {
        luaL_pushfail(L);
        return 1;
    }
    Matcher m;
    begin(m, L, subject, size, pattern, pattern_size);
    if (find && (lua_toboolean(L, 4) != 0 || !has_specials(pattern, pattern_size))) {
        const char* at = plain_search(m, subject + offset, pattern, pattern_size);
        if (at == nullptr) {
            luaL_pushfail(L);
            return 1;
        }
        lua_pushinteger(L, at - subject + 1);
        lua_pushinteger(L, static_cast<lua_Integer>(at - subject + pattern_size));
        return 2;
    }
    const bool anchored = pattern_size > 0 && *pattern == '^';
    if (anchored) ++pattern;
    const char* at = subject + offset;
    do {
        m.reset();
        if (const char* end = match(m, at, pattern)) {
            if (!find) return push_captures(m, at, end);
            lua_pushinteger(L, at - subject + 1);
            lua_pushinteger(L, end - subject);
            return push_captures(m, nullptr, nullptr) + 2;
        }
    } while (at++ < m.subject_end && !anchored);
    luaL_pushfail(L);
    return 1;
}

int pattern_find(lua_State* L) { return find_or_match(L, true); }
int pattern_match(lua_State* L) { return find_or_match(L, false); }

// Upvalues: subject, pattern, next offset, offset where the last match ended (-1 for none).
int gmatch_step(lua_State* L) {
    std::size_t size = 0;
    std::size_t pattern_size = 0;
    const char* subject = lua_tolstring(L, lua_upvalueindex(1), &size);
    const char* pattern = lua_tolstring(L, lua_upvalueindex(2), &pattern_size);
    const lua_Integer next = lua_tointeger(L, lua_upvalueindex(3));
    const lua_Integer last_end = lua_tointeger(L, lua_upvalueindex(4));
    Matcher m;
    begin(m, L, subject, size, pattern, pattern_size);
    for (const char* at = subject + next; at <= m.subject_end; ++at) {
        m.reset();
        const char* end = match(m, at, pattern);
        if (end == nullptr || end - subject == last_end) continue;
        lua_pushinteger(L, end - subject);
        lua_copy(L, -1, lua_upvalueindex(3));
        lua_replace(L, lua_upvalueindex(4));
        return push_captures(m, at, end);
    }
    lua_pushinteger(L, static_cast<lua_Integer>(size) + 1);
    lua_replace(L, lua_upvalueindex(3));
    return 0;
}

int pattern_gmatch(lua_State* L) {
    std::size_t size = 0;
    luaL_checklstring(L, 1, &size);
    luaL_checkstring(L, 2);
    std::size_t offset = start_offset(luaL_optinteger(L, 3, 1), size);
    if (offset > size) offset = size + 1;
    lua_settop(L, 2);
    lua_pushinteger(L, static_cast<lua_Integer>(offset));
    lua_pushinteger(L, -1);
    lua_pushcclosure(L, &gmatch_step, 4);
    return 1;
}

// Appends the replacement text (argument 3) with its %0-%9 and %% filled in.
void add_template(Matcher& m, luaL_Buffer& buffer, const char* start, const char* end) {
    std::size_t size = 0;
    const char* text = lua_tolstring(m.L, 3, &size);
    const char* text_end = text + size;
    for (const char* p = text; p < text_end; ++p) {
        if (*p != escape) {
            luaL_addchar(&buffer, *p);
            continue;
        }
        ++p;
        if (p < text_end && *p == escape) {
            luaL_addchar(&buffer, escape);
        } else if (p < text_end && std::isdigit(static_cast<unsigned char>(*p)) != 0) {
            if (*p == '0') {
                luaL_addlstring(&buffer, start, static_cast<std::size_t>(end - start));
            } else {
                push_capture(m, *p - '1', start, end);
                luaL_tolstring(m.L, -1, nullptr);
                lua_remove(m.L, -2);
                luaL_addvalue(&buffer);
            }
        } else {
            luaL_error(m.L, "invalid use of '%c' in replacement string", escape);
        }
    }
}

// Appends what replaces one match.
void add_replacement(Matcher& m, luaL_Buffer& buffer, const char* start, const char* end) {
    lua_State* L = m.L;
    switch (lua_type(L, 3)) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int count = push_captures(m, start, end);
        lua_call(L, count, 1);
        break;
    }
    case LUA_TTABLE:
        push_capture(m, 0, start, end);
        lua_gettable(L, 3);
        break;
    default: add_template(m, buffer, start, end); return;
    }
    if (lua_toboolean(L, -1) == 0) {
        lua_pop(L, 1);
        luaL_addlstring(&buffer, start, static_cast<std::size_t>(end - start));
    } else if (lua_isstring(L, -1) == 0) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    } else {
        luaL_addvalue(&buffer);
    }
}

int pattern_gsub(lua_State* L) {
    std::size_t size = 0;
    std::size_t pattern_size = 0;
    const char* subject = luaL_checklstring(L, 1, &size);
    const char* pattern = luaL_checklstring(L, 2, &pattern_size);
    const int replacement = lua_type(L, 3);
    luaL_argexpected(L,
                     replacement == LUA_TNUMBER || replacement == LUA_TSTRING || replacement == LUA_TFUNCTION ||
                         replacement == LUA_TTABLE,
                     3, "string/function/table");
    const lua_Integer most = luaL_optinteger(L, 4, static_cast<lua_Integer>(size) + 1);
    lua_settop(L, 3);
    const bool anchored = pattern_size > 0 && *pattern == '^';
    if (anchored) {
        ++pattern;
        --pattern_size;
    }
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    Matcher m;
    begin(m, L, subject, size, pattern, pattern_size);
    const char* at = subject;
    const char* last_end = nullptr;
    lua_Integer count = 0;
    while (count < most) {
        m.reset();
        const char* end = match(m, at, pattern);
        if (end != nullptr && end != last_end) {
            ++count;
            add_replacement(m, buffer, at, end);
            at = last_end = end;
        } else if (at < m.subject_end) {
            luaL_addchar(&buffer, *at++);
        } else {
            break;
        }
        if (anchored) break;
    }
    luaL_addlstring(&buffer, at, static_cast<std::size_t>(m.subject_end - at));
    luaL_pushresult(&buffer);
    lua_pushinteger(L, count);
    return 2;
}

}  // namespace

void register_patterns(lua_State* L, int string_table) {
    string_table = lua_absindex(L, string_table);
    const luaL_Reg functions[] = {
        {"find", &pattern_find},
        {"match", &pattern_match},
        {"gmatch", &pattern_gmatch},
        {"gsub", &pattern_gsub},
    };
    for (const luaL_Reg& function : functions) {
        lua_pushcfunction(L, function.func);
        lua_setfield(L, string_table, function.name);
    }
}

}  // namespace debugger::script
