// The sixteen plain reads of the machine: registers, memory, NextREGs,
// flags, paging, symbols and source positions, and the event's time.

#include <algorithm>
#include <string>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/condition.hpp"
#include "debugger/script/lua_host.hpp"
#include "debugger/script/warn_once.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbols.hpp"

namespace debugger::script {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("debugger::script");
    return instance;
}

// Null both when no event is running on this thread, such as while a script's top level runs, and
// when the event carries no machine. The reads below that go through it turn null into their own
// "nothing read" answer: -1, false or an empty table.
const DebugView* view() {
    const ScriptContext* context = current_context();
    return context != nullptr ? context->view : nullptr;
}

// These four lists only fill the warning text; parsing is done elsewhere, so a name added to a
// parser or a field table has to be added here by hand too.
constexpr std::string_view register_names =
    "a, f, b, c, d, e, h, l, af, bc, de, hl, ix, iy, sp, pc, i, r, af', af2, bc', bc2, de', de2, hl', hl2, im, "
    "iff1, iff2, halt";
constexpr std::string_view flag_names = "fs, fz, fh, fpv, fp, fn, fc";
// "active" is listed here but has no row in divmmc_fields, because read_word_field works it out
// from two other bits.
constexpr std::string_view divmmc_names = "automap, conmem, mapram, active, bank, hold_on, hold_off";
constexpr std::string_view paging_names = "rom_bank, bank, rom1ffd, rom7ffd, config, altrom";

// Warns once for each pair of function and argument, so a hook that repeats a misspelt name on
// every event does not flood the log.
void warn_unknown_name(std::string_view function, std::string_view argument, std::string_view accepted) {
    std::string key(function);
    // The zero byte keeps function and argument apart in the key, so two different pairs cannot
    // join into the same text.
    key += '\0';
    key += argument;
    if (!name_warnings().first_time(key)) return;
    logger()->warn("[script] {}(\"{}\"): unknown name — the value returned is the same one that means "
                   "\"outside an event\", so it will read as data. Accepted: {}",
                   function, argument, accepted);
}

// Keyed by the symbol's name alone, so the different reasons for a failed lookup share one
// warning: a name first asked for outside an event is not warned about again under another reason.
void warn_symbol(std::string_view name, std::string_view tail) {
    if (!symbol_warnings().first_time(name)) return;
    logger()->warn("[script] sym(\"{}\"): {}", name, tail);
}

// A bit field of a state word, by name; none for an unknown name.
struct WordField {
    std::string_view name;
    int shift;
    std::uint64_t mask;
};

// Each row gives the lowest bit of a field and the mask applied after shifting. With the word
// 0x0300000101, "bank" is (word >> 32) & 0xFF = 3, while "automap" (bit 0) and "conmem" (bit 8)
// are both 1.
constexpr WordField divmmc_fields[] = {
    {"automap", 0, 1}, {"conmem", 8, 1}, {"mapram", 16, 1}, {"hold_on", 24, 1}, {"bank", 32, 0xFF}, {"hold_off", 40, 1},
};
// "bank" and "rom_bank" are two names for the same byte at bit 24, so they give the same number.
constexpr WordField paging_fields[] = {
    {"rom1ffd", 0, 1}, {"rom7ffd", 8, 1}, {"config", 16, 1}, {"bank", 24, 0xFF}, {"rom_bank", 24, 0xFF}, {"altrom", 32, 1},
};

// Compares names exactly, so dm and rompg are case-sensitive, whereas reg and flag lower the name
// first.
const WordField* find_field(std::span<const WordField> fields, std::string_view name) {
    for (const WordField& field : fields) {
        if (field.name == name) return &field;
    }
    return nullptr;
}

std::int64_t field_value(std::uint64_t word, const WordField& field) {
    return static_cast<std::int64_t>((word >> field.shift) & field.mask);
}

// Runs a read that may throw and pushes its integer answer.
template <typename Read>
int answer_integer(lua_State* L, Read&& read) {
    std::int64_t value = -1;
    // The Lua error is raised only after guarded has returned, when the objects the read created
    // are already destroyed; raising it from inside the read could skip their destructors.
    if (const char* failure = guarded([&] { value = read(); })) raise(L, failure);
    lua_pushinteger(L, value);
    return 1;
}

int read_reg(lua_State* L) {
    check_arity(L, 1, "reg");
    const std::string_view name = check_text(L, 1);
    return answer_integer(L, [&]() -> std::int64_t {
        // Only the lookup uses the lowered copy, so "HL" and "hl" name the same register; the
        // warning shows the name as the script wrote it.
        const auto id = parse_register_name(common::lower_ascii(name));
        // The name is checked before the machine, so a misspelling is reported even when the
        // script asks outside an event.
        if (!id) {
            warn_unknown_name("reg", name, register_names);
            return -1;
        }
        const DebugView* machine = view();
        return machine != nullptr ? machine->register_value(*id) : -1;
    });
}

// Answers with a boolean, so it cannot use answer_integer. An unknown name and a call outside an
// event both give false, which a script cannot tell from a clear flag.
int read_flag(lua_State* L) {
    check_arity(L, 1, "flag");
    const std::string_view name = check_text(L, 1);
    bool value = false;
    const char* failure = guarded([&] {
        const auto id = condition::parse_flag_name(common::lower_ascii(name));
        if (!id) {
            warn_unknown_name("flag", name, flag_names);
            return;
        }
        const DebugView* machine = view();
        value = machine != nullptr && machine->flag(*id);
    });
    if (failure != nullptr) raise(L, failure);
    lua_pushboolean(L, value);
    return 1;
}

// Shared body of dm and rompg: `word` selects the DebugView method that supplies the packed state,
// and `fields` says how to cut it up.
int read_word_field(lua_State* L, const char* function, std::span<const WordField> fields, std::string_view accepted,
                    std::uint64_t (DebugView::*word)() const) {
    check_arity(L, 1, function);
    const std::string_view name = check_text(L, 1);
    return answer_integer(L, [&]() -> std::int64_t {
        // Comparing the table's address limits "active" to dm; rompg("active") is warned about as
        // an unknown name.
        const bool active = fields.data() == divmmc_fields && name == "active";
        const WordField* field = find_field(fields, name);
        if (field == nullptr && !active) {
            warn_unknown_name(function, name, accepted);
            return -1;
        }
        const DebugView* machine = view();
        if (machine == nullptr) return -1;
        const std::uint64_t value = (machine->*word)();
        // 0x101 covers bit 0 (automap) and bit 8 (conmem), so either one makes the answer 1. This
        // has to come before the field read, since `field` is null for "active".
        if (active) return (value & 0x101) != 0 ? 1 : 0;
        return field_value(value, *field);
    });
}

int read_dm(lua_State* L) {
    return read_word_field(L, "dm", divmmc_fields, divmmc_names, &DebugView::divmmc_state);
}

int read_rompg(lua_State* L) {
    return read_word_field(L, "rompg", paging_fields, paging_names, &DebugView::paging_state);
}

int read_mem(lua_State* L) {
    check_arity(L, 1, "mem");
    // The cast keeps the low 16 bits, so addresses wrap instead of failing: 0x10005 reads address
    // 5 and -1 reads 0xFFFF.
    const auto address = static_cast<std::uint16_t>(check_integer(L, 1));
    const DebugView* machine = view();
    lua_pushinteger(L, machine != nullptr ? machine->peek(address) : -1);
    return 1;
}

int read_pmem(lua_State* L) {
    check_arity(L, 2, "pmem");
    const auto page = static_cast<std::uint16_t>(check_integer(L, 1));
    // The offset wraps within an 8 KiB page: 0x2005 becomes 5, and the page number does not move
    // on.
    const auto offset = static_cast<std::uint16_t>(check_integer(L, 2) & 0x1FFF);
    const DebugView* machine = view();
    std::int64_t value = -1;
    // A page is accepted when its first byte lies inside RAM. With a ram_size of 0x20000, page 15
    // starts at 0x1E000 and is read, while page 16 starts at 0x20000 and gives -1.
    if (machine != nullptr && std::uint64_t{page} * 0x2000 < machine->ram_size()) {
        if (const auto byte = machine->read_ram_page(page, offset)) value = *byte;
    }
    lua_pushinteger(L, value);
    return 1;
}

int read_sram(lua_State* L) {
    check_arity(L, 2, "sram");
    const auto page = static_cast<std::uint16_t>(check_integer(L, 1));
    const auto offset = static_cast<std::uint16_t>(check_integer(L, 2) & 0x1FFF);
    const DebugView* machine = view();
    // The page is not compared with ram_size as in pmem; the script gets whatever read_physical
    // answers for it.
    lua_pushinteger(L, machine != nullptr ? machine->read_physical(page, offset) : -1);
    return 1;
}

int read_nr(lua_State* L) {
    check_arity(L, 1, "nr");
    // Only the low 8 bits select the register, so 0x107 reads register 7.
    const auto reg = static_cast<std::uint8_t>(check_integer(L, 1));
    const DebugView* machine = view();
    lua_pushinteger(L, machine != nullptr ? machine->nextreg(reg) : -1);
    return 1;
}

int read_nrraw(lua_State* L) {
    check_arity(L, 1, "nrraw");
    const auto reg = static_cast<std::uint8_t>(check_integer(L, 1));
    const DebugView* machine = view();
    lua_pushinteger(L, machine != nullptr ? machine->nextreg_raw(reg) : -1);
    return 1;
}

int read_slot(lua_State* L) {
    check_arity(L, 1, "slot");
    // Kept at full width until the range check, because narrowing first would turn 256 into slot
    // 0. Slots outside 0 to 7 give -1 instead of wrapping.
    const std::int64_t slot = check_integer(L, 1);
    const DebugView* machine = view();
    const bool valid = machine != nullptr && slot >= 0 && slot <= 7;
    // Slots map to consecutive registers from 0x50, so slot 3 reads 0x53.
    lua_pushinteger(L, valid ? machine->nextreg(static_cast<std::uint8_t>(0x50 + slot)) : -1);
    return 1;
}

int read_frame(lua_State* L) {
    check_arity(L, 0, "frame");
    const ScriptContext* context = current_context();
    // The cast makes both branches signed 64-bit. Without it, -1 would be converted to the frame's
    // unsigned type and reach the script as 4294967295.
    lua_pushinteger(L, context != nullptr ? static_cast<std::int64_t>(context->frame) : -1);
    return 1;
}

int read_cycles(lua_State* L) {
    check_arity(L, 0, "cycles");
    const DebugView* machine = view();
    lua_pushinteger(L, machine != nullptr ? static_cast<std::int64_t>(machine->total_tstates()) : -1);
    return 1;
}

int read_scanline(lua_State* L) {
    check_arity(L, 0, "scanline");
    const ScriptContext* context = current_context();
    std::int64_t line = -1;
    if (context != nullptr) line = context->line ? *context->line : context->view->raster_position();
    lua_pushinteger(L, line);
    return 1;
}

// Plain C++ result of a lookup, filled in before any Lua table is built. `position` points into
// the source index and is not owned, so the answer must be used while that index is unchanged.
struct SymbolAnswer {
    enum class Kind { None, Constant, Location };
    Kind kind = Kind::None;
    std::int64_t value = 0;  // the constant, or the address
    std::optional<std::uint16_t> bank;
    std::optional<std::uint32_t> phys;
    const SourcePosition* position = nullptr;
};

// Tries the SLD index first and the plain symbol table second, so a name in both gets the richer
// SLD answer. May throw, for instance when building a string, so read_sym calls it under guarded.
SymbolAnswer look_up_symbol(std::string_view name) {
    const DebugView* machine = view();
    if (machine == nullptr) {
        warn_symbol(name, "called outside an event, so nothing was read");
        return {};
    }
    const SldIndex* sld = machine->sld();
    if (const SldLabel* label = sld != nullptr ? sld->lookup_name(name) : nullptr) {
        SymbolAnswer answer;
        if (const LabelEqu* equ = label->value.equ()) {
            answer.kind = SymbolAnswer::Kind::Constant;
            answer.value = equ->value;
        } else {
            // A label that is not an equ is taken to hold an address; the pointer is used without
            // a further test.
            const LabelAddress* location = label->value.address();
            answer.kind = SymbolAnswer::Kind::Location;
            answer.value = location->address;
            answer.bank = location->page;
            answer.phys = sld->memory_model().physical_address(location->page, location->address);
        }
        // A label without a file name leaves `position` null, and the script's table then has no
        // "file" or "line".
        if (!label->position.file.empty()) answer.position = &label->position;
        return answer;
    }
    const SymbolTable* symbols = machine->symbols();
    if (symbols != nullptr) {
        if (const auto found = symbols->by_name.find(std::string(name)); found != symbols->by_name.end()) {
            // The plain table knows only addresses, so bank, phys and position stay empty and the
            // script sees just "addr" and "kind".
            return {SymbolAnswer::Kind::Location, found->second};
        }
    }
    // Tells a misspelt name from missing symbols: an SLD index counts as loaded by merely being
    // present, the plain table only if it says so.
    const bool anything_loaded = sld != nullptr || (symbols != nullptr && symbols->loaded());
    warn_symbol(name, anything_loaded ? "no such symbol — is it spelt as the assembler wrote it?"
                                      : "no symbols are loaded — pass --sld, or use the ZQP `sld` command");
    return {};
}

// Expects the target table on top of the stack. The push moves it to -2, and lua_setfield pops the
// value again, so calls can follow one another.
void set_integer(lua_State* L, const char* key, std::int64_t value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

void set_text(lua_State* L, const char* key, std::string_view value) {
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, key);
}

void set_position(lua_State* L, const SourcePosition& position) {
    set_text(L, "file", position.file);
    set_integer(L, "line", position.line);
}

// Returns a table in every successful case, empty when nothing was found, so a script can test a
// field for nil without first testing the result.
int read_sym(lua_State* L) {
    check_arity(L, 1, "sym");
    const std::string_view name = check_text(L, 1);
    SymbolAnswer answer;
    if (const char* failure = guarded([&] { answer = look_up_symbol(name); })) raise(L, failure);
    lua_newtable(L);
    switch (answer.kind) {
        case SymbolAnswer::Kind::None: return 1;
        case SymbolAnswer::Kind::Constant:
            set_integer(L, "value", answer.value);
            set_text(L, "kind", "constant");
            break;
        case SymbolAnswer::Kind::Location:
            set_integer(L, "addr", answer.value);
            // Absent optionals are left out instead of being set to -1, so they read as nil.
            if (answer.bank) set_integer(L, "bank", *answer.bank);
            if (answer.phys) set_integer(L, "phys", *answer.phys);
            set_text(L, "kind", "location");
            break;
    }
    if (answer.position != nullptr) set_position(L, *answer.position);
    return 1;
}

int read_src(lua_State* L) {
    check_arity(L, 1, "src");
    const auto address = static_cast<std::uint16_t>(check_integer(L, 1));
    const DebugView* machine = view();
    const std::optional<SourcePosition> position =
        machine != nullptr ? source_at(*machine, address) : std::nullopt;
    lua_newtable(L);
    if (!position) return 1;
    set_position(L, *position);
    // The columns are an optional pair, so "col" and "col_end" are either both present or both
    // nil.
    if (position->columns) {
        set_integer(L, "col", position->columns->first);
        set_integer(L, "col_end", position->columns->second);
    }
    return 1;
}

int read_annotation(lua_State* L) {
    check_arity(L, 0, "annotation");
    // Comes from the host's shared state, not from the event's context, so it needs no machine
    // view; the table is empty while no annotation is set.
    const std::optional<Annotation>& annotation = LuaHost::of(L).shared().current_annotation;
    lua_newtable(L);
    if (!annotation) return 1;
    set_text(L, "site", annotation->site);
    set_text(L, "claim", annotation->claim);
    if (annotation->message) set_text(L, "message", *annotation->message);
    set_text(L, "kind", "assert");
    return 1;
}

}  // namespace

// The names here are the ones scripts call. The handlers spell their own name again for arity
// errors and warnings, so a rename has to be made in both places.
void register_state_reads(lua_State* L) {
    static const luaL_Reg reads[] = {
        {"reg", &read_reg},         {"mem", &read_mem},     {"pmem", &read_pmem},
        {"nr", &read_nr},           {"nrraw", &read_nrraw}, {"flag", &read_flag},
        {"slot", &read_slot},       {"dm", &read_dm},       {"rompg", &read_rompg},
        {"sym", &read_sym},         {"annotation", &read_annotation},
        {"src", &read_src},         {"sram", &read_sram},   {"frame", &read_frame},
        {"cycles", &read_cycles},   {"scanline", &read_scanline},
    };
    for (const luaL_Reg& read : reads) register_function(L, read.name, read.func);
}

}  // namespace debugger::script
