/*
 * Checks the commands that read and change machine state: physical memory, paths into the debug
 * state, and CPU registers. The tables are run from top to bottom on one machine, so a row may
 * depend on a write made by an earlier one. Some features exist only on the Next, and a 48K is
 * used to check the refusals.
 */
#include "frontend/zqp/state_commands.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace frontend::zqp {
namespace {

TEST(StateCommands, PhysicalMemoryChecksInOrder) {
    Commands zqp(Commands::next());  // 480 pages of RAM
    zqp.session.paused = true;
    EXPECT_EQ(physical::memory_info(zqp.machine())->dump(), R"({"cpu_page_count":224,"page_count":480,"page_size":8192})");
    // The errors follow the order of the checks: page, offset, RAM size, length, then page
    // boundary. 1E0 is 480, the first page past RAM. The default length is 16, so 1FF0 just fits
    // the 2000-byte page (hex) and 1FF1 does not. A physical address is page * 8192 + offset: 5 *
    // 8192 + 8190 = 49150. The later reads see the written DE AD as 222 and 173.
    const std::pair<const char*, std::string> rows[] = {
        {"pmem", "error: physical page:offset required"},
        {"pmem 05", "error: physical page:offset required"},
        {"pmem zz:0", "error: invalid physical page"},
        {"pmem 10000:0", "error: invalid physical page"},
        {"pmem 5:10000", "error: invalid physical offset"},
        {"pmem 1E0:0", "error: physical page is outside machine RAM"},
        {"pmem 5:1FF0 1 2", "error: one physical memory length expected"},
        {"pmem 5:0 x", "error: invalid physical memory length"},
        {"pmem 5:0 0", "error: 1..4096 physical memory bytes required"},
        {"pmem 5:0 4097", "error: 1..4096 physical memory bytes required"},
        {"pmem 5:1FF1", "error: physical memory range crosses the page boundary"},
        {"pmem write 5:0", "error: 1..4096 physical memory bytes required"},
        {"pmem write 5:0 1G", "error: invalid physical memory byte"},
        {"pmem WRITE 5:1FFF 0xDE $AD", "error: physical memory range crosses the page boundary"},
        {"pmem WRITE 5:1FFE 0xDE $AD",
         R"({"offset":8190,"page":5,"physical_address":49150,"view":"physical","written":2})"},
        {"pmem 5:1FF0",
         R"({"bytes":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,222,173],"offset":8176,"page":5,"physical_address":49136,"view":"physical"})"},
        {"pmem 5:1FFE $2", R"({"bytes":[222,173],"offset":8190,"page":5,"physical_address":49150,"view":"physical"})"},
    };
    for (const auto& [line, reply] : rows) EXPECT_EQ(zqp.run(line), reply) << line;
    // A bare length is decimal and a $ makes it hex, so 10 reads ten bytes and $10 sixteen.
    // Position 1 is just after the opening brace.
    EXPECT_EQ(zqp.run("pmem 5:0 10").find(R"("bytes":[0,0,0,0,0,0,0,0,0,0],)"), 1u);
    EXPECT_EQ(zqp.run("pmem 5:0 $10").find(R"("bytes":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"), 1u);

    // Only writing needs a paused session; the read that follows still works and shows that the
    // refused write left the byte at 0.
    zqp.session.paused = false;
    EXPECT_EQ(zqp.run("pmem write 5:0 01"), "error: pause before writing physical memory");
    EXPECT_TRUE(zqp.run("pmem 5:0 1").starts_with(R"({"bytes":[0],)"));

    Commands classic(Commands::spectrum48k());
    EXPECT_FALSE(physical::memory_info(classic.machine()));
    EXPECT_EQ(classic.run("pmem 5:0"), "error: physical memory not supported by this machine");
}

TEST(StateCommands, GetWalksTheDebugState) {
    Commands zqp(Commands::next());
    ASSERT_TRUE(zqp.machine().set_mmu_slot(3, 0x0A));
    // Taken after the slot is set, so that its dump matches what the get command reads below.
    const nlohmann::json state = zqp.machine().debug_state();
    // Empty path parts and an index that is not a number are skipped, so bus..memory.mmu.slots[x]
    // gives the whole array. Slot 3 holds 0x0A and prints as 10. An index into something that is
    // not an array, as in bus[0], is reported as out of range.
    const std::pair<const char*, std::string> rows[] = {
        {"get bus.memory.mmu.slots[3]", "10"},
        {"get bus.memory.mmu.slots", state["bus"]["memory"]["mmu"]["slots"].dump()},
        {"get bus..memory.mmu.slots[x]", state["bus"]["memory"]["mmu"]["slots"].dump()},
        {"get bus.nosuch", "no such field: nosuch"},
        {"get bus.memory.mmu.slots[8]", "index 8 out of range"},
        {"get bus[0]", "index 0 out of range"},
        {"get", "usage: get <path>  (e.g. get bus.memory.mmu.slots)"},
    };
    for (const auto& [line, reply] : rows) EXPECT_EQ(zqp.run(line), reply) << line;

    Commands classic(Commands::spectrum48k());
    EXPECT_EQ(classic.run("get bus"), "state interrogation not supported by this machine");
}

TEST(StateCommands, Registers) {
    Commands zqp(Commands::spectrum48k());
    zqp.load(0x8000, {});
    // Rows build on each other. Values are hex unless marked with #, so #65535 is FFFF. An
    // oversized 8-bit value is refused and i keeps FF, but bc=12345 is echoed in full while the
    // register keeps the low 16 bits, 2345. Writing c=9A then changes only the low half, giving
    // 239A. The reply repeats the name as typed, and af2 and AF' reach the same register.
    const std::pair<const char*, std::string> rows[] = {
        {"reg PC", "PC = 8000"},
        {"reg pc=zz", "error: invalid register value"},
        {"reg pc 0", "error: usage: reg [name[=val]]"},
        {"reg af2=1234", "af2 = 1234"},
        {"reg AF'", "AF' = 1234"},
        {"reg hl=#65535", "hl = FFFF"},
        {"reg i=FF", "i = 00FF"},
        {"reg i=1FF", "error: i is an 8-bit register: 1FF does not fit"},
        {"reg i", "i = 00FF"},
        {"reg bc=12345", "bc = 12345"},
        {"reg bc", "bc = 2345"},
        // The 8-bit registers are halves of their pairs.
        {"reg a=12", "a = 0012"},
        {"reg af", "af = 12FF"},
        {"reg f", "f = 00FF"},
        {"reg c=9A", "c = 009A"},
        {"reg b", "b = 0023"},
        {"reg IXH=7", "IXH = 0007"},
        {"reg iyl=FE", "iyl = 00FE"},
        {"reg h=100", "error: h is an 8-bit register: 100 does not fit"},
        {"reg q", "unknown register 'q'"},
        {"reg", "af=12FF bc=239A de=0000 hl=FFFF ix=0700 iy=00FE sp=FF00 pc=8000 af'=1234 bc'=0000 de'=0000 "
                "hl'=0000 i=FF r=00"},
    };
    for (const auto& [line, reply] : rows) EXPECT_EQ(zqp.run(line), reply) << line;
}

// A CPU halted at 8000 and moved to 9000 runs 9000's instruction on the next
// step; setting another register leaves the halt alone.
TEST(StateCommands, SettingPcEndsAHalt) {
    Commands zqp(Commands::spectrum48k());
    zqp.load(0x8000, test_support::assemble("org 8000h\n halt\n"));
    zqp.machine().write_memory(0x9000, test_support::assemble("org 9000h\n ld a,5\n nop\n"));
    zqp.session.pause();
    // Executes the halt itself, which leaves the CPU in the halted state that the rest of the test
    // needs.
    zqp.run("s");
    ASSERT_TRUE(zqp.machine().halted());
    EXPECT_EQ(zqp.run("reg bc=1"), "bc = 0001");
    EXPECT_TRUE(zqp.machine().halted());
    EXPECT_EQ(zqp.run("reg pc=9000"), "pc = 9000");
    EXPECT_FALSE(zqp.machine().halted());
    zqp.run("s");
    // The load at 9000 takes two bytes, so pc at 9002 and A at 5 show that exactly that
    // instruction ran.
    EXPECT_EQ(zqp.machine().pc(), 0x9002);
    EXPECT_EQ(zqp.machine().registers().af >> 8, 5);
}

}  // namespace
}  // namespace frontend::zqp
