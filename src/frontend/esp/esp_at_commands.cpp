// The AT command table and the commands with arguments.

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "frontend/esp/esp_at.hpp"

namespace frontend::esp {

namespace {

constexpr std::string_view ok_reply = "\r\nOK\r\n";
constexpr std::string_view error_reply = "\r\nERROR\r\n";
// The peer has not taken what the guest sent before.
constexpr std::string_view send_fail_reply = "\r\nSEND FAIL\r\n";

struct ConstantReply {
    std::string_view command;
    std::string_view reply;
};

// Compared whole and with case, so a trailing space or a lower-case letter after the prefix misses
// the table.
constexpr ConstantReply constant_replies[] = {
    {"AT", ok_reply},
    {"ATE0", ok_reply},
    {"ATE1", ok_reply},
    {"AT+CIPMUX=0", ok_reply},
    {"AT+CWJAP?", "+CWJAP:\"Quorlan\",\"00:00:00:00:00:00\",1,-40\r\n\r\nOK\r\n"},
    {"AT+CIPSTA?",
     "+CIPSTA:ip:\"10.0.2.15\"\r\n+CIPSTA:gateway:\"10.0.2.2\"\r\n+CIPSTA:netmask:\"255.255.255.0\"\r\n\r\nOK\r\n"},
    {"AT+GMR",
     "AT version:1.3.0.0(Jul 14 2016 18:54:01)\r\nSDK version:2.0.0(5a875ba)\r\nv1.0.0.3\r\nMar 13 2018 "
     "09:35:47\r\nOK\r\n"},
};
constexpr std::string_view no_access_point_reply = "No AP\r\n\r\nOK\r\n";

constexpr std::string_view start_prefix = "AT+CIPSTART=";
constexpr std::string_view send_prefix = "AT+CIPSEND=";

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(space);
    // Text of nothing but white space gives an empty view; without this, substr would throw on
    // npos.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string_view trim_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

// Decimal digits, optionally led by one '+'.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    // std::from_chars takes no '+', so it is removed here. The digit test below then turns away a
    // second sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "80" and "+80" give 80, while "80x" and a number beyond 64
    // bits give none.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

void EspAtEndpoint::run_command(std::string_view command) {
    // Only the switch happens here; the "OK" for both echo commands comes from the table below.
    if (command == "ATE0") echo_ = false;
    if (command == "ATE1") echo_ = true;
    for (const auto& [name, reply] : constant_replies) {
        if (command != name) continue;
        // Between a reset and the release of "WIFI GOT IP" the module has no network to name, so
        // the table's reply is replaced.
        append(name == "AT+CWJAP?" && !got_ip_ ? no_access_point_reply : reply);
        return;
    }
    if (command == "AT+RST") return reset();
    if (command == "AT+CIPCLOSE") {
        if (!link_) return append(error_reply);
        close_link();
        return append("CLOSED\r\n\r\nOK\r\n");
    }
    if (command == "AT+CIPSTATUS") {
        // An existing link outranks the rest and gives 3. Without one, a module still waiting for
        // its address gives 5, and otherwise the stored status answers: 2 after a reset, 4 once a
        // link has closed.
        const unsigned code = link_ ? 3 : got_ip_ ? status_ : 5;
        return append(fmt::format("STATUS:{}\r\n\r\nOK\r\n", code));
    }
    if (command.starts_with(start_prefix)) return open_link(command.substr(start_prefix.size()));
    if (command.starts_with(send_prefix)) return start_send(command.substr(send_prefix.size()));
    append(error_reply);
}

void EspAtEndpoint::open_link(std::string_view arguments) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t comma = arguments.find(',');
        // White space goes before quotes, so ` "TCP"` becomes TCP, while spaces inside the quotes
        // stay. The last piece has no comma, and substr with npos then takes the remainder.
        pieces.push_back(trim_quotes(trim(arguments.substr(0, comma))));
        if (comma == std::string_view::npos) break;
        arguments.remove_prefix(comma + 1);
    }
    if (pieces.size() != 3) return append(error_reply);
    if (pieces[0] != "TCP" && pieces[0] != "UDP") return append("Link type ERROR\r\n\r\nERROR\r\n");
    const std::optional<std::uint64_t> port = parse_unsigned(pieces[2]);
    if (!port || *port > 65535) return append(error_reply);

    // Comes after the argument checks, so a malformed command leaves the present link running.
    close_link();
    auto [command_sender, command_receiver] = CommandChannel::make(unsent_command_limit);
    auto [event_sender, event_receiver] = EventChannel::make();
    // The host is copied because the pieces are views into end_line's local command string, which
    // the link thread outlives.
    LinkRequest request{std::string(pieces[1]), static_cast<std::uint16_t>(*port), pieces[0] == "UDP",
                        std::move(command_receiver), std::move(event_sender)};
    if (common::Result<void> started = start_link_(std::move(request)); !started) {
        log_->warn("esp: {}", started.error().to_string());
        return handle_event({EspLinkEvent::Kind::ConnectFail, {}});
    }
    // Held from the start of the attempt, not from its success: the CONNECT or failure reply
    // follows later, when read_byte takes the link's events.
    link_ = EspLink{std::move(command_sender), std::move(event_receiver)};
}

void EspAtEndpoint::start_send(std::string_view arguments) {
    const std::optional<std::uint64_t> count = parse_unsigned(trim(arguments));
    // Zero must be refused: write_byte checks the count only after storing a byte, so a count of 0
    // would swallow one.
    if (!count || !link_ || *count == 0 || *count > send_limit) return append(error_reply);
    send_buffer_.emplace().reserve(static_cast<std::size_t>(*count));
    send_count_ = *count;
    append("\r\nOK\r\n> ");
}

void EspAtEndpoint::finish_send() {
    // Moved out and reset first, so that the guest's next byte starts a command line again.
    std::vector<std::uint8_t> bytes = std::move(*send_buffer_);
    send_buffer_.reset();
    // The link may have ended while the payload was being collected. The announced bytes were
    // still consumed, so none of them were read as commands.
    if (!link_) return append(error_reply);
    switch (link_->commands.try_send({EspLinkCommand::Kind::Send, std::move(bytes)})) {
    case SendResult::Disconnected: return append(error_reply);
    case SendResult::Full: return append(send_fail_reply);
    case SendResult::Sent: break;
    }
    // Sent means queued for the link thread; a later failure on the socket reaches the guest as
    // CLOSED.
    append(fmt::format("\r\nRecv {} bytes\r\n\r\nSEND OK\r\n", send_count_));
}

}  // namespace frontend::esp
