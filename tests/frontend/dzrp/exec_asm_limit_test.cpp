// EXEC_ASM at its real instruction limit: a snippet that never returns runs
// 200,000,000 instructions before it is abandoned. Slow: labelled so.

#include <gtest/gtest.h>

#include "frontend/dzrp/command_fixture.hpp"

namespace frontend::dzrp {
namespace {

using ExecAsmLimit = DzrpCommands;

TEST_F(ExecAsmLimit, ASnippetThatNeverReturnsIsAbandonedAfterTwoHundredMillionInstructions) {
    session.pause();
    const auto pc = machine.pc();
    EXPECT_EQ(exec_asm({0x18, 0xFE})[0], 3);  // JR $
    EXPECT_EQ(machine.pc(), pc);
    EXPECT_TRUE(log.has(spdlog::level::warn, "dzrp: EXEC_ASM snippet did not return after 200000000 instructions — "
                                             "abandoned at pc=$8004 sp=$8467 iff=0"));
}

}  // namespace
}  // namespace frontend::dzrp
