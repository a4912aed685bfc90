#pragma once
// The run's choice of what is wired to the Next's ESP UART.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "next/serial_endpoint.hpp"

namespace frontend::esp {

enum class EspEndpointKind : std::uint8_t { Null = 0, Loopback = 1, Bridge = 2, Esp = 3 };

// "null", "loopback", "bridge", "esp", as the configuration and the command
// line write them.
std::string_view esp_endpoint_kind_name(EspEndpointKind kind);
std::optional<EspEndpointKind> parse_esp_endpoint_kind(std::string_view name);

// The endpoint of a kind, fresh; none for Null and for a bridge that cannot
// listen on 127.0.0.1:port (logged).
std::unique_ptr<next::SerialEndpoint> make_esp_endpoint(EspEndpointKind kind, std::uint16_t port);

}  // namespace frontend::esp
