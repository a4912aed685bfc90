#pragma once
// A ZQP text client on loopback: the replies to its lines, and the events
// the server pushes between them ("*…" lines, or JSON objects naming their
// event once the client has sent a JSON line).

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/fd.hpp"

namespace test_support {

class ZqpTextClient {
public:
    // Connects and reads the greeting; a read waits at most `patience`.
    explicit ZqpTextClient(std::uint16_t port, std::chrono::seconds patience = std::chrono::seconds(60));

    bool connected() const { return static_cast<bool>(fd_); }
    const std::string& greeting() const { return greeting_; }
    // The next block: the text up to the blank line that ends it; empty at
    // the end of the stream or past the patience.
    std::string block();
    // The reply to `line`; the events read before it join `events`.
    std::string run(std::string_view line);
    // Reads until an event holding `text` has come (kept in `events`).
    bool await_event(std::string_view text);

    std::vector<std::string> events;

private:
    common::Fd fd_;
    std::string buffer_;
    std::string greeting_;
};

}  // namespace test_support
