#pragma once
// A small HTTPS GET client over libcurl, which loads with the first request.
// TLS always verifies the chain and the host name; redirects stay on https,
// at most five; a connect timeout and a low-speed abort apply. There is no
// way to turn verification off.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace frontend::https {

// The value of a Content-Length header as an unsigned decimal (a leading "+"
// accepted, surrounding blanks ignored); 0 when empty, not a number or too
// large.
std::uint64_t parse_content_length(std::string_view value);

// The maker's web server.
inline constexpr std::string_view kMakerAddress = "https://quorlan.dorevu.net";

struct HttpsSettings {
    std::string base_address;  // "https://host[:port][/prefix]"
    std::optional<std::filesystem::path> ca_file;  // none: the system's roots
    std::chrono::seconds connect_timeout{30};
    // The transfer is aborted when it moves less than one byte per second
    // for this long.
    std::chrono::seconds low_speed_time{60};
};

class HttpsClient {
public:
    // The maker's web server, trusted through the system's roots.
    HttpsClient();
    // Another server and trust anchor; only the tests use this.
    explicit HttpsClient(HttpsSettings settings);

    std::string address(std::string_view path) const { return settings_.base_address + std::string(path); }

    // Receives each piece of the body with the response's Content-Length (0
    // when unknown). An error stops the transfer.
    using BodyReceiver = std::function<common::Result<void>(std::span<const std::uint8_t>, std::uint64_t)>;
    // Polled while the transfer waits; an error stops it.
    using StopCheck = std::function<common::Result<void>()>;

    // GETs the path. A failed request, a status of 400 or more included, is
    // "GET {address}" over the client's error; a failure once the body has
    // begun is `body_failure` over it; errors of the receiver and the stop
    // check come back as they are.
    common::Result<void> get(std::string_view path, std::string_view body_failure, const BodyReceiver& receive,
                             const StopCheck& stop) const;

private:
    HttpsSettings settings_;
};

}  // namespace frontend::https
