#include "frontend/session/client_breakpoints.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "machines/spectrum128k.hpp"
#include "machines/spectrum48k.hpp"

namespace frontend::session {
namespace {

const std::vector<std::uint8_t> kRom(16384, 0);

// A 128K's DZRP session with breakpoints 1 and 2 in bank 3 and 3 at 0x8000,
// switched to a 48K: 1 and 2 are dropped, and the DZRP client still holds
// them. Numbering then comes round past 65535 to the held ids.
TEST(ClientBreakpoints, IdsAfterAWrapPassOverThoseADzrpClientHolds) {
    machines::Spectrum128K old_machine(kRom, kRom);
    DebugSession before;
    before.dzrp_breakpoints = {{1, {0xC000, 3}}, {2, {0xC100, 3}}, {3, {0x8000, std::nullopt}}};
    before.machine_switch.note = "the unsaved changes to disk A were dropped";

    machines::Spectrum48K machine(kRom);
    DebugSession after = before.successor();
    place_client_breakpoints(before, after, machine);
    EXPECT_EQ(after.machine_switch.note, "the unsaved changes to disk A were dropped; DZRP breakpoints dropped: "
                                         "1 ($C000 in bank 3), 2 ($C100 in bank 3)");

    machine.number_breakpoints_from(0xFFFF);
    const debugger::BreakpointSpec at_9000{debugger::BreakKind::Execute, 0, 0x9000, 0};
    EXPECT_EQ(add_breakpoint(machine, after, at_9000), 0xFFFF);
    EXPECT_EQ(add_breakpoint(machine, after, at_9000), 4) << "1 and 2 held, 3 in use";

    // A held id the client removes is free again; the others stay held
    // across the next switch.
    after.remove_breakpoint(1);
    machine.number_breakpoints_from(1);
    EXPECT_EQ(add_breakpoint(machine, after, at_9000), 1);
    machines::Spectrum48K third(kRom);
    DebugSession next = after.successor();
    place_client_breakpoints(after, next, third);
    EXPECT_EQ(next.dzrp_held_ids, (std::unordered_set<std::uint16_t>{2}));
}

}  // namespace
}  // namespace frontend::session
