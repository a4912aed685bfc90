/*
 * Turns an endpoint's configured name into its kind, and a kind into a freshly made endpoint that
 * the caller owns. Printing and parsing share one table, so a name that parses also prints back
 * unchanged.
 */
#include "frontend/esp/endpoint_kind.hpp"

#include <array>

#include "frontend/esp/bridge.hpp"
#include "frontend/esp/esp_at.hpp"
#include "next/loopback_endpoint.hpp"

namespace frontend::esp {

namespace {

// Indexed by the enumerator's value: "bridge" sits at index 2 because Bridge is 2, so table and
// enum must change together.
constexpr std::array<std::string_view, 4> kind_names = {"null", "loopback", "bridge", "esp"};

}  // namespace

std::string_view esp_endpoint_kind_name(EspEndpointKind kind) {
    return kind_names[static_cast<std::size_t>(kind)];
}

std::optional<EspEndpointKind> parse_esp_endpoint_kind(std::string_view name) {
    for (std::size_t i = 0; i < kind_names.size(); ++i) {
        if (kind_names[i] == name) return static_cast<EspEndpointKind>(i);
    }
    return std::nullopt;
}

std::unique_ptr<next::SerialEndpoint> make_esp_endpoint(EspEndpointKind kind, std::uint16_t port) {
    switch (kind) {
    case EspEndpointKind::Loopback:
        return std::make_unique<next::LoopbackEndpoint>();
    case EspEndpointKind::Bridge:
        return BridgeEndpoint::open(port);
    case EspEndpointKind::Esp:
        return std::make_unique<EspAtEndpoint>();
    case EspEndpointKind::Null:
        break;
    }
    return nullptr;
}

}  // namespace frontend::esp
