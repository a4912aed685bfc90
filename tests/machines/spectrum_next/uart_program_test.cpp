// The Next's ESP UART driven by guest code through its ports: an echo
// through the loopback at the guest's baud rate, the select port, and a
// replaced endpoint hearing RTS.

#include <gtest/gtest.h>

#include <string>

#include "machines/spectrum_next/next_fixture.hpp"
#include "next/loopback_endpoint.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

struct RtsRecorder final : next::SerialEndpoint {
    std::vector<bool> rts;
    void write_byte(std::uint8_t) override {}
    std::optional<std::uint8_t> read_byte() override { return std::nullopt; }
    void set_rts(bool ready) override { rts.push_back(ready); }
};

TEST(NextUartProgram, GuestEchoesThroughTheLoopbackAtItsBaudRate) {
    auto m = blank_next();
    const auto source =
        test_support::read_file(test_support::source_dir() / "tests/machines/spectrum_next/uart_echo.s");
    start_program(*m, test_support::assemble_z80n(std::string(source.begin(), source.end())));
    m->attach_uart(std::make_unique<next::LoopbackEndpoint>());
    const std::uint64_t start = m->total_tstates;
    while (m->read_mapped_byte(0x8FFF) != 1 && m->total_tstates - start < 100000) m->step_instruction();
    ASSERT_EQ(m->read_mapped_byte(0x8FFF), 1);
    std::string echoed;
    for (std::uint16_t a = 0x9000; a < 0x9004; ++a) echoed.push_back(static_cast<char>(m->read_mapped_byte(a)));
    EXPECT_EQ(echoed, "AT\r\n");
    // Four bytes leave one after another and the last arrives a byte time
    // later: five byte times of 303.75 T-states, plus a little code.
    const std::uint64_t elapsed = m->total_tstates - start;
    EXPECT_GE(elapsed, 5 * 2430 / 8u);
    EXPECT_LT(elapsed, 6 * 2430 / 8u);

    auto recorder = std::make_unique<RtsRecorder>();
    RtsRecorder* second = recorder.get();
    m->attach_uart(std::move(recorder));
    m->step_instruction();
    EXPECT_EQ(second->rts, std::vector<bool>{true}) << "the replaced endpoint hears RTS at its first step";
}

TEST(NextUartProgram, SelectPortPicksTheChannelAndItsHighPrescalerBits) {
    auto m = blank_next();
    m->write_port(0x153B, 0x50);
    EXPECT_EQ(m->uarts.select, 1);
    EXPECT_EQ(m->read_port(0x153B), 0x40);
    m->write_port(0x153B, 0x11);
    EXPECT_EQ(m->uarts.select, 0);
    EXPECT_EQ(m->uarts.channels[0].prescalar_msb, 1);
    EXPECT_EQ(m->read_port(0x153B), 0x01);
    m->write_port(0x163B, 0x98);
    EXPECT_EQ(m->read_port(0x133B) & 0x10, 0) << "held: not idle";
    m->write_port(0x163B, 0x18);
    EXPECT_EQ(m->read_port(0x133B) & 0x10, 0x10);
}

}  // namespace
}  // namespace spectrum_next_test
