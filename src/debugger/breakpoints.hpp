#pragma once
// A machine's breakpoints and watchpoints. The run loop asks `may_break_at`
// before every instruction: one bit test in a 65,536-bit filter when nothing
// is set at the PC. Watch lookups cost one test of `armed_kinds` when no
// watch of that kind is set.

#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "debugger/debug_view.hpp"

namespace debugger {

// The kind of an entry; also the index of its list.
enum class BreakKind : std::uint8_t {
    Execute = 0,          // B = address
    ExecutePaged = 1,     // A = 8 KB page, B = offset 0..0x1FFF; with C = kBankAndAddress:
                          // A = 16 KB bank of the classic machines, B = address
    MemoryRead = 2,       // B = address
    MemoryWrite = 3,      // B = address
    PortRead = 4,         // B = port
    PortWrite = 5,        // B = port
    SdCommand = 6,        // A = command index
    RegisterCompare = 7,  // A = RegisterId, low byte of B = ComparisonOp, C = value
};
inline constexpr int break_kind_count = 8;

// Operand C of an ExecutePaged entry whose A is a classic machine's bank and
// B the CPU address.
inline constexpr std::uint16_t kBankAndAddress = 1;

// Unsigned 16-bit comparisons.
enum class ComparisonOp : std::uint8_t { Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual };

bool compare(ComparisonOp op, std::uint32_t left, std::uint32_t right);

// A lower-case register name ("a", "hl", "af'", "af2", "iff1", "halt", ...).
std::optional<RegisterId> parse_register_name(std::string_view name);
// "<", "<=", ">", ">=", "==", "=", "!=", "<>".
std::optional<ComparisonOp> parse_comparison(std::string_view text);

// A kind with its operands; operands a kind does not use are zero. Laid out
// as the low six bytes of a little-endian u64: kind, A, B, C.
struct BreakpointSpec {
    BreakKind kind = BreakKind::Execute;
    std::uint8_t a = 0;
    std::uint16_t b = 0;
    std::uint16_t c = 0;

    static constexpr BreakpointSpec from_bits(std::uint64_t bits) {
        return {static_cast<BreakKind>(bits & 0xFF), static_cast<std::uint8_t>(bits >> 8),
                static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits >> 32)};
    }
    bool operator==(const BreakpointSpec&) const = default;
};

// A matched entry: laid out as a little-endian u64 with the kind in byte 0,
// the operands in bytes 1 to 5 and the id in bytes 6 and 7.
struct BreakHit {
    BreakKind kind = BreakKind::Execute;
    std::uint8_t a = 0;
    std::uint16_t b = 0;
    std::uint16_t c = 0;
    std::uint16_t id = 0;

    std::uint64_t bits() const { return std::bit_cast<std::uint64_t>(*this); }
    bool operator==(const BreakHit&) const = default;
};
static_assert(sizeof(BreakHit) == 8);

// The registers handed to the register-compare check after each instruction.
struct RegisterSnapshot {
    std::uint16_t pc = 0, sp = 0, af = 0, bc = 0, de = 0, hl = 0;
    std::uint16_t af2 = 0, bc2 = 0, de2 = 0, hl2 = 0, ix = 0, iy = 0;
    std::uint8_t i = 0, r = 0, im = 0, iff1 = 0, iff2 = 0, halted = 0;

    // Zero-extended value of a register.
    std::uint16_t value(RegisterId id) const;
    bool operator==(const RegisterSnapshot&) const = default;
};

class Breakpoints {
public:
    // Laid out as a little-endian u64: id, kind, A, B, C.
    struct Entry {
        std::uint16_t id = 0;
        BreakKind kind = BreakKind::Execute;
        std::uint8_t a = 0;
        std::uint16_t b = 0;
        std::uint16_t c = 0;

        BreakHit hit() const { return {kind, a, b, c, id}; }
        bool operator==(const Entry&) const = default;
    };
    static_assert(sizeof(Entry) == 8);

    struct ComparisonState {
        std::uint16_t id = 0;
        bool last_result = false;
    };

    struct PagedPoint {
        std::uint8_t page = 0;
        std::uint16_t offset = 0;
        bool operator==(const PagedPoint&) const = default;
    };

    Breakpoints() = default;

    // Stores a new entry and returns its id; a kind above 7 is refused with id 0.
    std::uint16_t add(const BreakpointSpec& breakpoint);
    // Stores a new entry under `id`; false, storing nothing, when the id is 0
    // or taken or the kind is above 7.
    bool add_with_id(const BreakpointSpec& breakpoint, std::uint16_t id);
    // Removes every entry with this id; an unknown id changes nothing.
    void remove(std::uint16_t id);
    // Where `add` looks for the next free id, and a move of that point: a
    // store that takes over from another goes on numbering after it.
    std::uint16_t next_id() const { return next_id_; }
    void number_from(std::uint16_t id) { next_id_ = id == 0 ? 1 : id; }

    void set_active(bool active);
    bool is_active() const { return active_; }

    // True when the store is active and some execution entry may match at pc.
    bool may_break_at(std::uint16_t pc) const {
        return ((filter_[pc >> 3] >> (pc & 7)) & 1) != 0 && active_;
    }
    std::optional<BreakHit> find_execution(std::uint16_t pc) const;
    std::optional<BreakHit> find_paged_execution(std::uint8_t page, std::uint16_t offset) const;
    // The classic machines' banked entries: `bank` is the bank mapped at pc.
    std::optional<BreakHit> find_banked_execution(std::uint8_t bank, std::uint16_t pc) const;

    // Every execution entry that stops before the instruction at pc, in the
    // order of the run loop's checks: the plain ones, then the Next's of the
    // page mapped at pc, or a classic machine's of the bank mapped there.
    // After a hit, each has its own condition to weigh; none while inactive.
    std::vector<BreakHit> paged_execution_hits(std::uint8_t page, std::uint16_t pc) const;
    std::vector<BreakHit> banked_execution_hits(std::uint8_t bank, std::uint16_t pc) const;

    // First watch of kind 2 to 5 on exactly this address or port.
    std::optional<BreakHit> find_watch(BreakKind kind, std::uint16_t address) const {
        if ((armed_kinds_ & kind_bit(kind)) == 0) return std::nullopt;
        return find_operand_b(kind, address);
    }
    std::optional<BreakHit> find_sd_command(std::uint8_t index) const;

    // True when an active store holds a watch of this kind (bit k of
    // `armed_kinds` for kind k), for callers that inline the test.
    bool is_armed(BreakKind kind) const { return (armed_kinds_ & kind_bit(kind)) != 0; }
    std::uint8_t armed_kinds() const { return armed_kinds_; }

    // The first register compare that turned true since the last call.
    std::optional<BreakHit> check_register_compares(const RegisterSnapshot& registers) {
        if (!is_armed(BreakKind::RegisterCompare)) return std::nullopt;
        return evaluate_register_compares(registers);
    }

    // Execution points where the filter bit was set but nothing matched.
    void note_unmatched(std::uint8_t page, std::uint16_t offset);
    const std::vector<PagedPoint>& unmatched_points() const { return unmatched_; }

    const std::vector<Entry>& list(BreakKind kind) const { return lists_[static_cast<int>(kind)]; }
    const std::vector<ComparisonState>& compare_states() const { return compare_states_; }
    bool filter_bit(std::uint16_t address) const { return ((filter_[address >> 3] >> (address & 7)) & 1) != 0; }

private:
    static constexpr std::uint8_t kind_bit(BreakKind kind) {
        return static_cast<std::uint8_t>(1u << static_cast<int>(kind));
    }
    static bool in_page(const Entry& entry, std::uint8_t page, std::uint16_t offset) {
        return entry.a == page && entry.b == offset;
    }
    static bool in_bank(const Entry& entry, std::uint8_t bank, std::uint16_t pc) {
        return entry.a == bank && entry.b == pc && entry.c == kBankAndAddress;
    }
    std::optional<BreakHit> find_operand_b(BreakKind kind, std::uint16_t value) const;
    // The plain execution entries at pc, then the kind-1 entries `matches` takes.
    template <class Matches>
    std::vector<BreakHit> execution_hits(std::uint16_t pc, Matches matches) const;
    std::optional<BreakHit> evaluate_register_compares(const RegisterSnapshot& registers);
    void store(const BreakpointSpec& breakpoint, std::uint16_t id);
    void rebuild();

    std::array<std::vector<Entry>, break_kind_count> lists_;
    std::vector<ComparisonState> compare_states_;
    std::array<std::uint8_t, 8192> filter_{};
    std::vector<PagedPoint> unmatched_;
    std::bitset<65536> ids_in_use_;
    std::uint16_t next_id_ = 1;
    bool active_ = false;
    std::uint8_t armed_kinds_ = 0;
};

}  // namespace debugger
