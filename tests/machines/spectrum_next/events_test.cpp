// Script events: the mask and filters, and the recording sites of memory
// writes, RST, DivMMC changes, paging, NextREG writes, ports and RETI.

#include <gtest/gtest.h>

#include "machines/spectrum_next/next_fixture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using namespace machines;
using machines::spectrum_next::event_bit::divmmc;
using machines::spectrum_next::event_bit::interrupt;
using machines::spectrum_next::event_bit::io_read;
using machines::spectrum_next::event_bit::io_write;
using machines::spectrum_next::event_bit::mem_write;
using machines::spectrum_next::event_bit::nextreg;
using machines::spectrum_next::event_bit::paging;
using machines::spectrum_next::event_bit::rst;
using test_support::assemble_z80n;

using Range = std::pair<std::uint16_t, std::uint16_t>;

TEST(NextEvents, MaskZeroEmptiesTheBuffer) {
    auto m = blank_next();
    m->set_event_hooks(mem_write, Range{0x9000, 0x9000}, {});
    start_program(*m, assemble_z80n("ld (0x9000),a\nld (0x9000),a"));
    m->step_instruction();
    m->set_event_hooks(mem_write | rst, Range{0x9000, 0x9000}, {});
    m->step_instruction();
    EXPECT_EQ(m->events.pending().size(), 2u) << "a nonzero mask keeps the events";
    m->set_event_hooks(0, std::nullopt, {});
    EXPECT_TRUE(m->take_events().empty());
}

TEST(NextEvents, MemoryWritesInsideTheRangeEvenIntoRom) {
    auto m = blank_next();
    m->nextregs.nr_03_config_mode = 0;
    start_program(*m, assemble_z80n("ld (0x0010),a\nld (0x9000),a"));
    m->set_event_hooks(mem_write, std::nullopt, {});
    m->step_instruction();
    EXPECT_TRUE(m->events.pending().empty()) << "no range, no events";

    start_program(*m, assemble_z80n("ld (0x0010),a\nld (0x9000),a"));
    m->cpu.registers.af = 0x5500;
    m->set_event_hooks(mem_write, Range{0x0000, 0x3FFF}, {});
    m->step_instruction();
    m->step_instruction();
    const auto events = m->take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(event_kind(events[0]), 3);
    EXPECT_EQ(std::get<MemoryWriteEvent>(events[0]), (MemoryWriteEvent{0x55, 0x0010, 0x8000, 0}));
    EXPECT_EQ(m->read_mapped_byte(0x0010), 0x00) << "the ROM did not change";
}

TEST(NextEvents, RstRecordsTheDivmmcMapping) {
    auto m = blank_next();
    m->nextregs[0x0A] = 0x11;
    m->divmmc.automap = true;
    m->set_event_hooks(rst, std::nullopt, {});
    start_program(*m, assemble_z80n("rst 0x08"));
    m->frame_ts = 0;
    m->step_instruction();
    const auto events = m->take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<RstEvent>(events[0]), (RstEvent{0x08, 1, 0x8000, 0x8001, 0}));

    m->divmmc.automap = false;
    start_program(*m, assemble_z80n("rst 0x38"));
    m->step_instruction();
    EXPECT_EQ(std::get<RstEvent>(m->take_events().at(0)).dm_active, 0);
}

TEST(NextEvents, DivmmcEventOnlyWhenTheTupleChanges) {
    auto m = blank_next();
    m->set_event_hooks(divmmc, std::nullopt, {});
    start_program(*m, {0x00, 0x00, 0x00, 0x00});
    m->step_instruction();
    EXPECT_TRUE(m->events.pending().empty()) << "same as the initial tuple";
    m->divmmc.conmem = true;
    m->divmmc.ram_bank = 5;
    m->step_instruction();
    m->step_instruction();
    auto events = m->take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<DivmmcEvent>(events[0]), (DivmmcEvent{5, 0, 1, 0, 0x8001, 0}));
    m->divmmc.conmem = false;
    m->step_instruction();
    events = m->take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<DivmmcEvent>(events[0]).conmem, 0);
}

TEST(NextEvents, SlotPairRecordsChangedSlotsOnly) {
    auto m = blank_next();
    m->set_event_hooks(paging, std::nullopt, {});
    m->step_pc = 0x1234;
    m->frame_ts = 228 * 40;
    m->set_mmu_slot_pair(6, 0x00);  // the pages slots 6 and 7 hold already
    EXPECT_TRUE(m->events.pending().empty());
    m->set_mmu_slot_pair(6, 0x01);
    auto events = m->take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<PagingEvent>(events[0]), (PagingEvent{6, 0x01, 2, 0x1234, 8}));
    EXPECT_EQ(std::get<PagingEvent>(events[1]), (PagingEvent{7, 0x02, 2, 0x1234, 8}));
    m->nextregs[0x54] = 0x77;
    m->set_mmu_slot_pair(4, 0x04);
    EXPECT_TRUE(m->take_events().empty());
    EXPECT_EQ(m->nextregs[0x54], 0x04) << "the NextREGs are stored even without a change";
}

// The pc of an event is the address of the instruction that caused it, the
// prefix's and not the last opcode byte's.
TEST(NextEvents, EventsOfPrefixedInstructionsNameTheInstruction) {
    struct Case {
        const char* what;
        const char* program;  // at 0x8000, after a NOP
        std::uint16_t mask;
    };
    const Case cases[] = {
        {"NEXTREG paging slot 7", "nop\nnextreg 0x57,0x20", paging},
        {"LDI writing 0x9000", "nop\nldi", mem_write},
        {"LD (IX+0) writing 0x9000", "nop\nld (ix+0),a", mem_write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = blank_next();
        start_program(*m, assemble_z80n(c.program));
        m->cpu.registers.hl = 0xA000;
        m->cpu.registers.de = 0x9000;
        m->cpu.registers.bc = 1;
        m->cpu.registers.ix = 0x9000;
        m->set_event_hooks(c.mask, Range{0x9000, 0x9000}, {});
        m->step_instruction();
        m->step_instruction();
        const auto events = m->take_events();
        ASSERT_EQ(events.size(), 1u);
        const std::uint16_t pc = std::visit(
            [](const auto& e) -> std::uint16_t {
                if constexpr (requires { e.pc; }) return e.pc;
                return 0;
            },
            events[0]);
        EXPECT_EQ(pc, 0x8001);
    }
}

TEST(NextEvents, NextregPortAndRetiSites) {
    auto m = blank_next();
    IoWatch every;
    every.mode = IoWatch::Mode::Every;
    m->set_event_hooks(nextreg | io_write | io_read | interrupt, std::nullopt, every);
    start_program(*m, assemble_z80n("nextreg 0x07,0x02\nld bc,0x243B\nout (c),a\nin a,(c)\nreti"));
    m->cpu.registers.af = 0x1100;
    m->cpu.registers.sp = 0xF000;
    poke(*m, 0xF000, {0x34, 0x12});
    for (int i = 0; i < 5; ++i) m->step_instruction();
    const auto events = m->take_events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(std::get<NextregWriteEvent>(events[0]), (NextregWriteEvent{0x07, 0x02, 0}));
    EXPECT_EQ(std::get<PortWriteEvent>(events[1]), (PortWriteEvent{0x11, 0x243B, 0}));
    EXPECT_EQ(std::get<PortReadEvent>(events[2]).port, 0x243B);
    EXPECT_EQ(std::get<RetiEvent>(events[3]).pc, 0x800B) << "the RETI's own address";
    EXPECT_EQ(m->nextregs[0x07], 0x02);
    EXPECT_EQ(m->cpu.registers.pc, 0x1234);

    IoWatch list;
    list.mode = IoWatch::Mode::List;
    list.ports = {0x243C};
    m->set_event_hooks(io_write, std::nullopt, list);
    start_program(*m, assemble_z80n("ld bc,0x243B\nout (c),a"));
    m->step_instruction();
    m->step_instruction();
    EXPECT_TRUE(m->take_events().empty()) << "port not in the list";
    m->set_event_hooks(io_write, std::nullopt, {});
    start_program(*m, assemble_z80n("ld bc,0x243B\nout (c),a"));
    m->step_instruction();
    m->step_instruction();
    EXPECT_TRUE(m->take_events().empty()) << "no port selection";
}

}  // namespace
}  // namespace spectrum_next_test
