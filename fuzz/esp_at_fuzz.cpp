// The AT engine fed random guest bytes, elapsed time, reads and link events
// from faked links: no crash, and what waits for the guest stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "frontend/esp/esp_at.hpp"

namespace {

using frontend::esp::EspAtEndpoint;
using frontend::esp::EspLinkEvent;
using frontend::esp::LinkRequest;

// Lines that reach the engine's deeper states quickly.
constexpr std::string_view commands[] = {
    "AT+CIPSTART=\"TCP\",\"host\",80\r\n", "AT+CIPSTART=\"UDP\",\"::1\",+53\r\n", "AT+CIPSEND=5\r\n",
    "AT+CIPSEND=2048\r\n", "AT+CIPCLOSE\r\n", "AT+RST\r\n", "ATE1\r\n", "ATE0\r\n", "AT+CIPSTATUS\r\n",
};
constexpr std::size_t link_limit = 16;

// Everything waiting for the guest now; at most the output cap plus one
// batch of link events, which is itself capped.
std::size_t drain(EspAtEndpoint& engine) {
    std::size_t count = 0;
    while (engine.read_byte()) ++count;
    if (count > 2 * EspAtEndpoint::output_limit) std::abort();
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<LinkRequest> links;
    EspAtEndpoint engine([&links](LinkRequest request) -> common::Result<void> {
        if (links.size() >= link_limit) return common::Error("cannot start a link thread: too many");
        links.push_back(std::move(request));
        return common::success();
    });
    std::size_t at = 0;
    const auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        const std::uint8_t op = next();
        switch (op & 7) {
        case 0: case 1: case 2:
            engine.write_byte(next());
            break;
        case 3: {
            std::uint32_t ticks = 0;
            for (int i = 0; i < 3; ++i) ticks = ticks << 8 | next();
            engine.advance(ticks << 4);
            break;
        }
        case 4:
            for (int i = 0; i < (op >> 3) * 8; ++i) engine.read_byte();
            break;
        case 5:
            if (!links.empty()) {
                const auto kind = static_cast<EspLinkEvent::Kind>((op >> 3) % 5);
                links.back().events.try_send({kind, std::vector<std::uint8_t>(next() * 9u, op)});
            }
            break;
        case 6:
            if (!links.empty()) links.pop_back();  // the thread ends
            break;
        case 7:
            for (const char c : commands[(op >> 3) % std::size(commands)]) engine.write_byte(static_cast<std::uint8_t>(c));
            break;
        }
    }
    drain(engine);
    return 0;
}
