// EXEC_ASM: a snippet run at 0x8000 from its stub, its refusals, the
// instruction and time limits and the restore of everything it borrowed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/dzrp/command_fixture.hpp"
#include "frontend/dzrp/exec_asm.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_next/machine_interface.hpp"
#include "support/thread_clock.hpp"

namespace frontend::dzrp {
namespace {

using spdlog::level::level_enum;

constexpr std::uint16_t kArea = 0x8000;
constexpr std::uint16_t kAreaBytes = 1129;

// Each register and flag of a snapshot, comparable as one value.
std::vector<unsigned> every_register(const debugger::RegisterSnapshot& r) {
    return {r.pc, r.sp, r.af, r.bc, r.de, r.hl, r.af2, r.bc2, r.de2, r.hl2, r.ix, r.iy,
            r.i, r.r, r.im, r.iff1, r.iff2, r.halted};
}

Bytes refused(std::uint8_t error) {
    Bytes reply(9, 0);
    reply[0] = error;
    return reply;
}

class ExecAsm : public DzrpCommands {
protected:
    // A paused machine mid-program: every register set, interrupts on, halted,
    // and a pattern in the area the snippet borrows and the byte after it.
    void SetUp() override {
        session.pause();
        const std::uint16_t values[] = {0x6000, 0x7F00, 0xAB44, 0x0102, 0x0304, 0x0506, 0x0708,
                                        0x090A, 0x1112, 0x1314, 0x1516, 0x1718, 0x3F, 0x7A, 1};
        for (std::uint8_t index = 0; index < std::size(values); ++index) machine.set_register(index, values[index]);
        machine.set_iff(true, false);
        machine.set_halted(true);
        for (std::size_t i = 0; i <= kAreaBytes; ++i) pattern.push_back(static_cast<std::uint8_t>(i * 7 + 3));
        machine.write_memory(kArea, pattern);
        before = machine.registers();
    }
    void expect_restored(const char* what) {
        const auto after = machine.registers();
        EXPECT_EQ(after.pc, before.pc) << what;
        EXPECT_EQ(after.sp, before.sp) << what;
        EXPECT_EQ(after.af, before.af) << what;
        EXPECT_EQ(after.hl, before.hl) << what;
        EXPECT_EQ(after.ix, before.ix) << what;
        EXPECT_EQ(after.af2, before.af2) << what;
        EXPECT_EQ(after.hl2, before.hl2) << what;
        EXPECT_EQ(after.i, before.i) << what;
        EXPECT_EQ(after.r, before.r) << what;
        EXPECT_EQ(after.im, before.im) << what;
        EXPECT_EQ(after.iff1, 1) << what;
        EXPECT_EQ(after.iff2, 0) << what;
        EXPECT_TRUE(machine.halted()) << what;
        EXPECT_EQ(machine.read_memory(kArea, kAreaBytes + 1), pattern) << what;
    }

    Bytes pattern;
    debugger::RegisterSnapshot before;
};

TEST_F(ExecAsm, ASnippetReturnsItsRegistersAndLeavesTheMachineAsItWas) {
    EXPECT_EQ(exec_asm({0x3E, 0x05}), (Bytes{0, 0x44, 0x05, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05}));
    expect_restored("LD A,5");
    EXPECT_TRUE(log.has(level_enum::debug,
                        "dzrp: EXEC_ASM 2 bytes, 3 instructions -> AF=$0544 BC=$0102 DE=$0304 HL=$0506"));

    // Pushes into the borrowed area and writes inside it.
    const Bytes busy{0x21, 0x34, 0x12,  // LD HL,1234
                     0xE5, 0xE5, 0xE5,  // PUSH HL ×3
                     0xE1, 0xE1, 0xE1,  // POP HL ×3
                     0x32, 0x00, 0x84,  // LD (8400),A
                     0x06, 0x99};       // LD B,99
    const Bytes reply = exec_asm(busy);
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(reply[4], 0x99) << "B";
    EXPECT_EQ(reply[7], 0x34) << "L";
    expect_restored("pushes and writes");
}

TEST_F(ExecAsm, TheLongestSnippetRuns) {
    EXPECT_EQ(exec_asm(Bytes(1024, 0x00))[0], 0);
    expect_restored("1,024 NOPs");
}

TEST_F(ExecAsm, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::size_t length;
        bool paused;
        std::uint8_t error;
    };
    const Case cases[] = {
        {"1,025 bytes", 1025, true, 1},
        {"running", 2, false, 2},
        {"running and too long", 1025, false, 2},
    };
    for (const Case& c : cases) {
        session.paused = c.paused;
        EXPECT_EQ(exec_asm(Bytes(c.length, 0x00)), refused(c.error)) << c.name;
        expect_restored(c.name);
        EXPECT_TRUE(log.has(level_enum::warn,
                            fmt::format("dzrp: EXEC_ASM refused (err {}, {} bytes of code)", c.error, c.length)))
            << c.name;
    }
}

TEST_F(ExecAsm, ASnippetThatNeverReturnsIsAbandonedAtTheLimit) {
    exec_asm_limit = 100'000;
    exec_asm_time_limit = std::chrono::minutes(1);  // the instruction limit ends it, however slow the build
    const Bytes reply = exec_asm({0x18, 0xFE});  // JR $
    EXPECT_EQ(reply, (Bytes{3, 0x44, 0xAB, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05}));
    expect_restored("JR $");
    EXPECT_TRUE(log.has(level_enum::warn, "dzrp: EXEC_ASM snippet did not return after 100000 instructions — "
                                          "abandoned at pc=$8004 sp=$8467 iff=0"));
}

// Host time bounds a snippet as well: one that never returns ends after a
// quarter of a second, restored alike.
TEST_F(ExecAsm, ASnippetThatNeverReturnsIsAbandonedAfterAQuarterSecond) {
    exec_asm_limit = std::numeric_limits<std::uint64_t>::max();  // however fast the build, time ends it
    const auto started = std::chrono::steady_clock::now();
    const auto started_used = test_support::ThreadCpuClock::now();
    const Bytes reply = exec_asm({0x18, 0xFE});  // JR $
    const auto used = test_support::ThreadCpuClock::now() - started_used;
    EXPECT_EQ(reply, (Bytes{3, 0x44, 0xAB, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05}));
    EXPECT_GE(std::chrono::steady_clock::now() - started, kExecAsmTimeLimit);
    // The limit is wall time, so the snippet runs no more than a quarter second of
    // processor time before it; a busy machine does not stretch this bound.
    EXPECT_LT(used, std::chrono::seconds(1));
    expect_restored("JR $ for a quarter second");
    const auto abandoned = log.matching("dzrp: EXEC_ASM snippet did not return within 250 ms (");
    ASSERT_EQ(abandoned.size(), 1u);
    EXPECT_NE(abandoned[0].text.find(" instructions) — abandoned at pc=$8004 sp=$8467 iff=0"), std::string::npos)
        << abandoned[0].text;
}

// A program stopping mid-snippet (SIGINT, SIGTERM) does not wait for the
// 200,000,000-instruction limit: the snippet is abandoned within one look
// at the stop flag and the machine is restored as after the limit.
TEST_F(ExecAsm, AStopOfTheProgramAbandonsASnippetThatNeverReturns) {
    const std::atomic<bool> stop{true};
    stopping = &stop;
    const Bytes reply = exec_asm({0x18, 0xFE});  // JR $
    EXPECT_EQ(reply, (Bytes{3, 0x44, 0xAB, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05}));
    expect_restored("stopped");
    EXPECT_TRUE(log.has(level_enum::warn,
                        "dzrp: EXEC_ASM snippet abandoned after 4096 instructions: the program is stopping"));
}

TEST_F(ExecAsm, TraceLogsTheFirstThirtyTwoSteps) {
    test_support::LogCapture trace{{"frontend::dzrp"}, level_enum::trace};
    exec_asm(Bytes(40, 0x00));
    const auto steps = trace.matching("dzrp: EXEC_ASM step ");
    ASSERT_EQ(steps.size(), 32u);
    EXPECT_EQ(steps.front().text, "dzrp: EXEC_ASM step 0 pc=$8000 sp=$8469");
    EXPECT_EQ(steps[1].text, "dzrp: EXEC_ASM step 1 pc=$8004 sp=$8467");
}

// A program halted under DI or EI on a 48K and on the Next: the snippet runs
// out of HALT with interrupts held off, so neither the instruction limit nor
// an interrupt handler is reached while it spans several frames (the 48K's
// ROM has an IM 1 handler that writes $9000). Afterwards registers, flags and
// all 48 KB of RAM are as before except the byte the snippet wrote.
TEST_F(ExecAsm, OnEveryMachineASnippetRunsOutOfHaltAndLeavesTheMachineAsItWas) {
    std::vector<std::uint8_t> rom(16384, 0);
    const std::uint8_t handler[] = {0x3E, 0xEE, 0x32, 0x00, 0x90, 0xFB, 0xC9};  // LD A,EE; LD (9000),A; EI; RET
    std::copy(std::begin(handler), std::end(handler), rom.begin() + 0x38);
    const Bytes long_snippet{0x01, 0x00, 0x20,         // LD BC,2000
                             0x0B, 0x78, 0xB1,         // DEC BC; LD A,B; OR C
                             0x20, 0xFB, 0x3E, 0x05,   // JR NZ,-5; LD A,5
                             0x32, 0x00, 0x90};        // LD (9000),A
    exec_asm_limit = 1'000'000;
    exec_asm_time_limit = std::chrono::minutes(1);
    const auto machines = [&rom]() {
        std::vector<std::unique_ptr<machines::Machine>> made;
        made.push_back(std::make_unique<machines::Spectrum48K>(rom));
        made.push_back(std::make_unique<machines::spectrum_next::SpectrumNextMachine>(
            machines::spectrum_next::SpectrumNext(std::vector<std::uint8_t>(8192, 0xFF), false)));
        return made;
    };
    for (const std::uint8_t interrupts : {0xF3, 0xFB}) {  // DI, EI
        for (const auto& made : machines()) {
            machines::Machine& program = *made;
            SCOPED_TRACE(testing::Message() << program.name() << (interrupts == 0xF3 ? " DI" : " EI"));
            current = &program;
            program.write_memory(0x6000, Bytes{interrupts, 0x76});  // HALT
            program.write_memory(0x9000, Bytes{0x11});
            program.set_register(0, 0x6000);
            program.set_register(1, 0x7000);
            program.set_register(14, 1);  // IM 1
            program.step_instruction();
            program.step_instruction();
            ASSERT_TRUE(program.halted());
            const auto registers = program.registers();
            Bytes ram = program.read_memory(0x4000, 0xC000);

            const Bytes reply = exec_asm(long_snippet);
            EXPECT_EQ(reply[0], 0);
            EXPECT_EQ(reply[2], 0x05) << "A";
            EXPECT_EQ(every_register(program.registers()), every_register(registers));
            EXPECT_TRUE(program.halted());
            ram[0x9000 - 0x4000] = 0x05;
            EXPECT_EQ(program.read_memory(0x4000, 0xC000), ram);
        }
    }
}

TEST_F(ExecAsm, WithoutRamAtTheAreaItRefusesAtOnce) {
    machines::Spectrum16K small(std::vector<std::uint8_t>(16384, 0));
    current = &small;
    small.set_register(0, 0x4000);
    const auto registers = small.registers();
    EXPECT_EQ(exec_asm({0x3E, 0x05}), refused(4));
    EXPECT_EQ(small.registers().pc, registers.pc);
    EXPECT_EQ(small.registers().af, registers.af);
    EXPECT_TRUE(log.has(level_enum::warn, "dzrp: EXEC_ASM refused (err 4, 2 bytes of code) — no RAM at "
                                          "$8000-$8468 on this machine"));
}

}  // namespace
}  // namespace frontend::dzrp
