/*
 * Checks that refresh_pause_view copies the machine's registers, a disassembly and a stretch of
 * memory into the shared state and marks the view as updated. The disassembly starts at the PC
 * unless an anchor address is set.
 */
#include "frontend/zqp/pause_view.hpp"

#include <gtest/gtest.h>

#include "machines/spectrum48k.hpp"

namespace frontend::zqp {
namespace {

TEST(PauseView, RefreshTakesRegistersDisassemblyAndMemory) {
    machines::Spectrum48K machine(std::vector<std::uint8_t>(16384, 0));
    std::vector<std::uint8_t> bytes(256);
    // As 7 is odd, the 256 products taken modulo 256 are all different, so a view that starts at
    // the wrong address cannot match.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    machine.write_memory(0x9000, bytes);
    machine.set_register(0, 0x8000);  // PC
    machine.set_register(5, 0x1234);  // HL

    session::SharedState shared;
    shared.memory_view_address = 0x9000;
    refresh_pause_view(shared, machine);
    EXPECT_EQ(shared.registers.pc, 0x8000);
    EXPECT_EQ(shared.registers.hl, 0x1234);
    ASSERT_EQ(shared.disassembly.size(), 30u);
    EXPECT_EQ(shared.disassembly.front().address, 0x8000);
    // Memory at the PC is zero and each NOP is one byte long, so the 30th line lies 29 bytes on.
    EXPECT_EQ(shared.disassembly.back().address, 0x8000 + 29);  // NOPs
    EXPECT_EQ(std::vector<std::uint8_t>(shared.memory_view.begin(), shared.memory_view.end()), bytes);
    EXPECT_TRUE(shared.debugger_view_updated);

    // A pinned address wins over the PC.
    shared.debugger_view_updated = false;
    shared.disassembly_anchor = 0x9000;
    refresh_pause_view(shared, machine);
    ASSERT_EQ(shared.disassembly.size(), 30u);
    EXPECT_EQ(shared.disassembly.front().address, 0x9000);
    EXPECT_EQ(shared.disassembly.front().bytes, "00");
    EXPECT_TRUE(shared.debugger_view_updated);
}

}  // namespace
}  // namespace frontend::zqp
