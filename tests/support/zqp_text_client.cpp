/*
 * Cuts the server's byte stream into blocks ended by a blank line and tells replies from pushed
 * events. Received bytes gather in one buffer that block() empties from the front; run() and
 * await_event() both read through it, so a block taken by one is gone for the other. run() keeps
 * the events it passes, and await_event() searches those kept before it reads more.
 */
#include "support/zqp_text_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

#include "support/loopback_port.hpp"

namespace test_support {
namespace {

// A JSON reply also starts with '{', so the "event": key decides. An empty block is no event,
// which ends the loop in run() when the stream stops.
bool is_event(std::string_view block) {
    return block.starts_with('*') || (block.starts_with('{') && block.find("\"event\":") != std::string_view::npos);
}

}  // namespace

ZqpTextClient::ZqpTextClient(std::uint16_t port, std::chrono::seconds patience) : fd_(connect_to(port)) {
    if (!fd_) return;
    const timeval wait{static_cast<time_t>(patience.count()), 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    greeting_ = block();
}

std::string ZqpTextClient::block() {
    for (;;) {
        if (const std::size_t end = buffer_.find("\n\n"); end != std::string::npos) {
            std::string text = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            return text;
        }
        char chunk[4096];
        const ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
        // Zero is the end of the stream, a negative value a timeout or error; an unfinished block
        // stays in the buffer.
        if (got <= 0) return {};
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

std::string ZqpTextClient::run(std::string_view line) {
    const std::string sent = std::string(line) + "\n";
    if (::send(fd_.get(), sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) return {};
    for (;;) {
        std::string text = block();
        if (!is_event(text)) return text;
        events.push_back(std::move(text));
    }
}

bool ZqpTextClient::await_event(std::string_view text) {
    const auto holds = [text](const std::string& event) { return event.find(text) != std::string::npos; };
    if (std::any_of(events.begin(), events.end(), holds)) return true;
    for (;;) {
        std::string next = block();
        if (next.empty()) return false;
        const bool event = is_event(next);
        const bool found = event && holds(next);
        if (event) events.push_back(std::move(next));
        if (found) return true;
    }
}

}  // namespace test_support
