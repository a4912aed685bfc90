/*
 * Checks the serial command that arms faults on a machine's UART, using one table for two tests.
 * Each row gives a line, its reply and the packed fault the machine should receive. The table runs
 * once on a machine without a UART and once on a machine with one, and a last test covers the
 * status text.
 */
#include "frontend/zqp/serial_command.hpp"

#include <gtest/gtest.h>

#include "frontend/zqp/script_machine.hpp"

namespace frontend::zqp {
namespace {

using testing::ScriptMachine;

struct SerialCase {
    const char* line;
    std::string reply;
    std::optional<std::uint64_t> injected;  // on a machine with a UART
};

const std::string kUsage =
    "usage: serial [drop [n] | stall <ms> | delay <ms> | framing-error | break on|off | clear]";

// The fault kind sits in the low bits and its count or time in the upper 32, so drop 3 is 3 << 32
// and stall 100 is 1 with 100 above it. Break uses bit 8 as its on flag: 4 | 0x100. An unreadable
// drop count falls back to 1, whereas stall and delay refuse one.
const SerialCase kCases[] = {
    {"serial drop", "serial Drop(1) armed", 0 | (std::uint64_t{1} << 32)},
    {"serial drop 3", "serial Drop(3) armed", 0 | (std::uint64_t{3} << 32)},
    {"serial drop x", "serial Drop(1) armed", 0 | (std::uint64_t{1} << 32)},
    {"serial drop 0x10", "serial Drop(16) armed", 0 | (std::uint64_t{16} << 32)},
    {"serial stall 100", "serial StallMs(100) armed", 1 | (std::uint64_t{100} << 32)},
    {"serial delay 50", "serial DelayMs(50) armed", 2 | (std::uint64_t{50} << 32)},
    {"serial framing-error", "serial FramingError armed", 3},
    {"serial break on", "serial Break(true) armed", 4 | 0x100},
    {"serial break off", "serial Break(false) armed", 4},
    {"serial clear", "serial Clear armed", 5},
    {"serial stall", "usage: serial stall <ms>", std::nullopt},
    {"serial delay soon", "usage: serial delay <ms>", std::nullopt},
    {"serial break maybe", "usage: serial break on|off", std::nullopt},
    {"serial break", "usage: serial break on|off", std::nullopt},
    {"serial break ON", "usage: serial break on|off", std::nullopt},
    {"serial DROP", kUsage, std::nullopt},
    {"serial reset", kUsage, std::nullopt},
};

// Each line gets a new session and no script engine; only the machine passed in keeps state
// between calls.
std::string run(ScriptMachine& machine, std::string_view line) {
    session::DebugSession session;
    std::optional<machines::MachineKind> requested;
    CommandContext context{machine, session, nullptr, requested};
    return execute_text_command(line, context);
}

TEST(SerialCommand, WithoutAUartOnlyUsageErrorsDiffer) {
    ScriptMachine machine;
    EXPECT_EQ(run(machine, "serial"), "serial: this machine has no UART");
    for (const SerialCase& c : kCases) {
        // Syntax is checked before the UART is looked for: a malformed line keeps its usage reply,
        // and a valid one reports the missing UART.
        EXPECT_EQ(run(machine, c.line), c.injected ? "serial: this machine has no UART" : c.reply) << c.line;
    }
    EXPECT_TRUE(machine.serial_faults.empty());
}

TEST(SerialCommand, ArmsFaultsOnAUart) {
    for (const SerialCase& c : kCases) {
        // A new machine for each row means the recorded list holds that row's fault alone, or
        // nothing after a usage error.
        ScriptMachine machine;
        // Having a status at all is what marks the machine as having a UART; its contents do not
        // matter here.
        machine.serial_status.emplace();
        EXPECT_EQ(run(machine, c.line), c.reply) << c.line;
        EXPECT_EQ(machine.serial_faults,
                  c.injected ? std::vector<std::uint64_t>{*c.injected} : std::vector<std::uint64_t>{})
            << c.line;
    }
}

TEST(SerialCommand, Status) {
    ScriptMachine machine;
    machine.serial_status = machines::SerialFaultStatus{};
    EXPECT_EQ(run(machine, "serial"), "serial: nothing armed");
    machine.serial_status = machines::SerialFaultStatus{2, 2800000, 0};
    EXPECT_EQ(run(machine, "serial"), "serial drop=2 stall=2800000 delay=0 (stall/delay in Fsys cycles)");
}

}  // namespace
}  // namespace frontend::zqp
