// The hardware IM2 daisy chain: request, acknowledge, service and release
// by RETI, priorities, and the skipping of quiet clocks.

#include <gtest/gtest.h>

#include "next/im2.hpp"

namespace {

using next::Im2Controller;
using next::Im2Signals;
using next::Im2State;

constexpr Im2Signals kMemory{true, true, true, false};  // mode 2, M1 high, memory
// M1 and I/O request low together are the Z80's interrupt acknowledge cycle, the one in which a
// requesting source can move to Ack.
constexpr Im2Signals kAcknowledge{true, false, false, false};

std::uint16_t bit(unsigned s) { return static_cast<std::uint16_t>(1u << s); }

Im2State state(const Im2Controller& c, unsigned s) { return c.device.peripherals[s].state; }

// Raises `mask` and clocks until the sources requesting reach Req.
void request(Im2Controller& c, std::uint16_t mask) {
    // The controller is told of the new requests before it is clocked, since it skips clocks in
    // which it knows of nothing to do. The first clock latches the request and the second takes
    // the source to Req.
    c.note_requests(mask);
    c.run_clocks(mask, kMemory, 2);
}

TEST(Im2Chain, RequestAcknowledgeServiceAndReti) {
    Im2Controller c;
    request(c, bit(3));
    EXPECT_EQ(state(c, 3), Im2State::Req);
    EXPECT_EQ(c.device.first_busy(), 3);
    // The request line is already low again here: the latched request is enough to carry the
    // source on.
    c.run_clocks(0, kAcknowledge, 1);
    EXPECT_EQ(state(c, 3), Im2State::Ack);
    // The end of the acknowledge cycle moves the source from Ack to Isr.
    c.run_clocks(0, kMemory, 1);
    EXPECT_EQ(state(c, 3), Im2State::Isr);
    c.run_clocks(0, kMemory, 100);
    EXPECT_EQ(state(c, 3), Im2State::Isr);
    // RETI is handed over as a flag. The clocks that act on it also clear it, so one RETI is not
    // used twice.
    c.reti_seen = true;
    c.run_clocks(0, kMemory, 1);
    EXPECT_EQ(state(c, 3), Im2State::S0);
    EXPECT_FALSE(c.reti_seen);
    // The state is back at S0 one clock before the source leaves active_mask, so idle needs this
    // extra clock.
    c.run_clocks(0, kMemory, 1);
    EXPECT_TRUE(c.device.idle());
    EXPECT_EQ(c.device.active_mask, 0);
}

TEST(Im2Chain, ASourceInServiceHoldsLowerPrioritiesUntilReti) {
    Im2Controller c;
    request(c, bit(3));
    c.run_clocks(0, kAcknowledge, 1);
    c.run_clocks(0, kMemory, 1);
    ASSERT_EQ(state(c, 3), Im2State::Isr);
    // A source in service does not stop a lower one from reaching Req; it only keeps the
    // acknowledge from it.
    request(c, bit(11));
    EXPECT_EQ(state(c, 11), Im2State::Req);
    c.run_clocks(0, kAcknowledge, 1);
    EXPECT_EQ(state(c, 11), Im2State::Req) << "IEO of the source in service is low";
    c.reti_seen = true;
    c.run_clocks(0, kMemory, 1);
    EXPECT_EQ(state(c, 3), Im2State::S0);
    // With source 3 released the chain is open again, and the waiting request is taken without
    // being raised anew.
    c.run_clocks(0, kAcknowledge, 1);
    EXPECT_EQ(state(c, 11), Im2State::Ack);
}

TEST(Im2Chain, AHigherSourceRequestingPassesTheChainOnlyWithReti) {
    Im2Controller c;
    request(c, bit(0) | bit(11));
    ASSERT_EQ(state(c, 0), Im2State::Req);
    ASSERT_EQ(state(c, 11), Im2State::Req);
    Im2Signals ack = kAcknowledge;
    c.reti_seen = true;  // IEO of a requesting source is IEI and RETI seen
    c.run_clocks(0, ack, 1);
    // The flag keeps the chain open past source 0, so one acknowledge clock takes both sources.
    // The second controller below, without the flag, takes just the higher one.
    EXPECT_EQ(state(c, 0), Im2State::Ack);
    EXPECT_EQ(state(c, 11), Im2State::Ack);
    Im2Controller plain;
    request(plain, bit(0) | bit(11));
    plain.run_clocks(0, kAcknowledge, 1);
    EXPECT_EQ(state(plain, 0), Im2State::Ack);
    EXPECT_EQ(state(plain, 11), Im2State::Req);
}

TEST(Im2Chain, QuietClocksAreSkippedAndCounted) {
    Im2Controller c;
    c.run_clocks(0, kMemory, 50);
    // With no request noted and no source active, a clock can change nothing, so all 50 are
    // counted without being run.
    EXPECT_EQ(c.clocks_skipped, 50u);
    EXPECT_EQ(c.clocks_run, 0u);
    c.note_requests(bit(3));
    c.run_clocks(bit(3), kMemory, 4);
    EXPECT_GE(c.clocks_run, 2u);
    EXPECT_EQ(c.clocks_run_new_request, 1u);
    for (unsigned s : {1u, 2u, 7u, 8u, 9u, 10u, 12u, 13u}) EXPECT_EQ(state(c, s), Im2State::S0) << s;
}

TEST(Im2Chain, StatusClearAndUnqualifiedRequests) {
    // The device is driven directly so that the test chooses which sources are visited.
    next::Im2Device d;
    std::array<next::Im2Inputs, next::kIm2Sources> in{};
    in[5].unqualified = true;
    d.clock(in, bit(5), kMemory);
    EXPECT_TRUE(d.peripherals[5].int_status);
    EXPECT_TRUE(d.peripherals[5].im2_int_req);
    in[5] = {};
    in[5].enable = false;
    in[5].clear = true;
    d.peripherals[5].im2_int_req = false;
    // A source is visited when it is in active_mask or in the mask passed to clock. Emptying the
    // first leaves the second to decide, and the clear input waits until bit 5 is passed.
    d.active_mask = 0;
    d.clock(in, 0, kMemory);
    EXPECT_TRUE(d.peripherals[5].int_status) << "a source outside both masks is not visited";
    d.clock(in, bit(5), kMemory);
    EXPECT_FALSE(d.peripherals[5].int_status);
}

}  // namespace
