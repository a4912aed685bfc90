// The zxnDMA register file: what each byte sequence written to its port
// leaves, the commands, and the read-back sequence.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "next/dma.hpp"

namespace next {
namespace {

// The record comes in by value, so the caller's copy stays as it was, and leaving it out starts
// from power-on. Passing an earlier result back in carries on a half-received group, because the
// decoder's position is kept in the record itself.
Dma written(const std::vector<std::uint8_t>& bytes, Dma dma = {}) {
    for (const std::uint8_t b : bytes) dma.write_register_byte(b);
    return dma;
}

struct DecodeRow {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Sets just the fields that the bytes should change. Since the whole records are compared, a
    // field that is not named here is checked to have kept its power-on value.
    std::function<void(Dma&)> expect;  // applied to a power-on record
};

TEST(DmaDecoder, LeavesTheseFields) {
    const DecodeRow rows[] = {
        {"WR0 port A and length", {0x7D, 0x00, 0x60, 0x00, 0x10},
         [](Dma& d) {
             // Parameters arrive low byte first, so 0x00, 0x60 make 0x6000 and 0x00, 0x10 make
             // 0x1000. reg_temp holds the last base byte, not the last parameter, which is why it
             // ends as 0x7D.
             d.port_a_start = 0x6000;
             d.block_len = 0x1000;
             d.reg_temp = 0x7D;
         }},
        {"WR0 B to A, length only", {0x61, 0x34, 0x12},
         [](Dma& d) {
             // In 0x61 bit 2 is clear, which gives the B to A direction, and of bits 3 to 6 just 5
             // and 6 are set, so the two length bytes follow and no address bytes.
             d.dir_a_to_b = false;
             d.block_len = 0x1234;
             d.reg_temp = 0x61;
         }},
        {"lone 0x00 is WR2: port B memory, decrementing", {0x00}, [](Dma& d) { d.port_b_mode = 0; }},
        {"bits 1-0 clear is no WR0: 0x78 is WR2 with a timing byte", {0x78, 0x01},
         [](Dma& d) {
             // 0x78 is 0111 1000: bit 3 selects I/O, bits 5-4 give mode 3 and bit 6 announces the
             // timing byte.
             d.port_b_is_io = true;
             d.port_b_mode = 3;
             d.port_b_timing = 1;
             d.reg_temp = 0x78;
         }},
        {"WR2 fixed I/O, timing 2, prescaler", {0x68, 0x22, 0x37},
         [](Dma& d) {
             // Bits 5-4 of 0x68 give mode 2. The timing byte 0x22 holds timing 2 in its low bits,
             // and its bit 5 announces one more byte, the prescaler 0x37.
             d.port_b_is_io = true;
             d.port_b_mode = 2;
             d.port_b_timing = 2;
             d.prescaler = 0x37;
             d.reg_temp = 0x68;
         }},
        {"WR1 drops port A's prescaler byte; the next is a base byte", {0x54, 0x22, 0x99, 0x86},
         [](Dma& d) {
             // The closing 0x86 shows how many bytes the group took: had 0x99 not been consumed as
             // a parameter, 0x86 would not be decoded as the next base byte in the same way.
             d.port_a_timing = 2;
             d.reg_temp = 0x86;
         }},
        {"WR3 mask and match bytes dropped", {0x98, 0x11, 0x22, 0x86}, [](Dma& d) { d.reg_temp = 0x86; }},
        {"WR3 bit 6 enables", {0xC0},
         [](Dma& d) {
             // Enabling implies a load when none was done. It copies the power-on start addresses,
             // so src and dest show no difference here.
             d.loaded = true;
             d.pending = true;
             d.reg_temp = 0xC0;
         }},
        {"WR4 continuous with port B", {0xAD, 0x34, 0x12},
         [](Dma& d) {
             d.port_b_start = 0x1234;
             d.reg_temp = 0xAD;
         }},
        {"WR4 bit 4: the byte after is a base byte", {0x91, 0x86},
         [](Dma& d) {
             // Bits 6-5 of 0x91 are clear, hence mode 0. Bit 4 announces no parameter, so 0x86 is
             // decoded as a command and reaches reg_temp.
             d.mode = 0;
             d.reg_temp = 0x86;
         }},
        {"WR5 auto-restart", {0xA2},
         [](Dma& d) {
             d.auto_restart = true;
             d.reg_temp = 0xA2;
         }},
        {"0x86 touches only reg_temp", {0x86}, [](Dma& d) { d.reg_temp = 0x86; }},
        {"unassigned WR6 code", {0x8F}, [](Dma& d) { d.reg_temp = 0x8F; }},
        {"ENABLE without LOAD loads first", {0x7D, 0x00, 0x60, 0x00, 0x10, 0xAD, 0x00, 0x90, 0x87},
         [](Dma& d) {
             // The implied load copies both start addresses: port A to src and port B to dest, as
             // the direction is A to B.
             d.port_a_start = d.src = 0x6000;
             d.block_len = 0x1000;
             d.port_b_start = d.dest = 0x9000;
             d.loaded = true;
             d.pending = true;
             d.reg_temp = 0x87;
         }},
        {"LOAD from B to A", {0x79, 0x00, 0x60, 0x00, 0x10, 0xAD, 0x00, 0x90, 0xCF},
         [](Dma& d) {
             // 0x79 differs from 0x7D in bit 2 alone, which turns the direction round, so the load
             // takes src from port B and dest from port A.
             d.dir_a_to_b = false;
             d.port_a_start = d.dest = 0x6000;
             d.block_len = 0x1000;
             d.port_b_start = d.src = 0x9000;
             d.loaded = true;
             d.reg_temp = 0xCF;
         }},
        {"RESET keeps addresses and length", {0x7D, 0x00, 0x60, 0x00, 0x10, 0xA2, 0xCF, 0x8B, 0xC3},
         [](Dma& d) {
             // The 0x8B before the reset clears end_of_block, and 0xC3 puts it back to its
             // power-on value. The reset also undoes loaded, while auto_restart survives.
             d.port_a_start = d.src = 0x6000;
             d.block_len = 0x1000;
             d.auto_restart = true;
             d.stop = true;
             d.reg_temp = 0xC3;
         }},
        {"DISABLE drops the request", {0x87, 0x83},
         [](Dma& d) {
             // 0x87 sets both loaded and pending. 0x83 takes back pending alone, so the loaded
             // addresses remain in force.
             d.loaded = true;
             d.stop = true;
             d.reg_temp = 0x83;
         }},
        {"REINITIALIZE STATUS BYTE", {0x8B},
         [](Dma& d) {
             d.end_of_block = false;
             d.reg_temp = 0x8B;
         }},
        {"READ MASK FOLLOWS", {0xBB, 0x86},
         [](Dma& d) {
             // Here 0x86 is a parameter, so reg_temp stays 0xBB. The mask keeps seven bits: 0x86
             // becomes 0x06.
             d.read_mask = 0x06;
             d.reg_temp = 0xBB;
         }},
        {"READ STATUS BYTE", {0xBF},
         [](Dma& d) {
             d.read_mask = 0x01;
             d.reg_temp = 0xBF;
         }},
    };
    for (const DecodeRow& row : rows) {
        Dma expected;
        row.expect(expected);
        const Dma got = written(row.bytes);
        EXPECT_EQ(got, expected) << row.name;
        // Idle means the group took all its parameters and the next byte will be read as a base
        // byte.
        EXPECT_EQ(got.seq, DmaSeq::Idle) << row.name;
    }
}

TEST(DmaDecoder, GroupsSpreadOverSeveralWrites) {
    // After 0x7D and the low address byte the decoder waits for the high one. Each later call
    // resumes from the seq stored in the record.
    Dma d = written({0x7D, 0x00});
    EXPECT_EQ(d.seq, DmaSeq::R0PortAHi);
    d = written({0x60, 0x00}, d);
    EXPECT_EQ(d.seq, DmaSeq::R0LenHi);
    d = written({0x10}, d);
    EXPECT_EQ(d.block_len, 0x1000);
    EXPECT_EQ(d.seq, DmaSeq::Idle);
}

TEST(DmaDecoder, ContinueKeepsTheAddresses) {
    Dma d;
    d.port_a_start = 0x6000;
    d.src = 0x1111;
    d.dest = 0x2222;
    d.counter = 7;
    // A bare 0x87 would load first and set src to 0x6000. After 0xD3 it does not, so the old
    // addresses stay and just the counter returns to 0.
    d = written({0xD3, 0x87}, d);
    EXPECT_EQ(d.src, 0x1111);
    EXPECT_EQ(d.dest, 0x2222);
    EXPECT_EQ(d.counter, 0);
    EXPECT_TRUE(d.pending);
}

TEST(DmaStatus, ByCommand) {
    EXPECT_EQ(written({0xC3}).status(), 0x1A);
    // 0x8B turns status bit 5 on (0x1A to 0x3A), and a following reset turns it off again.
    EXPECT_EQ(written({0x8B}).status(), 0x3A);
    EXPECT_EQ(written({0x8B, 0xC3}).status(), 0x1A);
}

// Reads the port `count` times, moving on after each read as a completed read does.
std::vector<std::uint8_t> reads(Dma& d, int count, const DmaStream& stream = {}) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < count; ++i) {
        // The value has to be taken before advance_read, which moves the sequence on to the next
        // selected byte.
        out.push_back(d.read_value(stream));
        d.advance_read(true, stream);
    }
    return out;
}

TEST(DmaReadBack, SequenceByMask) {
    Dma d;
    d.counter = 0x1234;
    d.src = 0x5678;
    d.dest = 0x9ABC;
    // 0x7F selects all seven bytes: status, then counter, src and dest, each low byte first. 0xA7
    // starts the sequence, and the eighth read wraps to the status.
    d = written({0xBB, 0x7F, 0xA7}, d);
    EXPECT_EQ(reads(d, 8), (std::vector<std::uint8_t>{0x1A, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0x1A}));

    // With an empty mask there is no byte to move to, so the index stays at 0 and the status
    // repeats.
    d = written({0xBB, 0x00}, d);
    EXPECT_EQ(reads(d, 2), (std::vector<std::uint8_t>{0x1A, 0x1A}));
    EXPECT_EQ(d.read_idx, 0);

    d = written({0xBB, 0x06}, d);
    EXPECT_EQ(reads(d, 4), (std::vector<std::uint8_t>{0x34, 0x12, 0x34, 0x12}));

    d = written({0xBF}, d);
    EXPECT_EQ(reads(d, 2), (std::vector<std::uint8_t>{0x1A, 0x1A}));
}

TEST(DmaReadBack, RunningStreamShowsLiveValuesAndKeepsThem) {
    // 0x7E leaves out the status, so six reads cover counter, src and dest exactly once.
    Dma d = written({0xBB, 0x7E, 0xA7});
    DmaStream stream;
    stream.active = true;
    stream.block_bytes = 10;
    stream.remaining = 7;
    stream.src = 0xAAAA;
    stream.dest = 0xBB55;
    // The counter shown is the bytes already moved, 10 - 7 = 3. The reads also leave the live
    // values in the record, as the checks below confirm.
    EXPECT_EQ(reads(d, 6, stream), (std::vector<std::uint8_t>{3, 0, 0xAA, 0xAA, 0x55, 0xBB}));
    EXPECT_EQ(d.counter, 3);
    EXPECT_EQ(d.src, 0xAAAA);
    EXPECT_EQ(d.dest, 0xBB55);

    d.advance_read(false, {});
    EXPECT_FALSE(d.zxn_mode) << "a read through 0x0B selects the Z80 DMA length";
}

TEST(DmaAddress, StepsByMode) {
    // Addresses wrap at 16 bits in both directions. Mode 0 steps down, mode 1 steps up, and modes
    // 2 and 3 both hold the address.
    EXPECT_EQ(step_dma_address(0x0000, 0), 0xFFFF);
    EXPECT_EQ(step_dma_address(0xFFFF, 1), 0x0000);
    EXPECT_EQ(step_dma_address(0x1234, 2), 0x1234);
    EXPECT_EQ(step_dma_address(0x1234, 3), 0x1234);
}

}  // namespace
}  // namespace next
