// Each DZRP request carried out on a machine, with its reply and the pause
// notifications it sends.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frontend/dzrp/command_fixture.hpp"

namespace frontend::dzrp {
namespace {

using debugger::BreakKind;
using spdlog::level::level_enum;

// Writes one register by its number, then reads the whole register reply and compares the bytes at
// the place where that register belongs.
TEST_F(DzrpCommands, SetRegisterByDzrpNumber) {
    struct Case {
        const char* name;
        std::uint8_t number;
        std::uint16_t value;
        // Pairs lie low byte first at twice their number: HL' is number 11 and starts at 22, where
        // 0xBEEF reads EF BE. Numbers for single halves point into the same pairs, so B, number
        // 17, is byte 7, after C at 6.
        std::size_t offset;  // in the register reply
        // Its length decides how many bytes are compared. Rows for one half of a pair often list
        // both bytes, to show that the other half kept its value.
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {"PC", 0, 0x1234, 0, {0x34, 0x12}},
        {"HL'", 11, 0xBEEF, 22, {0xEF, 0xBE}},
        {"IR: I the high byte, R the low", 12, 0x3F7A, 24, {0x7A, 0x3F}},
        {"IM 2", 13, 2, 26, {2}},
        {"IM above 2 leaves it", 13, 5, 26, {1}},
        {"F of AF 0xAB44", 14, 0x12, 4, {0x12, 0xAB}},
        {"A of AF 0xAB44", 15, 0x12, 4, {0x44, 0x12}},
        {"B, the high byte of BC", 17, 0xFF99, 6, {0x02, 0x99}},
        {"IYL", 24, 0x77, 14, {0x77, 0x00}},
        {"H', the high byte of HL'", 33, 0x5A, 22, {0x00, 0x5A}},
        {"R", 34, 0x7A, 24, {0x7A}},
        {"I", 35, 0x3F, 25, {0x3F}},
    };
    for (const Case& c : cases) {
        // Known starting values for every row: AF, BC, IY, HL' and the interrupt mode. With BC at
        // 0x0102, writing 0xFF99 to B must give 02 99: the high byte of the value is dropped and C
        // stays 2. Mode 5 must leave the 1 set here.
        for (const auto& [number, value] : {std::pair<std::uint8_t, std::uint16_t>{2, 0xAB44}, {3, 0x0102}, {7, 0},
                                            {11, 0}, {13, 1}}) {
            set_register(number, value);
        }
        set_register(c.number, c.value);
        const Bytes reply = registers();
        EXPECT_EQ(Bytes(reply.begin() + c.offset, reply.begin() + c.offset + c.expected.size()), c.expected) << c.name;
    }
}

TEST_F(DzrpCommands, AnUnassignedRegisterNumberWarnsChangesNothingAndStillReplies) {
    const Bytes before = registers();
    // 36 is one past the highest number in the table above. The helper itself asserts that a reply
    // came.
    set_register(36, 0xFFFF);
    EXPECT_EQ(registers(), before);
    EXPECT_TRUE(log.has(level_enum::warn, "dzrp: SET_REGISTER index 36 is not assigned"));
}

TEST_F(DzrpCommands, RegisterReplyOnA48KAndOnTheNext) {
    set_register(0, 0x8123);
    set_register(1, 0xFF00);
    set_register(12, 0x3F7A);
    set_register(13, 1);
    Bytes reply = registers();
    // 28 bytes of registers, one byte counting the memory slots, then one byte for each slot: 28 +
    // 1 + 2 = 31.
    ASSERT_EQ(reply.size(), 31u);
    EXPECT_EQ(reply[0], 0x23);
    EXPECT_EQ(reply[1], 0x81);
    EXPECT_EQ(reply[2], 0x00);
    EXPECT_EQ(reply[3], 0xFF);
    EXPECT_EQ((Bytes{reply[24], reply[25], reply[26], reply[27], reply[28]}), (Bytes{0x7A, 0x3F, 1, 0, 2}));
    EXPECT_EQ(Bytes(reply.begin() + 29, reply.end()), (Bytes{0, 1})) << "DeZog's 48K: ROM 0, RAM 1";

    debugger::testing::FakeView view;
    view.has_nextregs = true;
    // A different value in each of registers 0x50 to 0x57, so that slots reported in the wrong
    // order would show.
    for (int slot = 0; slot < 8; ++slot) view.nextregs[0x50 + slot] = static_cast<std::uint8_t>(20 + slot);
    machine.view = &view;
    machine.posing_as = machines::MachineKind::SpectrumNext;
    reply = registers();
    // The same layout with eight slots: 28 + 1 + 8 = 37.
    ASSERT_EQ(reply.size(), 37u);
    EXPECT_EQ(reply[28], 8);
    EXPECT_EQ(Bytes(reply.begin() + 29, reply.end()), (Bytes{20, 21, 22, 23, 24, 25, 26, 27}));
}

TEST_F(DzrpCommands, InitNamesTheMachineTypeThenPausesWithBreakpointsOn) {
    // The 128K, +2A and +3 share type 3, so a client cannot tell them apart by this byte.
    const std::pair<machines::MachineKind, std::uint8_t> cases[] = {
        {machines::MachineKind::Spectrum16K, 1},    {machines::MachineKind::Spectrum48K, 2},
        {machines::MachineKind::Spectrum128K, 3},   {machines::MachineKind::SpectrumPlus2A, 3},
        {machines::MachineKind::SpectrumPlus3, 3},  {machines::MachineKind::SpectrumNext, 4},
    };
    const std::string name = "Quorlan v1.0.0-rc3";
    for (const auto& [kind, type] : cases) {
        // Session and breakpoint switch are put in the opposite state before each row, so the
        // pause and the active breakpoints seen afterwards come from this Init.
        session = {};
        machine.posing_as = kind;
        machine.set_breakpoints_active(false);
        const auto reply = ask<Bytes>([](auto r) { return DzrpRequest::Init{std::move(r)}; });
        // The machine type is the fifth byte; the program name follows it and ends with a zero
        // byte.
        Bytes expected{0, 2, 1, 0, type};
        expected.insert(expected.end(), name.begin(), name.end());
        expected.push_back(0);
        EXPECT_EQ(reply, expected) << machines::label(kind);
        EXPECT_TRUE(session.paused);
        EXPECT_EQ(session.stop_reason, "pause");
        EXPECT_TRUE(machine.breakpoints_active());
    }
    // Init pauses the session without a notification, unlike the Pause request, and this holds
    // over all six rows.
    EXPECT_TRUE(events().empty());
}

TEST_F(DzrpCommands, PauseRepliesThenNotifiesEvenWhenAlreadyPaused) {
    machine.page = 5;
    set_register(0, 0x9000);
    // The second round starts with the session already paused and must still send its own
    // notification.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(ask<Done>([](auto r) { return DzrpRequest::Pause{std::move(r)}; }));
        EXPECT_TRUE(session.paused);
        const auto sent = events();
        ASSERT_EQ(sent.size(), 1u) << "round " << round;
        EXPECT_EQ(sent[0].reason, "pause");
        EXPECT_EQ(sent[0].pc, 0x9000);
        EXPECT_EQ(sent[0].break_reason, 1);
        // The page is sent one higher, 5 as 6, which leaves 0 free to mean that there is no bank.
        EXPECT_EQ(sent[0].page_plus_one, 6);
    }
}

TEST_F(DzrpCommands, PageTwoHundredFiftyFiveWrapsToNoBank) {
    machine.page = 255;
    ASSERT_TRUE(ask<Done>([](auto r) { return DzrpRequest::Pause{std::move(r)}; }));
    // 255 + 1 does not fit in the byte and comes out as 0, the same as no bank.
    EXPECT_EQ(events().at(0).page_plus_one, 0);
}

// LD A,1 / CALL 9010 / NOP / JR $ at 0x9000; RET at 0x9010.
void load_steps(machines::Machine& machine) {
    // CALL is three bytes long at 0x9002, so stepping over it has to stop at 0x9005. Its operand
    // 10 90 is the address 0x9010, low byte first.
    machine.write_memory(0x9000, std::vector<std::uint8_t>{0x3E, 0x01, 0xCD, 0x10, 0x90, 0x00, 0x18, 0xFE});
    machine.write_memory(0x9010, std::vector<std::uint8_t>{0xC9});
}

// Each row starts from a paused session at a given PC and checks whether the request steps at
// once, refuses to move, or sets the session running with a temporary breakpoint to catch it.
TEST_F(DzrpCommands, ContinueByMode) {
    struct Case {
        const char* name;
        std::uint8_t mode;
        std::uint16_t pc;
        std::vector<machines::CallStackEntry> stack;
        bool runs;
        std::optional<std::uint16_t> runs_to;  // the temporary breakpoint's address
        // Continuing marks the session as running but executes nothing by itself, so PC stays put
        // in those rows; only the plain step moves it, from 0x9000 to 0x9002 past the two-byte LD.
        std::uint16_t pc_after;
        // Reason and break code of the notifications sent during the request; a row that sets the
        // machine running expects none yet.
        std::vector<std::pair<std::string, std::uint8_t>> notified;
    };
    const Case cases[] = {
        {"continue", 0, 0x9000, {}, true, {}, 0x9000, {}},
        {"step over LD A,1 steps once", 1, 0x9000, {}, false, {}, 0x9002, {{"step", 0}}},
        {"step over a CALL runs to the next instruction", 1, 0x9002, {}, true, 0x9005, 0x9002, {}},
        {"step out with no frames", 2, 0x9010, {}, false, {}, 0x9010, {{"call stack empty", 255}}},
        {"step out to the innermost frame", 2, 0x9010, {{0x9005, 0}, {0x1234, 0}}, true, 0x9005, 0x9010, {}},
        {"an unknown mode continues", 7, 0x9000, {}, true, {}, 0x9000, {}},
    };
    for (const Case& c : cases) {
        machine.reset();
        session = {};
        // Starting paused makes the check below meaningful: a row that runs must have cleared both
        // the pause and its reason.
        session.pause();
        load_steps(machine);
        set_register(0, c.pc);
        // The innermost frame comes first: with 0x9005 ahead of 0x1234, stepping out runs to
        // 0x9005.
        machine.stack = c.stack;
        ASSERT_TRUE(done(continuing(c.mode))) << c.name;
        EXPECT_EQ(session.paused, !c.runs) << c.name;
        EXPECT_EQ(session.stop_reason, c.runs ? "" : "pause") << c.name;
        EXPECT_EQ(machine.pc(), c.pc_after) << c.name;
        std::vector<std::pair<std::string, std::uint8_t>> notified;
        for (const StopEvent& event : events()) {
            notified.emplace_back(event.reason, event.break_reason);
            EXPECT_EQ(event.pc, c.pc_after) << c.name;
        }
        EXPECT_EQ(notified, c.notified) << c.name;
        if (c.runs_to) {
            const auto& added = machine.breakpoints(BreakKind::Execute);
            ASSERT_EQ(added.size(), 1u) << c.name;
            EXPECT_EQ(added[0].b, *c.runs_to) << c.name;
            // The breakpoint is known in three places under one id: the machine's list, the
            // session's temporary set and the session's listing, where its text tells "next" from
            // "finish".
            EXPECT_TRUE(session.temporary_breakpoints.contains(added[0].id)) << c.name;
            EXPECT_EQ(session.breakpoints.at(added[0].id).text,
                      fmt::format("dzrp {} {:04X}", c.mode == 1 ? "next" : "finish", *c.runs_to))
                << c.name;
            // Taken away by hand so that the next running row again finds exactly one.
            machine.remove_breakpoint(added[0].id);
        }
        EXPECT_TRUE(machine.breakpoints_active()) << c.name;
    }
    EXPECT_TRUE(log.has(level_enum::warn, "dzrp: CONTINUE step mode 7 unknown — continuing"));
}

TEST_F(DzrpCommands, ContinueBreakpointsAreTemporaryAndStopTheRun) {
    session.pause();
    // Mode 0 with both optional addresses given: each becomes an execute breakpoint of its own.
    ASSERT_TRUE(done(continuing(0, 0x8000, 0x9000)));
    const auto& added = machine.breakpoints(BreakKind::Execute);
    ASSERT_EQ(added.size(), 2u);
    for (const auto& entry : added) {
        EXPECT_TRUE(session.temporary_breakpoints.contains(entry.id));
        EXPECT_EQ(session.breakpoints.at(entry.id).text, fmt::format("dzrp runto {:04X}", entry.b));
    }
    EXPECT_FALSE(session.paused);
    // NOPs from 0: the run reaches 0x8000 within four frames.
    for (int frame = 0; frame < 5 && !machine.take_break_hit(); ++frame) machine.run_frame();
    EXPECT_EQ(machine.pc(), 0x8000);
}

TEST_F(DzrpCommands, AddBreakpointPlainPagedAndWithConditions) {
    const auto add = [&](std::uint16_t address, std::optional<std::uint8_t> page, std::string condition) {
        // Two layers of optional: the outer one, unwrapped here, says that a reply arrived, the
        // inner one is the new id or nothing when the breakpoint was refused.
        return *ask<std::optional<std::uint16_t>>([&](auto r) {
            return DzrpRequest::AddBreakpoint{address, page, condition, std::move(r)};
        });
    };
    const auto plain = add(0x8000, std::nullopt, "");
    ASSERT_TRUE(plain);
    EXPECT_EQ(machine.breakpoints(BreakKind::Execute).at(0).b, 0x8000);
    EXPECT_EQ(session.breakpoints.at(*plain).text, "dzrp pc 8000");
    EXPECT_TRUE(machine.breakpoints_active());

    const auto banked = add(0xA000, 1, "");
    const auto& entry = machine.breakpoints(BreakKind::ExecutePaged).at(0);
    EXPECT_EQ(entry.id, *banked);
    // The three values are the bank, the full 16-bit address and a mask saying that both must
    // match.
    EXPECT_EQ((std::array<std::uint16_t, 3>{entry.a, entry.b, entry.c}), (std::array<std::uint16_t, 3>{1, 0xA000, debugger::kBankAndAddress}))
        << "a classic bank qualifies the whole address";
    EXPECT_EQ(session.breakpoints.at(*banked).text, "dzrp pc 01:A000");
    machine.posing_as = machines::MachineKind::SpectrumNext;
    const auto paged = add(0xA000, 5, "");
    const auto& on_next = machine.breakpoints(BreakKind::ExecutePaged).at(1);
    EXPECT_EQ(on_next.id, *paged);
    // Pages are 8192 bytes on the Next, so 0xA000 is exactly the start of one and its offset is 0;
    // the page number 5 alone tells where it lies.
    EXPECT_EQ((std::array<std::uint16_t, 3>{on_next.a, on_next.b, on_next.c}), (std::array<std::uint16_t, 3>{5, 0, 0}))
        << "the Next's page takes the offset in the page";
    // Back to the kind the probe had for the first breakpoint, so the rest does not depend on the
    // Next's paging.
    machine.posing_as = machines::MachineKind::Spectrum48K;

    const auto conditional = add(0x8001, std::nullopt, "a == 5");
    ASSERT_TRUE(session.conditions.contains(*conditional));
    EXPECT_EQ(session.conditions.at(*conditional).text, "a == 5");

    const std::size_t kept = session.breakpoints.size();
    // The comparison has no right-hand side. The refusal must leave neither a session entry nor a
    // machine breakpoint, which the two counts below check.
    EXPECT_EQ(add(0x8002, std::nullopt, "a =="), std::nullopt) << "refused: id 0";
    EXPECT_EQ(session.breakpoints.size(), kept);
    // The ones at 0x8000 and 0x8001; the two paged breakpoints are kept under their own kind.
    EXPECT_EQ(machine.breakpoints(BreakKind::Execute).size(), 2u);
    const auto warned = log.matching("dzrp: breakpoint at $8002 — condition \"a ==\" not understood (");
    ASSERT_EQ(warned.size(), 1u);
    // Only the start and the end of the message are fixed, leaving the wording of the parser's
    // reason open.
    EXPECT_TRUE(warned[0].text.ends_with("); refused")) << warned[0].text;

    // Quote, backslash and newline in a client's condition are logged escaped, so the message
    // stays on one line.
    add(0x8003, std::nullopt, "a \"x\\\n");
    EXPECT_EQ(log.matching("condition \"a \\\"x\\\\\\n\" not understood").size(), 1u);
}

TEST_F(DzrpCommands, RemoveBreakpointForgetsItInBothStores) {
    const auto id = *ask<std::optional<std::uint16_t>>(
        [](auto r) { return DzrpRequest::AddBreakpoint{0x8000, std::nullopt, "a == 1", std::move(r)}; });
    // The breakpoint is given a condition so that the removal has three entries to clear: the
    // machine's, the session's and the condition's.
    ASSERT_TRUE(ask<Done>([&](auto r) { return DzrpRequest::RemoveBreakpoint{*id, std::move(r)}; }));
    EXPECT_TRUE(machine.breakpoints(BreakKind::Execute).empty());
    EXPECT_FALSE(session.breakpoints.contains(*id));
    EXPECT_FALSE(session.conditions.contains(*id));
    // Removing an id that was not handed out here is still answered rather than left without a
    // reply.
    EXPECT_TRUE(ask<Done>([](auto r) { return DzrpRequest::RemoveBreakpoint{999, std::move(r)}; }));
}

TEST_F(DzrpCommands, RefusedBankAndSlotWritesSayWhyAndAreLogged) {
    using Status = common::Result<void>;
    // One byte short of a full bank, which is enough to refuse the whole write.
    const auto bank = ask<Status>([](auto r) { return DzrpRequest::WriteBank{5, Bytes(8191, 0xAA), std::move(r)}; });
    // The first test is that a reply arrived, the second that the status inside it is an error.
    ASSERT_TRUE(bank && !*bank);
    EXPECT_EQ(bank->error().to_string(), "a bank holds 8192 bytes, not 8191");
    EXPECT_TRUE(log.has(level_enum::warn, "dzrp: WRITE_BANK 5 rejected (8191 bytes): a bank holds 8192 bytes, not 8191"));
    // The memory still reads zero instead of 0xAA, so no part of the data was written there.
    EXPECT_EQ(machine.read_memory(0xA000, 1), Bytes{0});
    const auto slot = ask<Status>([](auto r) { return DzrpRequest::SetSlot{3, 0x1F, std::move(r)}; });
    ASSERT_TRUE(slot && !*slot);
    EXPECT_EQ(slot->error().to_string(), "bank 31 does not exist on the ZX Spectrum 48K");
    // The log shows the bank in hex as the request had it, 0x1F, while the reason names it in
    // decimal as 31.
    EXPECT_TRUE(log.has(level_enum::warn,
                        "dzrp: SET_SLOT 3 := 0x1F rejected: bank 31 does not exist on the ZX Spectrum 48K"));
}

TEST_F(DzrpCommands, ReadsGoThroughToTheMachine) {
    machine.write_memory(0x8000, std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(ask<Bytes>([](auto r) { return DzrpRequest::ReadMemory{0x8000, 3, std::move(r)}; }), (Bytes{1, 2, 3}));
    // One clip value per byte, lowest byte first, so this number reads back as 1, 2, 3, 4, 5.
    machine.sprite_clip = 0x0504030201;
    using Clip = std::array<std::uint8_t, 5>;
    EXPECT_EQ(ask<Clip>([](auto r) { return DzrpRequest::GetSpriteClip{std::move(r)}; }), (Clip{1, 2, 3, 4, 5}));
    EXPECT_EQ(ask<Bytes>([](auto r) { return DzrpRequest::GetSpritePalette{std::move(r)}; }), Bytes(512, 0));
    EXPECT_EQ(ask<std::uint8_t>([](auto r) { return DzrpRequest::GetNextReg{0x50, std::move(r)}; }), 0xFF);
    EXPECT_EQ(ask<std::uint8_t>([](auto r) { return DzrpRequest::PortRead{0x243B, std::move(r)}; }), 0xFF);
}

TEST_F(DzrpCommands, ClientGoneReleasesOnlyTheDzrpHolder) {
    // The holder before the client leaves, and the one expected afterwards.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"dzrp", std::nullopt}, {"zqp", "zqp"}, {std::nullopt, std::nullopt}};
    for (const auto& [holder, left] : cases) {
        session = {};
        session.control.holder = holder;
        execute(DzrpRequest{DzrpRequest::ClientGone{}}, target());
        EXPECT_EQ(session.control.holder, left);
        // Releasing the DZRP hold leaves the session paused; with another holder or none it stays
        // running, as it was in the fresh session.
        EXPECT_EQ(session.paused, holder == "dzrp");
    }
}

// Whatever the client's session set goes when it ends, temporary breakpoints
// included; another client's breakpoint stays, and the paused machine runs on.
TEST_F(DzrpCommands, ClientGoneEndsTheSessionAndWhatItSet) {
    // Set directly on the machine and the session, without a DZRP request, to stand for another
    // client's breakpoint.
    const std::uint16_t others = machine.add_breakpoint({BreakKind::Execute, 0, 0x7000, 0});
    session.set_breakpoint(others, session::AddressKind::Cpu, 0x7000, "pc 7000");
    ASSERT_TRUE(ask<Bytes>([](auto r) { return DzrpRequest::Init{std::move(r)}; }));
    ASSERT_TRUE(ask<std::optional<std::uint16_t>>(
        [](auto r) { return DzrpRequest::AddBreakpoint{0x8000, std::nullopt, "a == 1", std::move(r)}; }));
    // Adds two temporary breakpoints to the conditional one, so three of the four present have to
    // go.
    ASSERT_TRUE(done(continuing(0, 0x9000, 0xA000)));
    // The machine is running after the continue, so it is paused again to show that the departure
    // is what resumes it.
    ASSERT_TRUE(ask<Done>([](auto r) { return DzrpRequest::Pause{std::move(r)}; }));

    execute(DzrpRequest{DzrpRequest::ClientGone{}}, target());
    const auto& left = machine.breakpoints(BreakKind::Execute);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, others);
    EXPECT_EQ(session.list_breakpoints().size(), 1u);
    EXPECT_TRUE(session.conditions.empty());
    EXPECT_TRUE(session.temporary_breakpoints.empty());
    EXPECT_FALSE(session.paused);

    // This pause comes after the client's session has ended, so it does not belong to that client
    // and has to survive the repeated notice.
    session.pause();
    execute(DzrpRequest{DzrpRequest::ClientGone{}}, target());
    EXPECT_TRUE(session.paused) << "a second notice of the same departure resumes nothing";
}

}  // namespace
}  // namespace frontend::dzrp
