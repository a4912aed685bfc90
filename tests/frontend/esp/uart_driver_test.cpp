// The endpoints stepped as the Next's UART steps them.

#include "uart_driver.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/esp/endpoint_kind.hpp"
#include "frontend/esp/esp_at.hpp"
#include "frontend/esp/fake_links.hpp"
#include "next/loopback_endpoint.hpp"

namespace frontend::esp {
namespace {

using esp_test::UartDriver;

// Records the UART's calls; offers `pending` bytes and answers `clear` to cts.
class RecordingEndpoint final : public next::SerialEndpoint {
public:
    void write_byte(std::uint8_t byte) override { written.push_back(static_cast<char>(byte)); }
    // Takes one off `pending` for each byte it hands out and gives nothing at 0, so `pending` =
    // 600 lets the UART draw at most 600 bytes.
    std::optional<std::uint8_t> read_byte() override {
        if (pending == 0) return std::nullopt;
        --pending;
        return 'x';
    }
    // Every call is kept, not just the last level, so a test can tell a line set once from one set
    // again to the same value.
    void set_rts(bool ready) override { rts.push_back(ready); }
    bool cts() override { return clear; }
    void advance(std::uint32_t ticks) override { advanced += ticks; }

    std::string written;
    std::size_t pending = 0;
    std::vector<bool> rts;
    bool clear = true;
    std::uint64_t advanced = 0;
};

TEST(UartDriver, LoopbackEchoesAt) {
    UartDriver uart;
    uart.attach(std::make_unique<next::LoopbackEndpoint>());
    ASSERT_TRUE(uart.transmit("AT"));
    uart.run(10 * 2430);
    EXPECT_EQ(uart.take_received(), "AT");
}

TEST(UartDriver, EspEngineAnswersAndBootsOnUartTime) {
    esp_test::FakeLinks links;
    UartDriver uart;
    uart.attach(std::make_unique<EspAtEndpoint>(links.starter()));
    ASSERT_TRUE(uart.transmit("AT\r\n"));
    uart.run(20 * 2430);
    EXPECT_EQ(uart.take_received(), "\r\nOK\r\n");

    ASSERT_TRUE(uart.transmit("AT+RST\r\n"));
    uart.run(20 * 2430);
    EXPECT_EQ(uart.take_received(), "\r\nOK\r\n");
    uart.run(2'800'000);
    std::string log;
    // Each short run is followed by a read, so the bytes are taken while others still arrive. One
    // long run with a single read at its end would fill the FIFO.
    for (int i = 0; i < 600; ++i) {
        uart.run(2430);
        log += uart.take_received();  // the guest keeps reading: 549 bytes overrun a 512-byte FIFO
    }
    EXPECT_EQ(log, esp_boot_log());
    EXPECT_FALSE(uart.overrun());
}

TEST(UartDriver, AReplacedEndpointHearsTheReadyLineOnItsFirstStep) {
    UartDriver uart;
    auto first = std::make_unique<RecordingEndpoint>();
    // The pointer is moved into the driver next, but the object stays where it is, so this
    // reference still sees it. It must not be used once the second attach has replaced the
    // endpoint.
    RecordingEndpoint& first_seen = *first;
    uart.attach(std::move(first));
    uart.run(3 * 32);
    // One entry for the whole run: the level is not told again while it stays the same. The ticks
    // do add up over the run, to 3 * 32 = 96.
    EXPECT_EQ(first_seen.rts, std::vector<bool>{true});
    EXPECT_EQ(first_seen.advanced, 3u * 32);

    auto second = std::make_unique<RecordingEndpoint>();
    RecordingEndpoint& second_seen = *second;
    uart.attach(std::move(second));
    uart.step(32);
    // The line has not changed since the first endpoint heard it, yet the new one must be told:
    // what was last sent belongs to the endpoint, not to the UART.
    EXPECT_EQ(second_seen.rts, std::vector<bool>{true});
}

TEST(UartDriver, FlowControlDropsTheReadyLineOnceAndRaisesItOnce) {
    UartDriver uart(10);
    auto endpoint = std::make_unique<RecordingEndpoint>();
    RecordingEndpoint& seen = *endpoint;
    // More than the 512-byte FIFO holds, so with nobody reading the UART has to ask for a stop
    // during the 700 steps below.
    seen.pending = 600;
    uart.set_flow_control(true);
    uart.attach(std::move(endpoint));
    uart.run(700 * 10, 10);
    EXPECT_EQ(seen.rts, (std::vector<bool>{true, false}));
    // Reading makes room in the FIFO; the line goes up again on the next step, not during the
    // read.
    uart.take_received();
    uart.step(10);
    EXPECT_EQ(seen.rts, (std::vector<bool>{true, false, true}));
}

TEST(UartDriver, NothingIsWrittenWhileCtsIsFalseUnderFlowControl) {
    UartDriver uart(10);
    auto endpoint = std::make_unique<RecordingEndpoint>();
    RecordingEndpoint& seen = *endpoint;
    seen.clear = false;
    uart.set_flow_control(true);
    uart.attach(std::move(endpoint));
    ASSERT_TRUE(uart.transmit("AT"));
    uart.run(100, 10);
    // The bytes were accepted by transmit and are held back, not dropped: the same two go out in
    // order once `clear` is true.
    EXPECT_EQ(seen.written, "");
    seen.clear = true;
    uart.run(100, 10);
    EXPECT_EQ(seen.written, "AT");
}

TEST(EspEndpointKind, NamesAndBuiltEndpoints) {
    const struct {
        const char* name;
        EspEndpointKind kind;
    } kinds[] = {{"null", EspEndpointKind::Null},
                 {"loopback", EspEndpointKind::Loopback},
                 {"bridge", EspEndpointKind::Bridge},
                 {"esp", EspEndpointKind::Esp}};
    // Each pair is checked both ways, so the name shown for a kind is also the one that parses
    // back to it.
    for (const auto& k : kinds) {
        EXPECT_EQ(parse_esp_endpoint_kind(k.name), k.kind);
        EXPECT_EQ(esp_endpoint_kind_name(k.kind), k.name);
    }
    // Names are matched with their case: "esp" is a kind and "ESP" is not.
    EXPECT_EQ(parse_esp_endpoint_kind("ESP"), std::nullopt);
    // The null kind builds no endpoint at all, even when a nonzero number comes with it.
    EXPECT_EQ(make_esp_endpoint(EspEndpointKind::Null, 11002), nullptr);
    // The cast gives null for a missing endpoint as well as for another type, so one check covers
    // both. The temporary that owns the endpoint lives until the end of the statement.
    EXPECT_TRUE(dynamic_cast<next::LoopbackEndpoint*>(make_esp_endpoint(EspEndpointKind::Loopback, 0).get()));
    EXPECT_TRUE(dynamic_cast<EspAtEndpoint*>(make_esp_endpoint(EspEndpointKind::Esp, 0).get()));
}

}  // namespace
}  // namespace frontend::esp
