/*
 * Exercises a breakpoint store the way a run loop uses it: a filter bit gives a cheap first answer
 * for an address, and the find and hits calls then settle which entry matches. Ids, lists and
 * filter bits are kept up whether or not the store is active, but lookups answer nothing before
 * set_active(true). Register compares carry state from one check to the next, so their test
 * depends on the order of its steps.
 */
#include "debugger/breakpoints.hpp"

#include <gtest/gtest.h>

namespace debugger {
namespace {

BreakpointSpec execute(std::uint16_t address) { return {BreakKind::Execute, 0, address, 0}; }
BreakpointSpec paged(std::uint8_t page, std::uint16_t offset) { return {BreakKind::ExecutePaged, page, offset, 0}; }
BreakpointSpec watch(BreakKind kind, std::uint16_t address) { return {kind, 0, address, 0}; }
// The compare travels in the general fields: a holds the register, b the operator and c the value.
// SP < 0x7F00 becomes a = 14, b = 0, c = 0x7F00.
BreakpointSpec register_compare(RegisterId id, ComparisonOp op, std::uint16_t value) {
    return {BreakKind::RegisterCompare, static_cast<std::uint8_t>(id), static_cast<std::uint16_t>(op), value};
}

TEST(Breakpoints, NothingMatchesUntilActive) {
    Breakpoints store;
    const std::uint16_t id = store.add(execute(0x8000));
    store.add(watch(BreakKind::MemoryRead, 0x4000));
    EXPECT_FALSE(store.is_active());
    EXPECT_FALSE(store.may_break_at(0x8000));
    EXPECT_FALSE(store.find_watch(BreakKind::MemoryRead, 0x4000));

    store.set_active(true);
    EXPECT_TRUE(store.may_break_at(0x8000));
    EXPECT_FALSE(store.may_break_at(0x8001));
    EXPECT_EQ(store.find_execution(0x8000), (BreakHit{BreakKind::Execute, 0, 0x8000, 0, id}));
    EXPECT_TRUE(store.find_watch(BreakKind::MemoryRead, 0x4000));
}

TEST(Breakpoints, IdsCountOnAndSkipZeroWhenWrapping) {
    Breakpoints store;
    EXPECT_EQ(store.add(execute(1)), 1);
    // Id 1 is free again here, yet the next add gets 2: the counter moves on instead of reusing a
    // freed id at once.
    store.remove(1);
    EXPECT_EQ(store.add(execute(1)), 2);

    // Fill every id; the counter wraps past 0 to the first free id.
    for (std::uint32_t i = 3; i <= 65535; ++i) ASSERT_EQ(store.add(watch(BreakKind::PortRead, 0)), i);
    // After these two calls 1 and 7 are the only free ids. The next add passes over 0, which add
    // returns for a refused entry, and takes 1; the one after it finds 2 to 6 in use and takes 7.
    store.remove(1);
    store.remove(7);
    EXPECT_EQ(store.add(watch(BreakKind::PortRead, 0)), 1);
    EXPECT_EQ(store.add(watch(BreakKind::PortRead, 0)), 7);
    // All taken: the entry shares the counter's id and the counter stays.
    EXPECT_EQ(store.add(watch(BreakKind::PortRead, 0)), 8);
    EXPECT_EQ(store.add(watch(BreakKind::PortRead, 0)), 8);
}

TEST(Breakpoints, KindAboveSevenIsRefused) {
    Breakpoints store;
    EXPECT_EQ(store.add(BreakpointSpec{static_cast<BreakKind>(8), 0, 0x8000, 0}), 0);
    // The low byte of the packed form is the kind, so 0xFF asks for kind 255.
    EXPECT_EQ(store.add(BreakpointSpec::from_bits(0xFF)), 0);
    for (int kind = 0; kind < break_kind_count; ++kind) EXPECT_TRUE(store.list(static_cast<BreakKind>(kind)).empty());
    // A refused add uses up no id, so the first accepted entry still gets 1.
    EXPECT_EQ(store.add(execute(0)), 1);
}

TEST(Breakpoints, FilterFollowsExecutionEntries) {
    Breakpoints store;
    store.add(execute(0x8000));
    // One plain entry sets its own bit and no other. The counter is 32 bits wide because a 16-bit
    // one would wrap before reaching 65536 and never end the loop.
    for (std::uint32_t a = 0; a < 65536; ++a) ASSERT_EQ(store.filter_bit(static_cast<std::uint16_t>(a)), a == 0x8000);

    const std::uint16_t paged_id = store.add(paged(5, 0x1118));
    const std::uint16_t keeper = store.add(execute(0x5118));
    // A paged entry knows its offset within an 8 KiB page but not the slot the page will be mapped
    // at, so it sets the bit for that offset in all eight slots: 0x1118, 0x3118, 0x5118 and so on
    // up to 0xF118.
    for (std::uint32_t slot = 0; slot < 8; ++slot) EXPECT_TRUE(store.filter_bit(static_cast<std::uint16_t>(0x1118 + slot * 0x2000)));
    EXPECT_FALSE(store.filter_bit(0x1119));

    // Both the paged entry and the plain one need the bit at 0x5118. Removing the paged one may
    // clear only the other seven; clearing all eight would silently disable the plain breakpoint.
    store.remove(paged_id);
    for (std::uint32_t slot = 0; slot < 8; ++slot) {
        const auto address = static_cast<std::uint16_t>(0x1118 + slot * 0x2000);
        EXPECT_EQ(store.filter_bit(address), address == 0x5118) << std::hex << address;
    }
    EXPECT_TRUE(store.filter_bit(0x8000));
    store.remove(keeper);
    EXPECT_FALSE(store.filter_bit(0x5118));
}

TEST(Breakpoints, PagedMissIsNotedOnce) {
    Breakpoints store;
    store.set_active(true);
    store.add(paged(5, 0x1118));
    // Page 7 mapped at slot 0 while 0x1118 executes.
    for (int run = 0; run < 3; ++run) {
        // The filter goes by address alone and keeps saying yes although the wrong page is mapped.
        // The exact lookups then say no, and the caller reports the miss.
        ASSERT_TRUE(store.may_break_at(0x1118));
        EXPECT_FALSE(store.find_execution(0x1118));
        EXPECT_FALSE(store.find_paged_execution(7, 0x1118));
        store.note_unmatched(7, 0x1118);
    }
    EXPECT_EQ(store.unmatched_points(), (std::vector<Breakpoints::PagedPoint>{{7, 0x1118}}));
    // The miss noted for page 7 must not hide the entry from page 5 at the same address.
    EXPECT_TRUE(store.find_paged_execution(5, 0x1118));
}

// Each entry at an execution point has its own condition, so every one of
// them is handed over, plain ones first, each kind oldest first.
TEST(Breakpoints, EveryExecutionEntryAtAPointIsFound) {
    Breakpoints store;
    const std::uint16_t next_paged = store.add(paged(0x29, 0x000A));
    const std::uint16_t plain = store.add(execute(0xE00A));
    // With kBankAndAddress in c the entry names a bank and a full 16-bit address instead of a page
    // and an offset, which is why the lookup for bank 3 at 0xE00A finds it.
    const std::uint16_t classic_banked = store.add({BreakKind::ExecutePaged, 3, 0xE00A, kBankAndAddress});
    const std::uint16_t other_page = store.add(paged(0x28, 0x000A));
    const std::uint16_t second_plain = store.add(execute(0xE00A));
    store.add(execute(0xE00B));
    store.add(watch(BreakKind::MemoryRead, 0xE00A));
    // Keeps the order of the hits, so the comparisons below check sequence as well as membership.
    const auto ids = [](const std::vector<BreakHit>& hits) {
        std::vector<std::uint16_t> found;
        for (const BreakHit& hit : hits) found.push_back(hit.id);
        return found;
    };
    EXPECT_TRUE(store.paged_execution_hits(0x29, 0xE00A).empty()) << "inactive";

    store.set_active(true);
    // 0xE00A is offset 0x000A of its 8 KiB slot, so the entry for page 0x29 matches beside the two
    // plain ones. It was added first and still comes last.
    EXPECT_EQ(ids(store.paged_execution_hits(0x29, 0xE00A)), (std::vector{plain, second_plain, next_paged}));
    EXPECT_EQ(ids(store.paged_execution_hits(0x28, 0xE00A)), (std::vector{plain, second_plain, other_page}));
    // 0x600A has the same offset 0x000A, but the plain entries name a full address and drop out.
    EXPECT_EQ(ids(store.paged_execution_hits(0x29, 0x600A)), (std::vector{next_paged}));
    EXPECT_EQ(ids(store.banked_execution_hits(3, 0xE00A)), (std::vector{plain, second_plain, classic_banked}));
    EXPECT_EQ(ids(store.banked_execution_hits(4, 0xE00A)), (std::vector{plain, second_plain}));
    EXPECT_TRUE(store.banked_execution_hits(3, 0xE00C).empty());
    EXPECT_EQ(store.find_execution(0xE00A)->id, plain) << "the run loop still takes the oldest";
}

TEST(Breakpoints, WatchesMatchExactAddressesOldestFirst) {
    Breakpoints store;
    store.set_active(true);
    // Being active arms nothing by itself; a kind is armed once it has an entry.
    EXPECT_EQ(store.armed_kinds(), 0);
    const std::uint16_t older = store.add(watch(BreakKind::MemoryRead, 0x4000));
    store.add(watch(BreakKind::MemoryRead, 0x4000));
    store.add(watch(BreakKind::PortWrite, 0x00FE));
    store.add({BreakKind::SdCommand, 17, 0, 0});

    EXPECT_EQ(store.find_watch(BreakKind::MemoryRead, 0x4000)->id, older);
    EXPECT_FALSE(store.find_watch(BreakKind::MemoryRead, 0x4001));
    EXPECT_FALSE(store.find_watch(BreakKind::MemoryWrite, 0x4000));
    // Ports are compared in all 16 bits: 0x01FE shares its low byte with 0x00FE and must not
    // match.
    EXPECT_FALSE(store.find_watch(BreakKind::PortWrite, 0x01FE));
    // The mask drops the top 16 bits, which hold the id. What stays is kind 5 in the low byte, a
    // as 0 in the next, the port in bits 16 to 31 and c as 0 above it.
    EXPECT_EQ(store.find_watch(BreakKind::PortWrite, 0x00FE)->bits() & 0xFFFF'FFFF'FFFF, 0x0000'00FE'0005u);
    EXPECT_TRUE(store.find_sd_command(17));
    EXPECT_FALSE(store.find_sd_command(18));
    EXPECT_TRUE(store.is_armed(BreakKind::MemoryRead));
    EXPECT_FALSE(store.is_armed(BreakKind::MemoryWrite));
}

TEST(Breakpoints, RegisterComparesFireOnTheRisingEdge) {
    Breakpoints store;
    store.set_active(true);
    RegisterSnapshot registers;
    EXPECT_FALSE(store.check_register_compares(registers));

    const std::uint16_t a_id = store.add(register_compare(RegisterId::A, ComparisonOp::Equal, 0x3B));
    const std::uint16_t sp_id = store.add(register_compare(RegisterId::SP, ComparisonOp::Less, 0x7F00));
    registers.sp = 0x8000;

    struct Step {
        std::uint16_t af;
        std::uint16_t sp;
        std::optional<std::uint16_t> hit;
    };
    // A compare fires when it was false at the previous check and is true now, so no step can be
    // moved or dropped on its own. SP going from 0x7000 to 0x6000 stays silent, while 0x7F00 is
    // not below itself and makes the SP compare ready to fire again.
    const Step steps[] = {
        {0x0000, 0x8000, std::nullopt},
        {0x3B00, 0x8000, a_id},          // A becomes 0x3B
        {0x3BFF, 0x8000, std::nullopt},  // stays 0x3B
        {0x0000, 0x7000, sp_id},         // SP drops below
        {0x3B00, 0x7000, a_id},          // A again
        {0x0000, 0x6000, std::nullopt},  // SP still below
        {0x0000, 0x7F00, std::nullopt},
        {0x3B00, 0x7EFF, a_id},          // both rise: the older reports
        {0x3B00, 0x7EFF, std::nullopt},  // and the younger is not reported later
    };
    for (const Step& step : steps) {
        registers.af = step.af;
        registers.sp = step.sp;
        const auto hit = store.check_register_compares(registers);
        // Has to be fatal: the check below reads *step.hit whenever there is a hit, and would
        // otherwise read an empty optional.
        ASSERT_EQ(hit.has_value(), step.hit.has_value()) << std::hex << step.af << " " << step.sp;
        if (hit) {
            EXPECT_EQ(hit->id, *step.hit);
        }
    }
    const auto hit = BreakHit{BreakKind::RegisterCompare, 0, static_cast<std::uint16_t>(ComparisonOp::Equal), 0x3B, a_id};
    // A still holds 0x3B from the last step. Without a check that sees the compare false, setting
    // 0x3B again would be no rising edge and nothing would fire.
    registers.af = 0;
    ASSERT_FALSE(store.check_register_compares(registers));
    registers.af = 0x3B00;
    EXPECT_EQ(store.check_register_compares(registers), hit);
    // From the top in groups of 16 bits: id 1, value 0x3B, operator 4, then register 0 and kind 7
    // sharing the lowest group.
    EXPECT_EQ(hit.bits(), 0x0001'003B'0004'0007u);
}

TEST(Breakpoints, RemovingAnUnknownIdChangesNothing) {
    Breakpoints store;
    store.add(execute(0x8000));
    store.add(register_compare(RegisterId::HL, ComparisonOp::Greater, 1));
    store.remove(99);
    store.remove(0);
    EXPECT_EQ(store.list(BreakKind::Execute).size(), 1u);
    EXPECT_EQ(store.compare_states().size(), 1u);
    EXPECT_TRUE(store.filter_bit(0x8000));
    // The compare was the second add, so its id is 2. Its stored edge state has to go with it, to
    // keep states and entries in step.
    store.remove(2);
    EXPECT_TRUE(store.compare_states().empty());
}

TEST(Breakpoints, RegisterAndComparisonNames) {
    // The alternate registers can be written with a quote or with a 2, as in af' and af2. Names
    // match in lower case only, so "A" yields nothing.
    const std::pair<const char*, std::optional<RegisterId>> registers[] = {
        {"a", RegisterId::A},      {"l", RegisterId::L},       {"af", RegisterId::AF},     {"pc", RegisterId::PC},
        {"r", RegisterId::R},      {"af'", RegisterId::AF2},   {"af2", RegisterId::AF2},   {"hl'", RegisterId::HL2},
        {"im", RegisterId::IM},    {"iff2", RegisterId::IFF2}, {"halt", RegisterId::HALT}, {"A", std::nullopt},
        {"ixh", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& [name, id] : registers) EXPECT_EQ(parse_register_name(name), id) << name;

    // The aliases = and <> are accepted here, although the !watch syntax refuses both.
    const std::pair<const char*, std::optional<ComparisonOp>> comparisons[] = {
        {"<", ComparisonOp::Less},   {"<=", ComparisonOp::LessEqual},   {">", ComparisonOp::Greater},
        {">=", ComparisonOp::GreaterEqual}, {"==", ComparisonOp::Equal}, {"=", ComparisonOp::Equal},
        {"!=", ComparisonOp::NotEqual}, {"<>", ComparisonOp::NotEqual},  {"=<", std::nullopt},
    };
    for (const auto& [text, op] : comparisons) EXPECT_EQ(parse_comparison(text), op) << text;
}

TEST(Breakpoints, SnapshotReadsBytesOfPairs) {
    RegisterSnapshot registers;
    registers.af = 0x1234;
    registers.hl2 = 0xBEEF;
    registers.iff2 = 1;
    EXPECT_EQ(registers.value(RegisterId::A), 0x12);
    EXPECT_EQ(registers.value(RegisterId::F), 0x34);
    EXPECT_EQ(registers.value(RegisterId::AF), 0x1234);
    EXPECT_EQ(registers.value(RegisterId::HL2), 0xBEEF);
    EXPECT_EQ(registers.value(RegisterId::IFF2), 1);
}

}  // namespace
}  // namespace debugger
