// Test bodies assembled with z80-unknown-coff-as -march=z80n (sources here,
// position independent), run on a fresh Next.

#include "frontend/test_runner/test_body.hpp"

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debugger/script/script.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::test_runner {
namespace {

using machines::spectrum_next::SpectrumNext;
using Strings = std::vector<std::string>;

// One page number per 8 KiB slot, from 0x0000 upwards. The tests treat 0xFF as ROM, where writes
// are dropped; 0x4000 is page 0x0A, 0x8000 is page 0x04 and 0xE000 is page 0x01.
constexpr std::array<std::uint8_t, 8> kDefaultSlots = {0xFF, 0xFF, 0x0A, 0x0B, 0x04, 0x05, 0x00, 0x01};

// Each run gets its own machine, so memory, slots and registers left by one case cannot reach the
// next.
SpectrumNextMachine fresh_next() { return SpectrumNextMachine(SpectrumNext(std::vector<std::uint8_t>(8192, 0xFF), false)); }

// The defaults put the body at the start of slot 4 and the stack near the top of slot 5, so the
// two do not meet. The interrupt setting is left at the default of TestCase, which the last test
// of this file expects to be off.
TestCase test_of(const std::string& source, std::uint16_t address = 0x8000, std::uint64_t limit = 100000) {
    TestCase test;
    test.name = "t";
    test.file = "t.asm";
    test.line = 1;
    test.body = test_support::assemble_z80n(source);
    test.address = address;
    test.cycle_limit = limit;
    test.sp = 0xBFF0;
    test.slots = kDefaultSlots;
    return test;
}

// The failures' messages, in order.
Strings messages(const std::vector<Failure>& failures) {
    Strings out;
    for (const Failure& failure : failures) out.push_back(failure.message);
    return out;
}

TestOutcome run(const TestCase& test, debugger::script::Script* script = nullptr) {
    SpectrumNextMachine machine = fresh_next();
    // The `false` makes the run apply the test's own slots; SlotsApplyBeforeTheBodyUnlessRestored
    // covers the other value.
    auto outcome = run_test_body(machine, test, false, script);
    EXPECT_TRUE(outcome) << outcome.error().to_string();
    // An error has already failed the expectation above; the empty outcome only lets the caller go
    // on to its own comparisons without reading a missing value.
    return outcome ? *outcome : TestOutcome{};
}

std::string error_of(const TestCase& test) {
    SpectrumNextMachine machine = fresh_next();
    auto outcome = run_test_body(machine, test, false, nullptr);
    // The placeholder makes an unexpected success show up as a readable mismatch in the caller's
    // comparison.
    return outcome ? "(no error)" : outcome.error().to_string();
}

TEST(TestBody, CountsTStatesAgainstTheLimitAfterEachStep) {
    // HALT takes 4 T-states. A limit of 4 is met exactly and passes; with a limit of 3 the step
    // ends at 4, above the limit, so the test counts as not halted even though HALT ran, and the
    // reported count is the limit 3, not 4.
    struct Case {
        std::uint64_t limit;
        std::optional<std::uint64_t> at_most;
        std::vector<Failure> failures;
        std::uint64_t tstates;
    } cases[] = {
        {4, std::nullopt, {}, 4},
        {3, std::nullopt, {{"test `t` did not halt within 3 T-states", FailureKind::NotHalted, 0}}, 3},
        {10, 4, {}, 4},
        {10, 3, {{"assert_cycles: expected at most 3, took 4", FailureKind::Check, 0}}, 4},
        // Not halting skips the checks.
        {3, 0, {{"test `t` did not halt within 3 T-states", FailureKind::NotHalted, 0}}, 3},
    };
    for (const Case& c : cases) {
        TestCase test = test_of("halt", 0x8000, c.limit);
        if (c.at_most) test.commands.push_back(AssertCycles{*c.at_most});
        const TestOutcome outcome = run(test);
        EXPECT_EQ(outcome.failures, c.failures) << c.limit;
        EXPECT_EQ(outcome.tstates, c.tstates) << c.limit;
    }
}

// A body that never halts, with interrupts off and a limit it would take
// years to reach, ends within a few thousand instructions of a stop.
TEST(TestBody, AStopEndsABodyThatNeverHalts) {
    const TestCase test = test_of("di\n1: jr 1b", 0x8000, std::uint64_t{1} << 62);
    SpectrumNextMachine machine = fresh_next();
    // The flag is set before the run starts, so only a look at it during the run can end the loop.
    // Without that look, a 12 T-state `jr` would repeat about 3.8 * 10^17 times before the limit
    // of 2^62.
    const std::atomic<bool> stop{true};
    const auto outcome = run_test_body(machine, test, false, nullptr, &stop);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "interrupted");
}

// A loop in contended memory (bank 5 at 0x4000) long enough to cross the
// picture: the machine adds wait states, the count leaves them out.
TEST(TestBody, WaitStatesAreNotCounted) {
    // `dec bc` sets no flags on the Z80, so B and C are joined with `or` to test for zero.
    const std::string loop = R"(
        ld bc, 4000
    1:  dec bc
        ld a, b
        or c
        jr nz, 1b
        halt
    )";
    // `ld bc` takes 10; each of the 4000 passes takes 6 + 4 + 4 = 14; the jump takes 12 when
    // taken, 3999 times, and 7 on the last pass; HALT takes 4. The sum is 104009, well under the
    // limit of 200000.
    constexpr std::uint64_t kNominal = 10 + 4000 * 14 + 3999 * 12 + 7 + 4;
    TestCase test = test_of(loop, 0x4000, 200000);
    const TestOutcome outcome = run(test);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(outcome.tstates, kNominal);

    // The same body stepped by hand, where the returned counts include the wait states. This
    // proves that the loop met contention at all; otherwise the equality above would hold without
    // testing anything.
    SpectrumNextMachine machine = fresh_next();
    machine.write_memory(0x4000, test.body);
    machine.set_register(0, 0x4000);
    std::uint64_t total = 0;
    while (!machine.halted()) total += machine.step_instruction();
    EXPECT_GT(total, kNominal) << "the loop met contention";
}

TEST(TestBody, RegistersByNameInAnyCase) {
    TestCase test = test_of("halt");
    // Initial values are cut to the register's width and applied in order: AF starts as 0x00C5,
    // then A takes the low byte of 0x1234, which leaves 0x34C5. SP here replaces the 0xBFF0 from
    // test_of. Expected values are not cut, so 300 cannot match an 8-bit register and fails
    // against 52 (0x34).
    test.commands = {
        InitReg{"af", 0x00C5}, InitReg{"A", 0x1234}, InitReg{"Hl", 0xBEEF}, InitReg{"e", 0x0177},
        InitReg{"IX", 0x1234}, InitReg{"sp", 0x9000},
        AssertReg{"af", 0x34C5}, AssertReg{"a", 0x34}, AssertReg{"F", 0xC5}, AssertReg{"h", 0xBE},
        AssertReg{"l", 0xEF}, AssertReg{"e", 0x77}, AssertReg{"ix", 0x1234}, AssertReg{"SP", 0x9000},
        AssertReg{"a", 300}, AssertReg{"hL", 0xBEEE},
    };
    EXPECT_EQ(messages(run(test).failures),
              (Strings{"assert_reg A: expected 300, got 52", "assert_reg HL: expected 48878, got 48879"}));
}

TEST(TestBody, NamesOutsideTheTableEndTheTest) {
    // The error gives the name in lower case however it was written, while failure messages of
    // assert_reg use upper case.
    struct Case {
        TestCommand command;
        std::string error;
    } cases[] = {
        {InitReg{"PC", 0}, "register `pc` is not one a test can name"},
        {InitReg{"i", 0}, "register `i` is not one a test can name"},
        {InitReg{"af'", 0}, "register `af'` is not one a test can name"},
        {AssertReg{"Pc", 0}, "register `pc` is not one a test can name"},
        {AssertReg{"r", 0}, "register `r` is not one a test can name"},
    };
    for (const Case& c : cases) {
        // A failing check before the bad name is dropped with it.
        TestCase test = test_of("halt");
        // The result must be the error alone: run_test_body gives back either an outcome with
        // failures or an error, not both.
        test.commands = {AssertReg{"a", 300}, c.command};
        EXPECT_EQ(error_of(test), c.error);
    }
}

// Each keeps its first failure, in the order they first failed, and counts
// the passes it failed again.
TEST(TestBody, AnnotationsActOnEveryVisitBeforeTheInstruction) {
    // Three passes with B = 3, 2, 1 at `dec b`, then HALT.
    const std::string loop = R"(
        ld b, 3
    1:  dec b
        jr nz, 1b
        halt
    )";
    TestCase test = test_of(loop);
    // The last number is the offset in the body: `ld b, 3` fills 0 and 1, `dec b` is at 2, `jr` at
    // 3 and HALT at 5. The number before it is the source line, used only in messages here.
    test.annotations = {
        {"t.asm", "!assert b == 7, \"b is seven\"", 3, 2},
        {"t.asm", "!assert b != 2", 3, 2},
        {"t.asm", "!assert b == 1", 5, 5},  // on the HALT: once, before it runs
        {"t.asm", "!debug on_pass", 4, 3},
    };
    // On the first pass B is 3, so `b == 7` fails, then the debug call at offset 3. On the second
    // B is 2 and `b != 2` fails for the first time, which places it third. At HALT B is 0, so `b
    // == 1` fails last. The final number counts repeats: 2 means three failures in total.
    EXPECT_EQ(run(test).failures, (std::vector<Failure>{
                                      {"assert failed at t.asm:3 — b is seven (b == 7)", FailureKind::Check, 2},
                                      {"t.asm:4: debug calls `on_pass` and no --script is loaded", FailureKind::Check, 2},
                                      {"assert failed at t.asm:3 (b != 2)", FailureKind::Check, 0},
                                      {"assert failed at t.asm:5 (b == 1)", FailureKind::Check, 0},
                                  }));
}

TEST(TestBody, DebugTextsLogAndCallsNeedNoFailureWithAScript) {
    TestCase test = test_of("nop\nhalt");
    // Text after a comma, or in quotes, is logged; a bare name is a call into the script. Offsets
    // 0 and 1 are the NOP and the HALT.
    test.annotations = {
        {"t.asm", "!debug show, reached the nop", 1, 0},
        {"t.asm", "!debug \"quoted text\"", 2, 1},
        {"t.asm", "!debug on_nop", 1, 0},
    };
    // The capture has to exist before the run, since it is the only record of the logged texts.
    test_support::LogCapture log({"frontend::test_runner"}, spdlog::level::info);
    auto script = debugger::script::build_script_engine();
    ASSERT_TRUE(debugger::script::load_script(*script, "function on_nop() end"));
    EXPECT_TRUE(run(test, script.get()).failures.empty());
    // `on_nop` adds no entry: it reaches the script's empty function and writes no text of its
    // own.
    EXPECT_EQ(log.texts(), (Strings{"t.asm:1 — reached the nop", "t.asm:2 — quoted text"}));
}

TEST(TestBody, AnnotationsThatCannotBeArmedEndTheTestFirst) {
    // The errors carry the annotation's own file and line, a.asm:9, not the t.asm:1 of the test.
    // The word ends at a blank and not at a comma, so `!assert,a` is rejected as one unknown
    // annotation while `!assert , note` is an assert without a condition.
    struct Case {
        const char* text;
        std::string error;
    } cases[] = {
        {"!assert , note", "a.asm:9: assert has no condition"},
        {"!assert", "a.asm:9: assert has no condition"},
        {"  !assert a == 1", "a.asm:9: assert has no condition"},
        {"!debug", "a.asm:9: debug has no operand"},
        {"!debug   ", "a.asm:9: debug has no operand"},
        {"!watch a == 1", "a.asm:9: `!watch` is not an annotation a test body can carry"},
        {"!assert,a", "a.asm:9: `!assert,a` is not an annotation a test body can carry"},
    };
    for (const Case& c : cases) {
        TestCase test = test_of("halt");
        test.annotations = {{"a.asm", c.text, 9, 0}};
        EXPECT_EQ(error_of(test), c.error) << c.text;
    }
    TestCase test = test_of("halt");
    test.annotations = {{"a.asm", "!assert a ==", 9, 0}};
    // Only the prefix is fixed, so the wording of the expression parser can change without
    // breaking this test.
    EXPECT_TRUE(error_of(test).starts_with("a.asm:9: assert does not parse: ")) << error_of(test);

    // Without an address nothing else is looked at, bad annotations included.
    test.address.reset();
    EXPECT_EQ(error_of(test), "test `t` does not fit below $10000");
}

TEST(TestBody, MemoryChecksReadWhatTheCpuSees) {
    TestCase test = test_of("halt");
    const std::vector<std::uint8_t> data = {1, 2, 3, 4};
    // The fill sets 0xFFFE and 0xFFFF and loses its other two bytes in ROM, so the later fill
    // check of length 2 passes. Against 1, 2, 3, 4 the first span differs at offsets 1 and 3, so
    // its first run is 1 byte long; the second differs at 2 and 3, one run of 2. A checksum over
    // zero bytes is 0 and passes.
    test.commands = {
        InitMem{BytesSpan{LogicalAddress{0x9000}, data}},
        InitMem{FillSpan{LogicalAddress{0xFFFE}, 0xAA, 4}},  // wraps to 0x0000, a ROM slot: dropped there
        InitMem{SingleByte{LogicalAddress{0x0001}, 0xAA}},   // dropped
        InitMem{SingleByte{LogicalAddress{0x9100}, 0x55}},
        AssertMem{BytesSpan{LogicalAddress{0x9000}, {1, 9, 3, 8}}},
        AssertMem{BytesSpan{LogicalAddress{0x9000}, {1, 2, 7, 7}}},
        AssertMem{SingleByte{LogicalAddress{0x9100}, 0x56}},
        AssertMem{FillSpan{LogicalAddress{0xFFFE}, 0xAA, 2}},
        AssertMem{SingleByte{LogicalAddress{0x0000}, 0xAA}},
        AssertChecksum{LogicalAddress{0x9000}, 4, 0x12345678},
        AssertChecksum{LogicalAddress{0x9000}, 0, 0},
    };
    EXPECT_EQ(messages(run(test).failures), (Strings{
                                      "assert_mem: 2 of 4 bytes differ\nfirst at offset 1 (0x9001) for 1 bytes\n"
                                      "expected 0x09, got 0x02",
                                      "assert_mem: 2 of 4 bytes differ\nfirst at offset 2 (0x9002) for 2 bytes\n"
                                      "expected 0x07, got 0x03",
                                      "assert_mem at $9100: expected 86, got 85",
                                      "assert_mem at $0000: expected 170, got 0",
                                      "assert_checksum: expected $12345678, got $29308CF4",
                                  }));
}

TEST(TestBody, PhysicalSpansGoThroughSlotSevenAndRestoreIt) {
    // The body maps page 0x20 into slot 7; the checks still see the set-up page afterwards.
    TestCase test = test_of("nextreg 0x57, 0x20\nhalt");
    // A physical address splits into page (address / 0x2000) and offset. 0x4000 * 2 + 0x1FFE is
    // 0x9FFE: page 0x04, offset 0x1FFE, so the third byte falls at the start of page 0x05. The
    // check at 0x200000 + 0x9FFE names page 0x104, which wraps by 0x100 to the same bytes. 0x12345
    // is page 0x09, offset 0x345, which no command wrote, so it reads 0.
    test.commands = {
        InitMem{BytesSpan{PhysicalAddress{0x4000 * 2 + 0x1FFE}, {0x11, 0x22, 0x33}}},  // page 0x08 end, page 0x09 start
        InitMem{FillSpan{PhysicalAddress{0x1C0000}, 0x77, 2}},                       // page 0xE0: dropped
        AssertMem{BytesSpan{PhysicalAddress{0x8000 + 0x1FFE}, {0x11, 0x22, 0x33}}},
        AssertMem{BytesSpan{PhysicalAddress{0x200000 + 0x8000 + 0x1FFE}, {0x11, 0x22}}},  // page 0x108 wraps to 0x08
        AssertMem{SingleByte{LogicalAddress{0xE000}, 0x5A}},
        AssertMem{BytesSpan{PhysicalAddress{0x12345}, {0x00, 0xEE}}},
    };
    SpectrumNextMachine machine = fresh_next();
    machine.write_memory(0xE000, std::vector<std::uint8_t>{0x5A});  // page 0x01 at 0xE000
    auto outcome = run_test_body(machine, test, false, nullptr);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(messages(outcome->failures), (Strings{"assert_mem: 1 of 2 bytes differ\nfirst at offset 1 (phys 0x012346) for 1 bytes\n"
                                          "expected 0xEE, got 0x00"}));
    // Both the mapping and the register copy must be back at page 0x01, although the body and the
    // physical spans each changed slot 7.
    EXPECT_EQ(machine.mmu_page_at(0xE000), 0x01);
    EXPECT_EQ(machine.next().nextregs[0x57], 0x01);
    // 0xDF is the last RAM page. A write to page 0xE0 that was clamped instead of dropped would
    // leave 0x77 here.
    EXPECT_EQ(machine.read_ram_page(0xE0 - 1, 0), std::uint8_t{0}) << "nothing lands in the last RAM page";
}

TEST(TestBody, SlotsApplyBeforeTheBodyUnlessRestored) {
    // The body lands in page 0x30 mapped at 0x8000; ROM slots drop bytes.
    TestCase test = test_of("ld a, 0x42\nhalt", 0x8000);
    test.slots = {0xFF, 0xFF, 0x0A, 0x0B, 0x30, 0x31, 0x00, 0x01};
    test.commands = {InitMem{SingleByte{LogicalAddress{0x0010}, 0x99}}, AssertReg{"a", 0x42},
                     AssertMem{SingleByte{LogicalAddress{0x0010}, 0x00}}};
    SpectrumNextMachine fresh = fresh_next();
    auto outcome = run_test_body(fresh, test, false, nullptr);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_TRUE(outcome->failures.empty());
    // 0x3E is the opcode of `ld a, n`, the body's first byte. Finding it in page 0x30 and not in
    // page 0x04 shows that the slots were set before the body was written.
    EXPECT_EQ(fresh.read_ram_page(0x30, 0), std::uint8_t{0x3E});
    EXPECT_EQ(fresh.read_ram_page(0x04, 0), std::uint8_t{0x00});

    // Restored: the mapping stays; slot 7's ROM value is recorded as 255.
    SpectrumNextMachine restored = fresh_next();
    // 0xE5 lies above the last RAM page, so slot 7 holds no RAM here. The physical span below
    // borrows that slot, and what is put back is 0xFF, not 0xE5.
    ASSERT_TRUE(restored.set_mmu_slot(7, 0xE5));
    test.commands = {InitMem{SingleByte{LogicalAddress{0x0010}, 0x99}},
                     InitMem{BytesSpan{PhysicalAddress{0x30 * 0x2000}, {0x01}}}};
    // With `true` the test's slots are ignored: the body at 0x8000 lands in page 0x04, the
    // machine's own mapping, and page 0x30 receives only the physical write.
    outcome = run_test_body(restored, test, true, nullptr);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(restored.read_ram_page(0x04, 0), std::uint8_t{0x3E});
    EXPECT_EQ(restored.read_ram_page(0x30, 0), std::uint8_t{0x01});
    EXPECT_EQ(restored.next().nextregs[0x57], 0xFF);
}

TEST(TestBody, SetUpClearsHaltAndSetsInterruptsAndStack) {
    // With interrupts on, the IM 1 handler at 0x0038 (0xFF: RST 38h in
    // the ROM image) would run; off, HALT stays the only stop.
    TestCase test = test_of("push hl\nhalt");
    test.sp = 0xA000;
    // PUSH lowers SP from 0xA000 to 0x9FFE and stores the low byte first, so 0x1234 reads back as
    // 0x34, 0x12.
    test.commands = {InitReg{"hl", 0x1234}, AssertReg{"sp", 0x9FFE}, AssertMem{BytesSpan{LogicalAddress{0x9FFE}, {0x34, 0x12}}}};
    SpectrumNextMachine machine = fresh_next();
    // Both states are the opposite of what the body needs. If the halt flag stayed set, the PUSH
    // would not run and the SP check would fail.
    machine.set_halted(true);
    machine.set_interrupts_enabled(true);
    auto outcome = run_test_body(machine, test, false, nullptr);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_TRUE(outcome->failures.empty());
    EXPECT_FALSE(machine.iff1());
}

}  // namespace
}  // namespace frontend::test_runner
