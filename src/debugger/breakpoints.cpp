/*
 * Keeps breakpoints and watchpoints in one list per kind and finds the entry that matches an
 * address, port, command index or register state. Adding, removing and switching the store on or
 * off all end in `rebuild`, which derives the address filter and the armed-kind mask from the
 * lists, so a new way to change the lists must call it too. Several searches do not look at the
 * active flag and leave that test to their caller. Register compares also carry a state from call
 * to call, so that they report a change to true and not a lasting truth.
 */
#include "debugger/breakpoints.hpp"

#include <algorithm>

namespace debugger {

bool compare(ComparisonOp op, std::uint32_t left, std::uint32_t right) {
    switch (op) {
        case ComparisonOp::Less: return left < right;
        case ComparisonOp::LessEqual: return left <= right;
        case ComparisonOp::Greater: return left > right;
        case ComparisonOp::GreaterEqual: return left >= right;
        case ComparisonOp::Equal: return left == right;
        case ComparisonOp::NotEqual: return left != right;
    }
    // Reached when `op` holds no named value, which can happen because register compares cast it
    // from a raw operand byte; such an entry never matches.
    return false;
}

// Matches the whole name exactly, so upper case finds nothing and callers have to lower it first.
// The shadow registers have two spellings each, with an apostrophe or a 2.
std::optional<RegisterId> parse_register_name(std::string_view name) {
    struct Name {
        std::string_view text;
        RegisterId id;
    };
    static constexpr Name names[] = {
        {"a", RegisterId::A},       {"f", RegisterId::F},       {"b", RegisterId::B},
        {"c", RegisterId::C},       {"d", RegisterId::D},       {"e", RegisterId::E},
        {"h", RegisterId::H},       {"l", RegisterId::L},       {"af", RegisterId::AF},
        {"bc", RegisterId::BC},     {"de", RegisterId::DE},     {"hl", RegisterId::HL},
        {"ix", RegisterId::IX},     {"iy", RegisterId::IY},     {"sp", RegisterId::SP},
        {"pc", RegisterId::PC},     {"i", RegisterId::I},       {"r", RegisterId::R},
        {"af'", RegisterId::AF2},   {"af2", RegisterId::AF2},   {"bc'", RegisterId::BC2},
        {"bc2", RegisterId::BC2},   {"de'", RegisterId::DE2},   {"de2", RegisterId::DE2},
        {"hl'", RegisterId::HL2},   {"hl2", RegisterId::HL2},   {"im", RegisterId::IM},
        {"iff1", RegisterId::IFF1}, {"iff2", RegisterId::IFF2}, {"halt", RegisterId::HALT},
    };
    for (const Name& entry : names) {
        if (entry.text == name) return entry.id;
    }
    return std::nullopt;
}

std::optional<ComparisonOp> parse_comparison(std::string_view text) {
    if (text == "<") return ComparisonOp::Less;
    if (text == "<=") return ComparisonOp::LessEqual;
    if (text == ">") return ComparisonOp::Greater;
    if (text == ">=") return ComparisonOp::GreaterEqual;
    if (text == "==" || text == "=") return ComparisonOp::Equal;
    if (text == "!=" || text == "<>") return ComparisonOp::NotEqual;
    return std::nullopt;
}

// Eight-bit halves are cut out of the stored pairs: with `af` = 0x1234, A gives 0x12 and F gives
// 0x34. An id outside the enumeration yields 0.
std::uint16_t RegisterSnapshot::value(RegisterId id) const {
    auto high = [](std::uint16_t pair) { return static_cast<std::uint16_t>(pair >> 8); };
    auto low = [](std::uint16_t pair) { return static_cast<std::uint16_t>(pair & 0xFF); };
    switch (id) {
        case RegisterId::A: return high(af);
        case RegisterId::F: return low(af);
        case RegisterId::B: return high(bc);
        case RegisterId::C: return low(bc);
        case RegisterId::D: return high(de);
        case RegisterId::E: return low(de);
        case RegisterId::H: return high(hl);
        case RegisterId::L: return low(hl);
        case RegisterId::AF: return af;
        case RegisterId::BC: return bc;
        case RegisterId::DE: return de;
        case RegisterId::HL: return hl;
        case RegisterId::IX: return ix;
        case RegisterId::IY: return iy;
        case RegisterId::SP: return sp;
        case RegisterId::PC: return pc;
        case RegisterId::I: return i;
        case RegisterId::R: return r;
        case RegisterId::AF2: return af2;
        case RegisterId::BC2: return bc2;
        case RegisterId::DE2: return de2;
        case RegisterId::HL2: return hl2;
        case RegisterId::IM: return im;
        case RegisterId::IFF1: return iff1;
        case RegisterId::IFF2: return iff2;
        case RegisterId::HALT: return halted;
    }
    return 0;
}

std::uint16_t Breakpoints::add(const BreakpointSpec& breakpoint) {
    // The kind becomes an index into `lists_`, and `from_bits` lets any byte through as a kind, so
    // it has to be checked before `store`.
    if (static_cast<int>(breakpoint.kind) >= break_kind_count) return 0;

    // First free id from next_id on, skipping 0; when all are taken the
    // entry shares next_id and the counter stays.
    std::uint16_t id = next_id_;
    bool found = false;
    // Tries each 16-bit value once, wrapping through the cast. With the counter at 65535 and that
    // id taken, the next candidates are 0, which is skipped, and then 1.
    for (std::uint32_t tried = 0; tried < 65536; ++tried) {
        const auto candidate = static_cast<std::uint16_t>(next_id_ + tried);
        if (candidate != 0 && !ids_in_use_[candidate]) {
            id = candidate;
            found = true;
            break;
        }
    }
    // After id 65535 the counter becomes 0; that is harmless here, because the next search passes
    // over 0.
    if (found) next_id_ = static_cast<std::uint16_t>(id + 1);
    else if (id == 0) return 0;  // every id taken and the counter on 0, which is never given out
    store(breakpoint, id);
    return id;
}

bool Breakpoints::add_with_id(const BreakpointSpec& breakpoint, std::uint16_t id) {
    if (static_cast<int>(breakpoint.kind) >= break_kind_count || id == 0 || ids_in_use_[id]) return false;
    store(breakpoint, id);
    return true;
}

// Expects a kind already checked by the caller, since it indexes `lists_` without a test. Entries
// go to the end of their list, and the searches run from the front, so the oldest match wins.
void Breakpoints::store(const BreakpointSpec& breakpoint, std::uint16_t id) {
    ids_in_use_[id] = true;
    lists_[static_cast<int>(breakpoint.kind)].push_back(Entry{id, breakpoint.kind, breakpoint.a, breakpoint.b, breakpoint.c});
    // Starting from false means that a comparison which already holds at its first check counts as
    // having just turned true.
    if (breakpoint.kind == BreakKind::RegisterCompare) compare_states_.push_back({id, false});
    rebuild();
}

void Breakpoints::remove(std::uint16_t id) {
    if (!ids_in_use_[id]) return;
    ids_in_use_[id] = false;
    // The id does not tell its kind, so all lists are searched; the matching comparison state has
    // to go as well, or a later entry that reuses the id would find the old result.
    for (auto& list : lists_) {
        std::erase_if(list, [id](const Entry& entry) { return entry.id == id; });
    }
    std::erase_if(compare_states_, [id](const ComparisonState& state) { return state.id == id; });
    rebuild();
}

void Breakpoints::set_active(bool active) {
    active_ = active;
    rebuild();
}

// Recomputes everything from the lists instead of clearing single bits, because several entries
// may share one filter bit and removing one must not hide the others.
void Breakpoints::rebuild() {
    filter_.fill(0);
    auto set_bit = [this](std::uint16_t address) {
        // The upper 13 bits of the address pick the byte and the lower 3 the bit: 0x8003 sets bit
        // 3 of byte 0x1000.
        filter_[address >> 3] = static_cast<std::uint8_t>(filter_[address >> 3] | (1u << (address & 7)));
    };
    for (const Entry& entry : list(BreakKind::Execute)) set_bit(entry.b);
    for (const Entry& entry : list(BreakKind::ExecutePaged)) {
        if (entry.c == kBankAndAddress) {  // B is the address itself
            set_bit(entry.b);
            continue;
        }
        // An 8 KB page can be mapped into any of the eight slots, so its offset is marked in each:
        // 0x0123 sets 0x0123, 0x2123 and so on up to 0xE123. The filter thus admits more than
        // really matches, and the page is compared later.
        for (std::uint32_t slot = 0; slot < 8; ++slot) {
            set_bit(static_cast<std::uint16_t>((entry.b & 0x1FFF) + slot * 0x2000));
        }
    }

    armed_kinds_ = 0;
    // The mask stays 0 while inactive, which silences the watches and register compares. The
    // filter is filled regardless, as `may_break_at` tests the flag itself.
    if (!active_) return;
    for (int kind = 0; kind < break_kind_count; ++kind) {
        if (!lists_[kind].empty()) armed_kinds_ = static_cast<std::uint8_t>(armed_kinds_ | (1u << kind));
    }
}

// Does not test the active flag; `may_break_at` is the check that covers it.
std::optional<BreakHit> Breakpoints::find_execution(std::uint16_t pc) const {
    return find_operand_b(BreakKind::Execute, pc);
}

std::optional<BreakHit> Breakpoints::find_paged_execution(std::uint8_t page, std::uint16_t offset) const {
    for (const Entry& entry : list(BreakKind::ExecutePaged)) {
        if (in_page(entry, page, offset)) return entry.hit();
    }
    return std::nullopt;
}

std::optional<BreakHit> Breakpoints::find_banked_execution(std::uint8_t bank, std::uint16_t pc) const {
    for (const Entry& entry : list(BreakKind::ExecutePaged)) {
        if (in_bank(entry, bank, pc)) return entry.hit();
    }
    return std::nullopt;
}

template <class Matches>
std::vector<BreakHit> Breakpoints::execution_hits(std::uint16_t pc, Matches matches) const {
    std::vector<BreakHit> hits;
    // This one test covers both an inactive store and an address without any execution entry, so
    // the lists are walked only when a hit is possible.
    if (!may_break_at(pc)) return hits;
    for (const Entry& entry : list(BreakKind::Execute)) {
        if (entry.b == pc) hits.push_back(entry.hit());
    }
    for (const Entry& entry : list(BreakKind::ExecutePaged)) {
        if (matches(entry)) hits.push_back(entry.hit());
    }
    return hits;
}

std::vector<BreakHit> Breakpoints::paged_execution_hits(std::uint8_t page, std::uint16_t pc) const {
    // The low 13 bits are the position within the 8 KB page: pc 0xC123 gives offset 0x0123.
    const auto offset = static_cast<std::uint16_t>(pc & 0x1FFF);
    return execution_hits(pc, [page, offset](const Entry& entry) { return in_page(entry, page, offset); });
}

std::vector<BreakHit> Breakpoints::banked_execution_hits(std::uint8_t bank, std::uint16_t pc) const {
    return execution_hits(pc, [bank, pc](const Entry& entry) { return in_bank(entry, bank, pc); });
}

std::optional<BreakHit> Breakpoints::find_sd_command(std::uint8_t index) const {
    if (!is_armed(BreakKind::SdCommand)) return std::nullopt;
    for (const Entry& entry : list(BreakKind::SdCommand)) {
        if (entry.a == index) return entry.hit();
    }
    return std::nullopt;
}

// Shared by the kinds whose B operand is a full address or port. It looks at neither the mask nor
// the active flag; `find_watch` does so before calling.
std::optional<BreakHit> Breakpoints::find_operand_b(BreakKind kind, std::uint16_t value) const {
    for (const Entry& entry : list(kind)) {
        if (entry.b == value) return entry.hit();
    }
    return std::nullopt;
}

std::optional<BreakHit> Breakpoints::evaluate_register_compares(const RegisterSnapshot& registers) {
    std::optional<BreakHit> hit;
    for (const Entry& entry : list(BreakKind::RegisterCompare)) {
        // The operator is only the low byte of B; the upper byte is ignored.
        const auto op = static_cast<ComparisonOp>(entry.b & 0xFF);
        const bool now = compare(op, registers.value(static_cast<RegisterId>(entry.a)), entry.c);
        auto state = std::find_if(compare_states_.begin(), compare_states_.end(),
                                  [&entry](const ComparisonState& s) { return s.id == entry.id; });
        if (state == compare_states_.end()) continue;
        // Only a step from false to true reports. For HL == 5, the values 4, 5, 5, 4, 5 give hits
        // on the second and fifth calls.
        if (now && !state->last_result && !hit) hit = entry.hit();
        // Updated even when an earlier entry has already supplied the hit. Leaving the loop early
        // would keep stale results for the later entries and make them fire on a change that is
        // long past.
        state->last_result = now;
    }
    return hit;
}

void Breakpoints::note_unmatched(std::uint8_t page, std::uint16_t offset) {
    const PagedPoint point{page, offset};
    // The linear search keeps each page and offset pair once, so a point passed repeatedly does
    // not make the list grow.
    if (std::find(unmatched_.begin(), unmatched_.end(), point) == unmatched_.end()) unmatched_.push_back(point);
}

}  // namespace debugger
