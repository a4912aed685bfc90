#pragma once
// Steps a serial endpoint the way the Next's ESP UART does: advance, the
// receive-ready line when it changes (and on the first step after an
// attach), one read poll whenever no received character is in flight, one
// cts question per step, and one transmitted byte per character time.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "next/serial_endpoint.hpp"

namespace esp_test {

class UartDriver {
public:
    static constexpr std::size_t receive_fifo_size = 512;
    static constexpr std::size_t transmit_fifo_size = 64;

    // 115200 baud at the 28 MHz UART clock, 8N1.
    explicit UartDriver(std::uint32_t character_ticks = 243 * 10) : character_ticks_(character_ticks) {}

    void attach(std::unique_ptr<next::SerialEndpoint> endpoint) {
        endpoint_ = std::move(endpoint);
        told_ready_.reset();
        in_flight_.reset();
        receive_elapsed_ = 0;
    }
    next::SerialEndpoint* endpoint() const { return endpoint_.get(); }
    void set_flow_control(bool on) { flow_control_ = on; }

    // Queues bytes the guest transmits; false once the FIFO is full.
    bool transmit(std::string_view bytes) {
        for (const char c : bytes) {
            if (transmit_fifo_.size() >= transmit_fifo_size) return false;
            transmit_fifo_.push_back(static_cast<std::uint8_t>(c));
        }
        return true;
    }
    // The guest reads everything received so far.
    std::string take_received() {
        std::string taken(received_.begin(), received_.end());
        received_.clear();
        if (holding_) received_.push_back(*std::exchange(holding_, std::nullopt));
        return taken;
    }
    std::size_t received_count() const { return received_.size(); }
    bool overrun() const { return overrun_; }

    void step(std::uint32_t ticks) {
        endpoint_->advance(ticks);
        const bool ready = !(flow_control_ && received_.size() > receive_fifo_size - 3);
        if (told_ready_ != ready) {
            endpoint_->set_rts(ready);
            told_ready_ = ready;
        }
        receive(ticks);
        send(ticks);
    }
    // Steps of `ticks` until `total` ticks have passed.
    void run(std::uint64_t total, std::uint32_t ticks = 32) {
        for (std::uint64_t done = 0; done < total; done += ticks) step(ticks);
    }

private:
    void receive(std::uint32_t ticks) {
        if (!in_flight_) {
            in_flight_ = endpoint_->read_byte();
            receive_elapsed_ = 0;
            if (!in_flight_) return;
        }
        receive_elapsed_ += ticks;
        while (in_flight_ && receive_elapsed_ >= character_ticks_) {
            receive_elapsed_ -= character_ticks_;
            if (received_.size() < receive_fifo_size) {
                received_.push_back(*in_flight_);
            } else if (!holding_) {
                holding_ = in_flight_;
            } else {
                overrun_ = true;
            }
            in_flight_ = endpoint_->read_byte();
        }
    }

    void send(std::uint32_t ticks) {
        const bool clear = endpoint_->cts();
        if (transmit_fifo_.empty() || (flow_control_ && !clear)) {
            transmit_elapsed_ = 0;
            return;
        }
        transmit_elapsed_ += ticks;
        while (!transmit_fifo_.empty() && transmit_elapsed_ >= character_ticks_) {
            transmit_elapsed_ -= character_ticks_;
            endpoint_->write_byte(transmit_fifo_.front());
            transmit_fifo_.pop_front();
        }
    }

    const std::uint32_t character_ticks_;
    std::unique_ptr<next::SerialEndpoint> endpoint_;
    std::optional<bool> told_ready_;
    bool flow_control_ = false;
    std::optional<std::uint8_t> in_flight_;
    std::uint64_t receive_elapsed_ = 0;
    std::uint64_t transmit_elapsed_ = 0;
    std::deque<std::uint8_t> received_;
    std::optional<std::uint8_t> holding_;
    bool overrun_ = false;
    std::deque<std::uint8_t> transmit_fifo_;
};

}  // namespace esp_test
