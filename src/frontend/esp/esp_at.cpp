/*
 * Plays the serial module one byte at a time. Bytes from the guest gather into a line or, after a
 * send command, into a payload, while replies queue in output_ until the guest reads them. A
 * finished line goes through end_line to run_command. Link events are fetched only when read_byte
 * finds the queue empty, so waiting replies go out before network data is added. After a reset,
 * input is ignored until emulated time has released the boot log and the guest has read the queue
 * dry.
 */
#include "frontend/esp/esp_at.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace frontend::esp {

namespace {

constexpr std::string_view error_reply = "\r\nERROR\r\n";

// The three events "AT+RST" schedules, in ticks after the reset.
constexpr std::uint64_t boot_log_delay = 2'800'000;
constexpr std::uint64_t wifi_connected_delay = 28'000'000;
constexpr std::uint64_t got_ip_delay = 50'400'000;

bool starts_command(std::uint8_t first, std::uint8_t second) {
    return (first == 'A' && second == 'T') || (first == 'a' && second == 't');
}

}  // namespace

EspAtEndpoint::EspAtEndpoint(LinkStarter start_link)
    : start_link_(std::move(start_link)), log_(common::log::get("frontend::esp_at")) {
    line_.reserve(line_limit);
}

void EspAtEndpoint::write_byte(std::uint8_t byte) {
    // Bytes written during a boot are lost, not held: they are neither echoed nor collected.
    if (boot_state_ != BootState::Ready) return;
    const bool collecting = send_buffer_.has_value();
    // Taken before the echo below because end_line writes its own line end. With echo on, "AT\r\n"
    // comes back as "AT\r\r\n", followed by the reply.
    if (echo_ && byte == '\n' && !collecting) return end_line();
    if (echo_) append(byte);
    if (collecting) {
        send_buffer_->push_back(byte);
        if (send_buffer_->size() >= send_count_) finish_send();
        return;
    }
    if (byte == '\n') return end_line();
    // The newline test comes first, so an overlong line still ends. The 256th byte fits, the 257th
    // sets the flag, and end_line then answers ERROR.
    if (line_.size() >= line_limit) {
        line_overflow_ = true;
        return;
    }
    if (starts_command(previous_byte_, byte)) command_seen_ = true;
    previous_byte_ = byte;
    line_.push_back(byte);
}

void EspAtEndpoint::end_line() {
    if (command_seen_ && echo_) append("\r\n");
    command_seen_ = false;
    previous_byte_ = 0;
    const bool overflow = std::exchange(line_overflow_, false);
    std::string command;
    if (!overflow && line_.size() >= 2) {
        // Skips noise before the command: for "xAT+GMR\r" start stops at 1, arguments is 3 and the
        // rest is "+GMR". A line without '\r' after the AT leaves the command empty and gets
        // ERROR.
        std::size_t start = 0;
        while (start + 1 < line_.size() && !starts_command(line_[start], line_[start + 1])) ++start;
        const std::size_t arguments = start + 2;
        if (start + 1 < line_.size() && arguments < line_.size()) {
            const auto end = std::find(line_.begin() + static_cast<std::ptrdiff_t>(arguments), line_.end(), '\r');
            if (end != line_.end()) {
                const std::span<const std::uint8_t> rest(line_.data() + arguments,
                                                         static_cast<std::size_t>(end - line_.begin()) - arguments);
                // The prefix is rewritten in capitals, so "at+GMR" is recognised; the rest keeps
                // its case.
                command = "AT" + common::utf8_lossy(rest);
            }
        }
    }
    line_.clear();
    if (command.empty()) return append(error_reply);
    run_command(command);
}

std::optional<std::uint8_t> EspAtEndpoint::read_byte() {
    if (output_.empty() && link_) take_link_events();
    std::optional<std::uint8_t> byte;
    if (!output_.empty()) {
        byte = output_.front();
        output_.pop_front();
    }
    if (output_.empty()) {
        output_full_warned_ = false;
        // Input is accepted again only once the guest has read everything up to the end of the
        // boot log.
        if (boot_state_ == BootState::LogReleased) boot_state_ = BootState::Ready;
    }
    return byte;
}

void EspAtEndpoint::take_link_events() {
    // Asked first, so that every event sent before the thread went is taken below.
    const bool thread_gone = link_->events.senders_gone();
    // Collected before any is handled, because handle_event may reset link_ and with it the
    // channel being read.
    std::vector<EspLinkEvent> batch;
    while (std::optional<EspLinkEvent> event = link_->events.try_receive()) batch.push_back(std::move(*event));
    // A thread that ended without saying why counts as closed; one that said
    // so is not reported twice.
    const bool final_event_seen = std::any_of(batch.begin(), batch.end(), [](const EspLinkEvent& event) {
        return event.kind != EspLinkEvent::Kind::Connected && event.kind != EspLinkEvent::Kind::Data;
    });
    if (thread_gone && !final_event_seen) batch.push_back({EspLinkEvent::Kind::Closed, {}});
    for (const EspLinkEvent& event : batch) handle_event(event);
}

void EspAtEndpoint::handle_event(const EspLinkEvent& event) {
    switch (event.kind) {
    case EspLinkEvent::Kind::Connected:
        return append("CONNECT\r\n\r\nOK\r\n");
    case EspLinkEvent::Kind::DnsFail:
        link_.reset();
        return append("+CIPSTART:DNS Fail\r\n\r\nERROR\r\n");
    case EspLinkEvent::Kind::ConnectFail:
        // As the module's firmware answers: the command failed, then the
        // link's end, so that nothing after the ERROR reads as a reply.
        link_.reset();
        return append("\r\nERROR\r\nCLOSED\r\n");
    case EspLinkEvent::Kind::Data:
        append(fmt::format("\r\n+IPD,{}:", event.bytes.size()));
        for (const std::uint8_t byte : event.bytes) append(byte);
        return;
    case EspLinkEvent::Kind::Closed:
        link_.reset();
        status_ = 4;
        return append("CLOSED\r\n");
    }
}

void EspAtEndpoint::close_link() {
    if (link_) {
        // The result can be ignored: resetting link_ drops the only command sender, which the link
        // thread also takes as the guest's close.
        link_->commands.try_send({EspLinkCommand::Kind::Close, {}});
        status_ = 4;
        link_.reset();
    }
    send_buffer_.reset();
}

void EspAtEndpoint::release_due_events() {
    // The queue is ordered by due time, so looking at the front is enough. One large advance may
    // release several events.
    while (!timed_events_.empty() && clock_ >= timed_events_.front().due) {
        const EspTimedEvent event = timed_events_.front();
        timed_events_.pop_front();
        append(event.text);
        if (event.kind == EspTimedEvent::Kind::BootLog) boot_state_ = BootState::LogReleased;
        if (event.kind == EspTimedEvent::Kind::GotIp) got_ip_ = true;
    }
}

void EspAtEndpoint::reset() {
    append("\r\nOK\r\n");
    close_link();
    echo_ = true;
    // Set after close_link, which would leave 4 here when a link was open.
    status_ = 2;
    got_ip_ = false;
    boot_state_ = BootState::Booting;
    // Replaces whatever an earlier reset still had pending. A reset at tick 1,000,000 puts the
    // boot log at 3,800,000 and the address at 51,400,000.
    timed_events_ = {
        {esp_boot_log(), clock_ + boot_log_delay, EspTimedEvent::Kind::BootLog},
        {"WIFI CONNECTED\r\n", clock_ + wifi_connected_delay, EspTimedEvent::Kind::Text},
        {"WIFI GOT IP\r\n", clock_ + got_ip_delay, EspTimedEvent::Kind::GotIp},
    };
}

void EspAtEndpoint::append(std::string_view text) {
    for (const char c : text) append(static_cast<std::uint8_t>(c));
}

void EspAtEndpoint::append(std::uint8_t byte) {
    if (output_.size() < output_limit) {
        output_.push_back(byte);
    } else if (!output_full_warned_) {
        // Warns once per filling; read_byte clears the flag when the queue is empty.
        output_full_warned_ = true;
        log_->warn("esp: the guest has not read {} bytes of replies; further output is dropped", output_limit);
    }
}

}  // namespace frontend::esp
