/*
 * Pins the serialized form of a processor: its byte offsets, its size, the round trip and the
 * messages for malformed input. encode() and decode() wrap the writer and reader, and the tests
 * compare or alter the bytes between them. The fixed offsets hold while the element has neither
 * bus cycle nor last command, since those optional parts insert bytes and move what follows.
 */
#include "z80/cpu_state.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace z80 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(const Cpu& cpu, bool int_active = false, std::uint32_t frame_ts = 0) {
    Bytes out;
    common::StateWriter writer(out);
    cpu.serialize(writer, int_active, frame_ts);
    return out;
}

common::Result<CpuElement> decode(const Bytes& bytes) {
    common::StateReader reader(bytes);
    return Cpu::deserialize(reader);
}

// Offsets within the element of a processor without bus cycles or command.
constexpr std::size_t kPc = 14;
// A variant index takes four bytes, low byte first, so this one fills 42 to 45 and iff1 follows at
// 46.
constexpr std::size_t kInterruptMode = 42;
constexpr std::size_t kIff1 = 46;
constexpr std::size_t kMachineCycle = 48;
constexpr std::size_t kAluOp = 84;
// With tag 0 nothing follows the tag, so int_active comes at 97 and the four bytes of frame_ts at
// 98 to 101.
constexpr std::size_t kLastCommandTag = 96;
constexpr std::size_t kIntActive = 97;
constexpr std::size_t kFrameTs = 98;

// Fills both optional bus cycles and the last command, so that their payloads are written too. The
// word registers all differ, so a reader that took them in another order than the writer would
// show.
Cpu busy_cpu() {
    Cpu cpu(CpuVariant::Z80n);
    cpu.opened_cycle = BusCycle{BusCycleKind::MemoryWrite, 0x5A, 0x4000};
    cpu.finished_cycle = std::pair{BusCycle{BusCycleKind::PortRead, 0, 0xFFFD}, 4u};
    cpu.cycle_t_states = 3;
    cpu.cycle_waits = 2;
    cpu.signals = signal::halted | signal::int_line;
    cpu.registers = Registers{0x8000, 0x7FF0, 0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x6789, 0x789A,
                              0x89AB, 0x9ABC, 0xABCD, 0xBCDE, 0x3F, 0x81, InterruptMode::Mode2, true, false};
    cpu.machine_cycle = MachineCycle::IndexAddition;
    cpu.t_state = 3;
    cpu.clock_edge = ClockEdge::Rising;
    cpu.index_state = IndexState::Iy;
    cpu.data_latch = 0x11;
    cpu.ir = 0xED;
    cpu.instruction_set = InstructionSet::DdFd;
    cpu.machine_cycles = 5;
    cpu.resumed_cycle = 2;
    cpu.tmp_addr = 0xCAFE;
    cpu.address = 0xBEEF;
    cpu.data_out = 0x22;
    cpu.data_bus = 0x33;
    cpu.wait_states = 7;
    cpu.read_to_reg_r = 6;
    cpu.alu_op_r = AluOp::None;
    cpu.bus_a = 0x44;
    cpu.bus_b = 0x55;
    cpu.undocumented_flags = UndocumentedFlags::Accumulator;
    cpu.z80n_operand = 0x07FF;
    cpu.last_command = Z80nCommand::ReturnFromNmiHigh;
    return cpu;
}

TEST(CpuState, LayoutOfAProcessorBetweenInstructions) {
    Cpu cpu;
    cpu.registers.pc = 0x1234;
    cpu.registers.interrupt_mode = InterruptMode::Mode1;
    cpu.registers.iff1 = true;
    const Bytes bytes = encode(cpu, true, 0x00011170);
    ASSERT_EQ(bytes.size(), 102u);
    EXPECT_EQ(bytes[0], 0);  // no open cycle
    EXPECT_EQ(bytes[1], 0);  // no finished cycle
    EXPECT_EQ(bytes[kPc], 0x34);
    EXPECT_EQ(bytes[kPc + 1], 0x12);
    EXPECT_EQ(Bytes(bytes.begin() + kInterruptMode, bytes.begin() + kInterruptMode + 4), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(bytes[kIff1], 1);
    EXPECT_EQ(bytes[kLastCommandTag], 0);
    EXPECT_EQ(bytes[kIntActive], 1);
    // 0x00011170 is stored low byte first, and these four bytes end the element: 98 + 4 = 102.
    EXPECT_EQ(Bytes(bytes.begin() + kFrameTs, bytes.end()), (Bytes{0x70, 0x11, 0x01, 0x00}));
}

TEST(CpuState, BusCyclesAddTheirBytes) {
    const std::size_t base = encode(Cpu{}).size();
    Cpu cpu;
    cpu.opened_cycle = BusCycle{BusCycleKind::MemoryWrite, 0x99, 0x4000};
    // A write adds a four-byte kind, the data byte and a two-byte address; its tag is already
    // counted in the base size.
    EXPECT_EQ(encode(cpu).size(), base + 7);
    cpu.opened_cycle = BusCycle{BusCycleKind::MemoryRead, 0, 0x4000};
    // A read carries no data byte, hence one byte less than the write.
    EXPECT_EQ(encode(cpu).size(), base + 6);
    const Bytes opened = encode(cpu);
    // Tag 1, kind index 1 in four bytes, then 0x4000 low byte first.
    EXPECT_EQ(Bytes(opened.begin(), opened.begin() + 7), (Bytes{1, 1, 0, 0, 0, 0x00, 0x40}));

    Cpu finished;
    finished.finished_cycle = std::pair{BusCycle{BusCycleKind::Refresh, 0, 0x3F01}, 0x0A0B0C0Du};
    const Bytes bytes = encode(finished);
    // Tag 0 for the open cycle, tag 1 for the finished one, kind index 5, address 0x3F01, then the
    // 32-bit count: 1 + 1 + 4 + 2 + 4 = 12 bytes.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 12), (Bytes{0, 1, 5, 0, 0, 0, 0x01, 0x3F, 0x0D, 0x0C, 0x0B, 0x0A}));
}

TEST(CpuState, RoundTripsEveryField) {
    const Cpu cpu = busy_cpu();
    const Bytes bytes = encode(cpu, true, 69887);
    auto element = decode(bytes);
    ASSERT_TRUE(element.ok()) << element.error().to_string();
    EXPECT_EQ(element->cpu, cpu);
    EXPECT_TRUE(element->int_active);
    EXPECT_EQ(element->frame_ts, 69887u);
    // Encoding the decoded processor again compares bytes, which does not rest on the equality
    // operator of Cpu.
    EXPECT_EQ(encode(element->cpu, true, 69887), bytes);
}

TEST(CpuState, MalformedElementsAreRefused) {
    const Bytes valid = encode(Cpu{});
    auto put_u32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // One way to damage a valid element: `spoil` edits the bytes in place, and `error` is the full
    // text the reader must give.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        std::string error;
    };
    const std::string variant = "invalid value: integer `";
    // The enum cases use the first index past the valid ones, such as 7 where 0 to 6 are allowed.
    // Where a tag is turned to 1, the payload is inserted after it, so that the reader gets as far
    // as the bad index.
    const Case cases[] = {
        {"open-cycle tag", [](Bytes& b) { b[0] = 2; }, "invalid option tag 2, expected 0..=1"},
        {"bus cycle kind",
         [](Bytes& b) { b.insert(b.begin() + 1, {8, 0, 0, 0, 0, 0}), b[0] = 1; },
         variant + "8`, expected variant index 0 <= i < 8"},
        {"machine cycle", [&](Bytes& b) { put_u32(b, kMachineCycle, 7); },
         variant + "7`, expected variant index 0 <= i < 7"},
        {"interrupt mode", [&](Bytes& b) { put_u32(b, kInterruptMode, 3); },
         variant + "3`, expected variant index 0 <= i < 3"},
        {"ALU operation", [&](Bytes& b) { put_u32(b, kAluOp, 16); },
         variant + "16`, expected variant index 0 <= i < 16"},
        {"iff1", [](Bytes& b) { b[kIff1] = 2; }, "invalid value 2 for a boolean (expected 0 or 1)"},
        {"last command",
         [](Bytes& b) { b[kLastCommandTag] = 1, b.insert(b.begin() + kLastCommandTag + 1, {25, 0, 0, 0}); },
         variant + "25`, expected variant index 0 <= i < 25"},
        {"int_active", [](Bytes& b) { b[kIntActive] = 2; }, "invalid value 2 for a boolean (expected 0 or 1)"},
        {"cut inside frame_ts", [](Bytes& b) { b.resize(b.size() - 4); },
         "unexpected end of input: 4 more bytes needed"},
        {"empty", [](Bytes& b) { b.clear(); }, "unexpected end of input: 1 more bytes needed"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so the damage does not add up.
        Bytes bytes = valid;
        c.spoil(bytes);
        auto element = decode(bytes);
        ASSERT_FALSE(element.ok()) << c.what;
        EXPECT_EQ(element.error().to_string(), c.error) << c.what;
    }
}

// The upper limit from the accepting side: index 24 passes, while 25 is refused in the test above.
TEST(CpuState, TheLastZ80nCommandIsAccepted) {
    Bytes bytes = encode(Cpu{});
    bytes[kLastCommandTag] = 1;
    // The index goes in after its tag and moves int_active and frame_ts back by four bytes.
    bytes.insert(bytes.begin() + kLastCommandTag + 1, {24, 0, 0, 0});
    auto element = decode(bytes);
    ASSERT_TRUE(element.ok()) << element.error().to_string();
    EXPECT_EQ(element->cpu.last_command, Z80nCommand::ReturnFromNmiHigh);
}

}  // namespace
}  // namespace z80
