/*
 * Reads machine state through the handle that get_machine_state() gives a script, and compares
 * each property and indexer with values planted in the fake view. The handle holds no snapshot:
 * each read goes to the machine of the event then running, and outside an event it yields -1 or
 * false. Since -1 can also be a real answer, some reads warn, once per port number or property.
 * The remaining tests cover index reduction, a machine without Next registers, and the handle's
 * protection against writes.
 */
#include "script_fixture.hpp"

namespace debugger::script::testing {
namespace {

class MachineStateTest : public ScriptTest {
protected:
    MachineStateTest() {
        // A is the high byte, 0x12 or 18, and F the low byte, 0x40 or 64. IFF2 is left unset, so
        // that the two interrupt flags read differently.
        view.set(RegisterId::AF, 0x1240);  // Z set, C clear
        view.set(RegisterId::PC, 0x8000);
        view.set(RegisterId::AF2, 0xBEEF);
        view.set(RegisterId::HL2, 0x0102);
        view.set(RegisterId::IM, 2);
        view.set(RegisterId::IFF1, 1);
    }
};

TEST_F(MachineStateTest, PropertiesReadTheMachineOfTheEvent) {
    const std::pair<const char*, const char*> cases[] = {
        {"s.pc", "32768"},  {"s.a", "18"},       {"s.f", "64"},         {"s.af_", "48879"}, {"s.hl_", "258"},
        {"s.zf", "true"},   {"s.cf", "false"},   {"s.iff1", "true"},    {"s.iff2", "false"}, {"s.im", "2"},
        {"s.halt", "false"}, {"s.frame", "7"},   {"s.copper_exec", "4660"}, {"s.copper_mode", "2"},
        {"s.copper_write", "1383"}, {"s.im2_stuck_at", "3"}, {"s.im2_stuck_state", "1"},
    };
    // The packed word holds the exec position in its low 16 bits, the mode from bit 16 and the
    // write position from bit 32: 0x1234 is 4660 and 0x0567 is 1383.
    view.copper = 0x1234 | (std::uint64_t{0x02} << 16) | (std::uint64_t{0x0567} << 32);
    view.open_source = {3, 1};
    for (const auto& [expression, expected] : cases) {
        EXPECT_EQ(evaluate_one(std::string("(function() local s = get_machine_state() return ") + expression +
                               " end)()"),
                  expected)
            << expression;
    }
}

TEST_F(MachineStateTest, OutsideAnEventNumbersAreMinusOneAndBooleansFalse) {
    EXPECT_EQ(evaluate_outside("get_machine_state().pc"), "-1");
    EXPECT_EQ(evaluate_outside("get_machine_state().zf"), "false");
    EXPECT_EQ(evaluate_outside("get_machine_state().nr[0x50]"), "-1");
    EXPECT_EQ(evaluate_outside("get_machine_state().port[0xFF]"), "-1");
    EXPECT_EQ(evaluate_outside("get_machine_state().scanline"), "-1");
    EXPECT_EQ(warnings.count_containing("port["), 0u);
}

TEST_F(MachineStateTest, AHandleKeptFromTheTopLevelReadsTheLaterEvent) {
    // before holds the number read during the load, when there was no machine, while s is asked
    // again inside the event and finds PC 0x8000.
    load("s = get_machine_state()\nbefore = s.pc\nfunction on_frame() return {before, s.pc} end");
    EXPECT_EQ(on_frame(), (std::vector<std::string>{"-1", "32768"}));
}

TEST_F(MachineStateTest, IndexersReduceTheirIndex) {
    // Without this flag the nr reads would give 255, as they do on the classic machine below.
    view.has_nextregs = true;
    view.nextregs[0x50] = 0x12;
    view.nextregs[0x57] = 0x1F;
    view.nextregs_raw[0x07] = 0x03;
    view.latches[0x7FFD] = 0x10;
    view.ports[0x1234] = 0x99;
    // Register numbers wrap to 8 bits, so 0x150 reads 0x50, and port numbers to 16 bits, so
    // 0x17FFD reads 0x7FFD. Slots do not wrap: slot n is register 0x50 + n for 0 to 7, and 8 or -1
    // gives -1. A float with a whole value, such as 2.0, is taken as an integer.
    const std::pair<const char*, const char*> cases[] = {
        {"s.nr[0x150]", "18"},      {"s.nrraw[7]", "3"},       {"s.slots[0]", "18"},     {"s.slots[7]", "31"},
        {"s.slots[8]", "-1"},       {"s.slots[-1]", "-1"},     {"s.portraw[0x17FFD]", "16"},
        {"s.portraw[0x1FFD]", "-1"}, {"s.port[0x11234]", "153"}, {"s.nr[2.0]", "0"},
    };
    for (const auto& [expression, expected] : cases) {
        EXPECT_EQ(evaluate_one(std::string("(function() local s = get_machine_state() return ") + expression +
                               " end)()"),
                  expected)
            << expression;
    }
}

TEST_F(MachineStateTest, ClassicMachineGivesNeutralAnswers) {
    const std::pair<const char*, const char*> cases[] = {
        {"s.nr[0x50]", "255"}, {"s.nrraw[0]", "255"}, {"s.copper_mode", "0"}, {"s.im2_ticks", "0"},
        {"s.im2_ctc", "0"},    {"s.im2_stuck_at", "-1"}, {"s.scanline", "0"}, {"s.port_ff", "-1"},
    };
    for (const auto& [expression, expected] : cases) {
        EXPECT_EQ(evaluate_one(std::string("(function() local s = get_machine_state() return ") + expression +
                               " end)()"),
                  expected)
            << expression;
    }
    // Inside an event -1 is a genuine answer for these two properties, so neither may warn.
    EXPECT_EQ(warnings.count_containing("im2_stuck"), 0u);
    EXPECT_EQ(warnings.count_containing("port_ff"), 0u);
    // The event's own line wins over the raster.
    load("function on_io_write() return get_machine_state().scanline end");
    // The raster position is still 0, so 123 can come only from the last argument of the call.
    const std::int64_t arguments[] = {0xFE, 0};
    EXPECT_EQ(script->call_function("on_io_write", arguments, &view, 1, std::uint16_t{123}),
              std::vector<std::string>{"123"});
}

TEST_F(MachineStateTest, UnreadablePortWarnsOncePerPortNumber) {
    EXPECT_EQ(evaluate_one("get_machine_state().port[0xFE]"), "-1");
    EXPECT_EQ(evaluate_one("get_machine_state().port[0xFE]"), "-1");
    // 0x100FE reduces to 0x00FE and so shares its warning. Each evaluation loads a new script,
    // which means the record of ports already warned about outlives a load.
    EXPECT_EQ(evaluate_one("get_machine_state().port[0x100FE]"), "-1");
    EXPECT_EQ(warnings.count_containing("[script] port[0x00FE]: no side-effect-free read — a debugger read would "
                                        "pop a FIFO, clock a transfer or advance a sequence, so the -1 here is "
                                        "not data"),
              1u);
    EXPECT_EQ(warnings.lines().size(), 1u);
}

TEST_F(MachineStateTest, StuckPropertiesWarnOnceEachOutsideAnEvent) {
    evaluate_outside("get_machine_state().im2_stuck_at");
    evaluate_outside("get_machine_state().im2_stuck_at");
    EXPECT_EQ(warnings.lines(),
              std::vector<std::string>{"[script] s.im2_stuck_at read outside an event — the -1 returned is the same "
                                       "value that means \"the chain is idle\", so it will read as data."});
    // Each property has a warning of its own, so the second one adds a line even though the first
    // has already been reported.
    evaluate_outside("get_machine_state().im2_stuck_state");
    evaluate_outside("get_machine_state().im2_stuck_state");
    EXPECT_EQ(warnings.lines().size(), 2u);
    EXPECT_EQ(warnings.count_containing("s.im2_stuck_state read outside an event"), 1u);
}

TEST_F(MachineStateTest, HandlesAreReadOnlyAndNamed) {
    // Each statement compiles, so the load succeeds and the failure comes from the hook as one
    // error line. A bare read is no Lua statement, hence the local _. The string '0xFE' is not
    // converted to a number.
    const std::pair<const char*, const char*> failures[] = {
        {"get_machine_state().pc = 1", "MachineState is read-only"},
        {"get_machine_state().nr[5] = 1", "NrView is read-only"},
        {"local _ = get_machine_state().nothing", "MachineState has no property 'nothing'"},
        {"local _ = get_machine_state().port['0xFE']", "integer expected"},
        {"setmetatable(get_machine_state(), {})", "bad argument"},
    };
    for (const auto& [statement, message] : failures) {
        load(std::string("function on_frame() ") + statement + " end");
        const auto lines = on_frame();
        ASSERT_EQ(lines.size(), 1u) << statement;
        EXPECT_NE(lines[0].find(message), std::string::npos) << statement << "\n" << lines[0];
    }
    EXPECT_EQ(evaluate_one("tostring(get_machine_state()):match('^[%a]+')"), "MachineState");
    EXPECT_EQ(evaluate_one("tostring(get_machine_state().portraw):match('^[%a]+')"), "PortRawView");
    // Lua returns the __metatable field in place of a protected metatable, so false here means the
    // script cannot get at the real one.
    EXPECT_EQ(evaluate_one("getmetatable(get_machine_state())"), "false");
}

}  // namespace
}  // namespace debugger::script::testing
