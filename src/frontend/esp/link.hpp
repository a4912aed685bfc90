#pragma once
// The emulated ESP8266's network links: one detached thread per connection
// opened by "AT+CIPSTART=", talking to the engine only through two queues.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "common/result.hpp"
#include "frontend/esp/channel.hpp"
#include "frontend/esp/log_budget.hpp"

namespace frontend::esp {

// Engine to link thread.
struct EspLinkCommand {
    enum class Kind : std::uint8_t { Send, Close };
    Kind kind = Kind::Close;
    std::vector<std::uint8_t> bytes;  // Send: the bytes to transmit
};

// Link thread to engine. A link sends one of Connected, DnsFail and
// ConnectFail first; only after Connected come Data events and at most one
// Closed, last.
struct EspLinkEvent {
    enum class Kind : std::uint8_t { Connected, DnsFail, ConnectFail, Data, Closed };
    Kind kind = Kind::Closed;
    std::vector<std::uint8_t> bytes;  // Data: what one receive brought, 0 to 2048 bytes
};

// Received data counts by its size, every event by at least one unit, so
// that a bounded count of units bounds the queue's memory.
struct EventUnits {
    std::size_t operator()(const EspLinkEvent& event) const { return std::max<std::size_t>(event.bytes.size(), 1); }
};

// Bytes to send count by their size, so that a bounded count of units bounds
// what piles up while the peer does not read.
struct CommandUnits {
    std::size_t operator()(const EspLinkCommand& command) const {
        return std::max<std::size_t>(command.bytes.size(), 1);
    }
};

using CommandChannel = Channel<EspLinkCommand, CommandUnits>;
using EventChannel = Channel<EspLinkEvent, EventUnits>;

// The engine's side of one link.
struct EspLink {
    CommandChannel::Sender commands;
    EventChannel::Receiver events;
};

// What "AT+CIPSTART=" asks for, with the thread's ends of the queues.
struct LinkRequest {
    std::string host;
    std::uint16_t port = 0;
    bool udp = false;
    CommandChannel::Receiver commands;
    EventChannel::Sender events;
};

struct PeerAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};
// "127.0.0.1:80", "[::1]:80"
std::string peer_text(const PeerAddress& peer);

// The addresses a host and port resolve to; empty when they do not resolve.
using Resolver = std::function<std::vector<PeerAddress>(std::string_view host, std::uint16_t port, bool udp)>;
// getaddrinfo with a numeric service; one pair of brackets around the host
// is removed, so that "[::1]" works.
std::vector<PeerAddress> system_resolve(std::string_view host, std::uint16_t port, bool udp);

struct LinkSettings {
    Resolver resolve = system_resolve;
    std::chrono::milliseconds connect_timeout{8000};
    // Each failed link is logged, as long as the guest does not fail them
    // faster than a person reads; the links of one ESP share the budget.
    std::shared_ptr<LogBudget> failure_log = std::make_shared<LogBudget>(10, std::chrono::seconds(1));
};

// Bytes the guest may have queued for a link before a send fails.
inline constexpr std::size_t unsent_command_limit = 64 * 1024;
// A link thread stops receiving while this many units of events wait unread.
inline constexpr std::size_t unread_event_limit = 64 * 1024;
// The most bytes one receive hands to the engine.
inline constexpr std::size_t receive_chunk = 2048;

// The body of a link thread: resolve, connect, then pump until either side
// ends the link.
void esp_link_thread(LinkRequest request, const LinkSettings& settings);

// Starts the thread of a link; an error when no thread can be started.
using LinkStarter = std::function<common::Result<void>(LinkRequest request)>;
// Starts detached threads running esp_link_thread.
LinkStarter thread_link_starter(LinkSettings settings = {});

}  // namespace frontend::esp
