// The UART channels: byte timing, the FIFOs, flow control, the reset and
// select writes, the faults, and the endpoint calls a step makes.

#include "next/uart.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <tuple>
#include <vector>

namespace next {
namespace {

// Records what the UART tells it and feeds bytes from a queue.
struct RecordingEndpoint final : SerialEndpoint {
    std::deque<std::uint8_t> to_guest;
    std::vector<std::uint8_t> from_guest;
    std::vector<bool> rts;
    std::uint64_t advanced = 0;
    // Counted so that a test can check how often the UART asks, and not only what it does with the
    // answer.
    unsigned cts_questions = 0;
    bool clear = true;
    std::uint64_t quiet = kQuietForever;

    void write_byte(std::uint8_t b) override { from_guest.push_back(b); }
    // An empty optional tells the UART that nothing is waiting, which differs from receiving a
    // zero byte.
    std::optional<std::uint8_t> read_byte() override {
        if (to_guest.empty()) return std::nullopt;
        const std::uint8_t b = to_guest.front();
        to_guest.pop_front();
        return b;
    }
    void set_rts(bool ready) override { rts.push_back(ready); }
    bool cts() override {
        ++cts_questions;
        return clear;
    }
    void advance(std::uint32_t cycles) override { advanced += cycles; }
    std::uint64_t quiet_cycles() const override { return quiet; }
};

struct Channel0 {
    UartPair pair;
    // Borrowed: the pair owns the endpoint. The pointer is taken before the move in the
    // constructor, because afterwards e is empty.
    RecordingEndpoint* endpoint = nullptr;

    Channel0() {
        auto e = std::make_unique<RecordingEndpoint>();
        endpoint = e.get();
        pair.attach(std::move(e));
    }
    Uart& uart() { return pair.channels[0]; }
    // Steps of `per_step` cycles until `total` cycles have passed.
    void run(std::uint64_t total, std::uint32_t per_step = 10) {
        for (std::uint64_t done = 0; done < total; done += per_step) pair.tick(per_step, 0);
    }
    // Cycles until the endpoint has `count` bytes from the guest.
    std::uint64_t cycles_until_sent(std::size_t count) {
        // Steps one cycle at a time, so the result is the exact cycle in which the last byte left.
        // The limit makes a byte that never leaves fail the comparison and not hang the test.
        std::uint64_t cycles = 0;
        while (endpoint->from_guest.size() < count && cycles < 10'000'000) {
            pair.tick(1, 0);
            ++cycles;
        }
        return cycles;
    }
};

TEST(Uart, ByteTimeFollowsPrescalerAndFrame) {
    struct Case {
        std::uint16_t lsb;
        std::uint8_t msb;
        std::uint8_t framing;
        std::uint32_t cycles;
    };
    // The frame time is the prescaler, msb * 16384 + lsb, times the bits in a frame. 8N1 has one
    // start, eight data and one stop bit: 243 * 10 = 2430. Framing 0x1D adds a parity bit and a
    // second stop bit for 12, and 0x00 leaves 1 + 5 + 1 = 7.
    const Case cases[] = {
        {0xF3, 0, 0x18, 2430},             // 8N1 at the power-on prescaler
        {0, 0, 0x18, 10},                  // a prescaler of 0 counts as 1
        {0xF3, 0, 0x00, 243 * 7},          // 5 data bits
        {0xF3, 0, 0x1D, 243 * 12},         // 8 bits, parity, two stop bits
        {0x3FFF, 7, 0x18, (7u * 16384 + 0x3FFF) * 10},
    };
    for (const Case& c : cases) {
        Uart u;
        u.prescalar_lsb = c.lsb;
        u.prescalar_msb = c.msb;
        u.framing = c.framing;
        EXPECT_EQ(u.frame_cycles(), c.cycles) << c.lsb << "/" << int(c.framing);
    }

    Channel0 ch;
    ch.uart().write_data(0x41);
    EXPECT_EQ(ch.cycles_until_sent(1), 2430u);
    // A prescaler of 0 makes an 8N1 byte last 10 cycles, so the two bytes below take 20. Later
    // tests use the same setting to get one byte per step of run().
    ch.uart().prescalar_lsb = 0;
    ch.uart().write_data(0x42);
    ch.uart().write_data(0x43);
    EXPECT_EQ(ch.cycles_until_sent(3), 20u);
    EXPECT_EQ(ch.endpoint->from_guest, (std::vector<std::uint8_t>{0x41, 0x42, 0x43}));
    EXPECT_EQ(ch.endpoint->advanced, 2450u) << "advance hears every cycle";
}

TEST(Uart, TransmitFifoHoldsSixtyFourBytes) {
    Uart u;
    for (int i = 0; i < 64; ++i) u.write_data(static_cast<std::uint8_t>(i));
    // Bit 1 is "transmit FIFO full" and bit 4 is "transmitter idle". This Uart is never ticked, so
    // no byte leaves while it fills.
    EXPECT_EQ(u.status() & 0x12, 0x02) << "full, not idle";
    u.write_data(0xFF);
    EXPECT_EQ(u.tx_stored, 64u);
    EXPECT_EQ(u.tx_fifo[0], 0) << "the 65th byte did not overwrite the oldest";

    Channel0 ch;
    for (int i = 0; i < 65; ++i) ch.uart().write_data(static_cast<std::uint8_t>(i));
    // Exactly 64 byte times. The 65th byte, 64, was refused when it was written, so 63 is the last
    // to arrive.
    ch.run(64 * 2430);
    ASSERT_EQ(ch.endpoint->from_guest.size(), 64u);
    EXPECT_EQ(ch.endpoint->from_guest.back(), 63);
    EXPECT_EQ(ch.uart().status() & 0x10, 0x10) << "idle again";
}

TEST(Uart, ReceivesAtTheByteTimeAndReadsDrainTheFifo) {
    Channel0 ch;
    // Reading takes two calls: read_data() returns the head without removing it and take_data()
    // removes it. On an empty FIFO neither may move the head.
    EXPECT_EQ(ch.uart().read_data(), 0) << "empty FIFO reads 0";
    ch.uart().take_data();
    EXPECT_EQ(ch.uart().rx_head, 0u) << "and the read changes nothing";

    ch.endpoint->to_guest = {1, 2, 3};
    // One step short of the 2430 cycles a byte takes, so the byte must not show yet. The next step
    // completes it.
    ch.run(2420);
    EXPECT_EQ(ch.uart().status() & 1, 0);
    ch.run(10);
    EXPECT_EQ(ch.uart().status() & 1, 1);
    ch.run(2 * 2430);
    EXPECT_EQ(ch.uart().rx_stored, 3u);
    for (std::uint8_t expected : {1, 2, 3}) {
        EXPECT_EQ(ch.uart().read_data(), expected);
        ch.uart().take_data();
    }
    EXPECT_EQ(ch.uart().status() & 1, 0);
}

TEST(Uart, RtsFallsAt510HeldEntriesWithFlowControl) {
    for (const bool flow : {true, false}) {
        Channel0 ch;
        ch.uart().prescalar_lsb = 0;
        // Bit 5, 0x20, turns flow control on. The rest, 0x18, is 8N1 in both runs.
        ch.uart().framing = flow ? 0x38 : 0x18;
        ch.run(10);
        EXPECT_EQ(ch.endpoint->rts, std::vector<bool>{true}) << "told once after the attach";
        // One byte arrives per step, so this ends one entry below the limit and the endpoint must
        // not have been told anything new.
        ch.endpoint->to_guest.assign(509, 0x55);
        ch.run(509 * 10, 10);
        EXPECT_EQ(ch.uart().rx_stored, 509u);
        EXPECT_EQ(ch.endpoint->rts.size(), 1u);
        ch.endpoint->to_guest.push_back(0x66);
        ch.run(20);
        EXPECT_EQ(ch.uart().rx_stored, 510u);
        if (!flow) {
            EXPECT_EQ(ch.endpoint->rts, std::vector<bool>{true}) << "without flow control RTS stays true";
            continue;
        }
        EXPECT_EQ(ch.endpoint->rts, (std::vector<bool>{true, false}));
        // Removing one entry leaves 509, below the limit, so RTS rises again.
        ch.uart().take_data();
        EXPECT_EQ(ch.endpoint->rts.size(), 2u) << "heard at the next step, not at the read";
        ch.run(10);
        EXPECT_EQ(ch.endpoint->rts, (std::vector<bool>{true, false, true}));
    }
}

TEST(Uart, CtsHoldsTransmissionOnlyWithFlowControl) {
    Channel0 ch;
    ch.endpoint->clear = false;
    ch.uart().write_data(0x41);
    // More than one byte time, so the byte leaves even though the endpoint says it is not clear.
    ch.run(3000);
    EXPECT_EQ(ch.endpoint->from_guest.size(), 1u) << "no flow control: CTS is not checked";
    ch.uart().framing = 0x38;
    ch.uart().write_data(0x42);
    ch.run(5000);
    EXPECT_EQ(ch.endpoint->from_guest.size(), 1u);
    // 3000 / 10 + 5000 / 10 = 800. The question is asked in each step, also while flow control is
    // off and the answer is not used.
    EXPECT_EQ(ch.endpoint->cts_questions, 800u) << "asked once per step";
    ch.endpoint->clear = true;
    // The held byte needs a full byte time from here. The cycles spent waiting for CTS do not
    // count towards it.
    ch.run(2430);
    EXPECT_EQ(ch.endpoint->from_guest.size(), 2u);
}

TEST(Uart, OverflowWhenStagedAndFullThenStatusReadClearsIt) {
    Channel0 ch;
    ch.uart().prescalar_lsb = 0;
    // 512 bytes fill the FIFO, the 513th waits in the staging place, and the 514th finds both
    // taken and sets the overflow bit.
    ch.endpoint->to_guest.assign(514, 0x11);
    ch.run(514 * 10);
    EXPECT_EQ(ch.uart().rx_stored, 512u);
    ASSERT_TRUE(ch.uart().rx_staged);
    const std::uint8_t status = ch.uart().status();
    // Bit 3 is "nearly full" at three quarters of 512, bit 2 the overflow, bit 0 data available.
    EXPECT_EQ(status & 0x0D, 0x0D) << "overflow, 384 or more, data available";
    // Calling status() clears nothing by itself. The error bits go only with this separate call,
    // which makes up the second half of a status read.
    ch.uart().acknowledge_status();
    EXPECT_EQ(ch.uart().status() & 0x04, 0);
    ch.uart().take_data();
    EXPECT_EQ(ch.uart().rx_stored, 512u) << "the staged byte took the freed entry";
    EXPECT_FALSE(ch.uart().rx_staged);
}

TEST(Uart, ResetWriteEmptiesBothFifosAndHoldsTransmission) {
    Channel0 ch;
    ch.uart().write_data(1);
    ch.uart().write_data(2);
    ch.uart().prescalar_lsb = 0;
    ch.endpoint->to_guest = {7, 8};
    ch.run(20);
    // Bit 7 asks for the reset and 0x18 sets 8N1. The value stays in the framing register, and
    // since it is not below 0x40 it also holds transmission.
    ch.uart().write_framing(0x98);
    EXPECT_EQ(ch.uart().rx_stored, 0u);
    EXPECT_EQ(ch.uart().tx_stored, 0u);
    ch.uart().write_data(3);
    // Time for ten bytes, so the byte is still there only because it is held.
    ch.run(100);
    EXPECT_EQ(ch.uart().tx_stored, 1u) << "held while framing >= 0x40";
    EXPECT_EQ(ch.uart().status() & 0x10, 0);
    // Ends the hold. The byte written during it was kept and goes out one byte time later.
    ch.uart().write_framing(0x18);
    ch.run(10);
    EXPECT_EQ(ch.endpoint->from_guest.back(), 3);
}

TEST(Uart, FaultsMarkDropStallAndDelayReceivedBytes) {
    {
        Channel0 ch;
        ch.uart().prescalar_lsb = 0;
        ch.uart().inject_fault(SerialFault::Framing, 0);
        ch.endpoint->to_guest = {1};
        ch.run(10);
        // Bit 6 is the framing error, bit 5 says that the byte at the head was received with an
        // error, bit 0 is data available.
        EXPECT_EQ(ch.uart().status() & 0x61, 0x61) << "framing error, marked head, data";
        ch.uart().acknowledge_status();
        ch.endpoint->to_guest = {2};
        ch.run(10);
        // Acknowledging clears the error in bit 6. Bit 5 belongs to the stored byte and lasts
        // until that byte is taken.
        EXPECT_EQ(ch.uart().status() & 0x60, 0x20) << "the marked byte is still at the head";
        ch.uart().take_data();
        EXPECT_EQ(ch.uart().status() & 0x20, 0) << "received after the read: unmarked";
    }
    {
        Channel0 ch;
        ch.uart().prescalar_lsb = 0;
        // The first three bytes are fetched from the endpoint and lost, so only the 4 is stored. A
        // dropped byte is not an overflow.
        ch.uart().inject_fault(SerialFault::Drop, 3);
        ch.endpoint->to_guest = {1, 2, 3, 4};
        ch.run(40);
        EXPECT_EQ(ch.uart().rx_stored, 1u);
        EXPECT_EQ(ch.uart().read_data(), 4);
        EXPECT_EQ(ch.uart().status() & 0x04, 0);
    }
    {
        Channel0 ch;
        ch.uart().prescalar_lsb = 0;
        ch.uart().inject_fault(SerialFault::Stall, 1);
        ch.endpoint->to_guest = {1, 2};
        // At 10 cycles a byte both bytes arrive within the stall. The first stays staged and the
        // second has nowhere to go.
        ch.run(100);
        EXPECT_EQ(ch.uart().rx_stored, 0u) << "held back while the stall runs";
        EXPECT_TRUE(ch.uart().rx_staged);
        EXPECT_TRUE(ch.uart().status_rx_err_overflow) << "the second byte found the first still staged";
        // A stall of 1 lasts 28000 cycles, so it ends within this run. The staged byte then enters
        // the FIFO, and the second one is gone.
        ch.run(28000);
        EXPECT_EQ(ch.uart().rx_stored, 1u);
        EXPECT_EQ(ch.uart().read_data(), 1);
    }
    {
        Channel0 ch;
        ch.uart().prescalar_lsb = 0;
        ch.uart().inject_fault(SerialFault::Delay, 1);
        ch.endpoint->to_guest = {1};
        // One step short of the 28000 cycles of a delay of 1. Unlike a stall, a delay leaves the
        // bytes with the endpoint, so none are lost.
        ch.run(27990);
        EXPECT_EQ(ch.endpoint->to_guest.size(), 1u) << "not polled during the delay";
        // The first step ends the delay. The other two leave time to fetch the byte and shift it
        // in.
        ch.run(30);
        EXPECT_EQ(ch.uart().rx_stored, 1u);
    }
    {
        Uart u;
        u.inject_fault(SerialFault::BreakOn, 0);
        EXPECT_EQ(u.status() & 0x80, 0x80);
        u.inject_fault(SerialFault::Drop, 5);
        // Clear ends the break, and the channel counts as idle again although a drop of five bytes
        // had just been set up.
        u.inject_fault(SerialFault::Clear, 0);
        EXPECT_EQ(u.status() & 0x80, 0);
        EXPECT_TRUE(u.idle());
    }
}

TEST(Uart, IdleChannelsWithoutEndpointNeedNoTick) {
    UartPair pair;
    EXPECT_FALSE(pair.busy(0));
    EXPECT_TRUE(pair.busy(0xA0)) << "joystick-UART mode";
    pair.channels[1].write_data(9);
    EXPECT_TRUE(pair.busy(0));
    // Bytes are clocked out at the normal rate even with nothing attached, so a written byte keeps
    // the pair busy for its 2430 cycles only.
    pair.tick(2430, 0);
    EXPECT_FALSE(pair.busy(0)) << "channel 1's byte was clocked out and lost";
    pair.attach(std::make_unique<RecordingEndpoint>());
    // An attached endpoint needs its steps even with both channels idle, since advance() and the
    // RTS call reach it only through them.
    EXPECT_TRUE(pair.busy(0));
}

// Everything a step changes in the channels and the endpoint's byte queues.
auto pair_state(const Channel0& ch) {
    const auto channel = [](const Uart& u) {
        return std::make_tuple(u.rx_stored, u.tx_stored, u.rx_staged, u.rx_shifting, u.rx_shift_accum,
                               u.tx_shift_accum, u.stall_cycles, u.delay_cycles);
    };
    return std::make_tuple(channel(ch.pair.channels[0]), channel(ch.pair.channels[1]),
                           ch.endpoint->from_guest.size(), ch.endpoint->to_guest.size());
}

// What a step changes beyond counting cycles.
auto pair_events(const Channel0& ch) {
    const auto channel = [](const Uart& u) {
        return std::make_tuple(u.rx_stored, u.tx_stored, u.rx_staged, u.stall_cycles == 0, u.delay_cycles == 0);
    };
    return std::make_tuple(channel(ch.pair.channels[0]), channel(ch.pair.channels[1]), ch.endpoint->from_guest.size());
}

// One step shorter than the quiet cycles leaves the pair as small steps of the
// same total do; a step of exactly that many makes the change it waited for.
TEST(Uart, QuietCyclesLastUntilTheNextByteOrFaultEnd) {
    struct Case {
        const char* what;
        void (*setup)(Channel0&);
        std::uint64_t quiet;
    };
    // Each quiet time is the full duration less the cycles the setup has already run. A byte of
    // 2430 cycles that has been sent for 30 leaves 2400. The stall starts when it is injected,
    // before its byte arrives, so 28000 - 2430 = 25570 cycles of it remain once the byte is
    // staged.
    const Case cases[] = {
        {"a byte to send",
         [](Channel0& ch) {
             ch.uart().write_data(1);
             ch.run(30);
         },
         2430 - 30},
        {"a byte arriving, another waiting",
         [](Channel0& ch) {
             ch.endpoint->to_guest = {1, 2};
             ch.run(100);
         },
         2330},
        {"a byte staged during a stall",
         [](Channel0& ch) {
             ch.uart().inject_fault(SerialFault::Stall, 1);
             ch.endpoint->to_guest = {1};
             ch.run(2430);
         },
         28000 - 2430},
        {"a byte held back by a delay",
         [](Channel0& ch) {
             ch.uart().inject_fault(SerialFault::Delay, 1);
             ch.endpoint->to_guest = {1};
             ch.run(100);
         },
         28000 - 100},
        {"channel 1 sending",
         [](Channel0& ch) {
             ch.pair.channels[1].write_data(1);
             ch.run(10);
         },
         2420},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The setup runs on two separate channels, one for small steps and one for a single long
        // step, so that they start out equal.
        Channel0 stepped;
        Channel0 skipped;
        c.setup(stepped);
        c.setup(skipped);
        ASSERT_EQ(skipped.pair.quiet_cycles(), c.quiet);
        const auto before = pair_events(skipped);
        // One cycle short of the announced time: nothing may happen yet. The loop below gives the
        // other channel the same total in steps of one cycle.
        skipped.pair.tick(static_cast<std::uint32_t>(c.quiet - 1), 0);
        for (std::uint64_t i = 1; i < c.quiet; ++i) stepped.pair.tick(1, 0);
        EXPECT_EQ(pair_state(skipped), pair_state(stepped));
        EXPECT_EQ(pair_events(skipped), before);
        // The last quiet cycle must bring a change. If it did not, the announced time would be too
        // short and time would be skipped in needlessly small pieces.
        skipped.pair.tick(1, 0);
        EXPECT_NE(pair_events(skipped), before);
    }

    Channel0 ch;
    EXPECT_EQ(ch.pair.quiet_cycles(), SerialEndpoint::kQuietForever) << "nothing in flight";
    // Bit 6 holds transmission, as values from 0x40 up do, so the byte written next will not leave
    // however long the pair runs and sets no limit.
    ch.uart().write_framing(0x58);
    ch.uart().write_data(1);
    EXPECT_EQ(ch.pair.quiet_cycles(), SerialEndpoint::kQuietForever) << "transmission held";
    ch.endpoint->quiet = 500;
    EXPECT_EQ(ch.pair.quiet_cycles(), 500u) << "the endpoint's own time";
}

TEST(Uart, ReplacedEndpointHearsRtsAtItsFirstStep) {
    Channel0 ch;
    // The first endpoint hears RTS here. The value does not change afterwards, so the second one
    // is told only because it is new.
    ch.run(10);
    auto next_endpoint = std::make_unique<RecordingEndpoint>();
    RecordingEndpoint* second = next_endpoint.get();
    // The pair takes the new endpoint, but ch.endpoint is not updated, so the checks go through
    // second. Attaching makes no RTS call by itself.
    ch.pair.attach(std::move(next_endpoint));
    EXPECT_TRUE(second->rts.empty());
    ch.run(10);
    EXPECT_EQ(second->rts, std::vector<bool>{true});
}

}  // namespace
}  // namespace next
