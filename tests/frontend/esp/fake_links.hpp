#pragma once
// Links without threads or sockets: the test holds the thread's ends of
// every link the engine opens, and byte-level helpers for the engine.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/esp/esp_at.hpp"

namespace esp_test {

struct FakeLinks {
    std::vector<frontend::esp::LinkRequest> requests;
    bool refuse = false;

    frontend::esp::LinkStarter starter() {
        return [this](frontend::esp::LinkRequest request) -> common::Result<void> {
            if (refuse) return common::Error("cannot start a link thread: Resource temporarily unavailable");
            requests.push_back(std::move(request));
            return common::success();
        };
    }
    void send(frontend::esp::EspLinkEvent::Kind kind, std::string_view bytes = {}) {
        requests.back().events.try_send({kind, {bytes.begin(), bytes.end()}});
    }
};

inline void feed(frontend::esp::EspAtEndpoint& engine, std::string_view input) {
    for (const char c : input) engine.write_byte(static_cast<std::uint8_t>(c));
}

// Everything the engine has for the guest now.
inline std::string drain(frontend::esp::EspAtEndpoint& engine) {
    std::string output;
    while (const auto byte = engine.read_byte()) output.push_back(static_cast<char>(*byte));
    return output;
}

inline std::string talk(frontend::esp::EspAtEndpoint& engine, std::string_view input) {
    feed(engine, input);
    return drain(engine);
}

}  // namespace esp_test
