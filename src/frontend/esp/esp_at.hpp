#pragma once
// An emulated ESP8266 running the AT firmware in single-connection mode: it
// echoes and answers command lines, replays its reset on an emulated-time
// schedule and carries one TCP or UDP link through a link thread. It never
// blocks and never touches the network itself.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "common/log.hpp"
#include "frontend/esp/link.hpp"
#include "next/serial_endpoint.hpp"

namespace frontend::esp {

// Output that becomes due at a later emulated time.
struct EspTimedEvent {
    enum class Kind : std::uint8_t { BootLog = 0, GotIp = 1, Text = 2 };
    std::string_view text;
    std::uint64_t due = 0;  // UART ticks
    Kind kind = Kind::Text;
};

class EspAtEndpoint final : public next::SerialEndpoint {
public:
    static constexpr std::size_t line_limit = 256;
    // Bytes for the guest beyond this many unread ones are dropped.
    static constexpr std::size_t output_limit = 1024 * 1024;
    static constexpr std::uint64_t send_limit = 2048;

    explicit EspAtEndpoint(LinkStarter start_link = thread_link_starter());

    void write_byte(std::uint8_t byte) override;
    std::optional<std::uint8_t> read_byte() override;
    void advance(std::uint32_t ticks) override {
        clock_ += ticks;
        if (!timed_events_.empty()) release_due_events();
    }
    // Until the next timed output; the link's bytes come whenever its thread has them.
    std::uint64_t quiet_cycles() const override {
        return timed_events_.empty() ? kQuietForever : timed_events_.front().due - clock_;
    }

    // Closes the link, if any, and ends a running send collection.
    void close_link();

private:
    enum class BootState : std::uint8_t { Ready = 0, Booting = 1, LogReleased = 2 };

    void end_line();
    void run_command(std::string_view command);
    void reset();
    void open_link(std::string_view arguments);
    void start_send(std::string_view arguments);
    void finish_send();
    void take_link_events();
    void handle_event(const EspLinkEvent& event);
    void release_due_events();
    void append(std::string_view text);
    void append(std::uint8_t byte);

    std::optional<EspLink> link_;
    std::vector<std::uint8_t> line_;
    std::deque<std::uint8_t> output_;
    std::deque<EspTimedEvent> timed_events_;
    std::optional<std::vector<std::uint8_t>> send_buffer_;
    std::uint64_t send_count_ = 0;
    std::uint64_t clock_ = 0;
    bool echo_ = false;
    bool line_overflow_ = false;
    bool command_seen_ = false;
    bool got_ip_ = true;
    BootState boot_state_ = BootState::Ready;
    std::uint8_t status_ = 4;
    std::uint8_t previous_byte_ = 0;

    bool output_full_warned_ = false;
    LinkStarter start_link_;
    common::log::Logger log_;
};

// The 549 bytes the module prints while it boots.
std::string_view esp_boot_log();

}  // namespace frontend::esp
