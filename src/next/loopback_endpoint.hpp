#pragma once
// The ESP UART's loopback: every byte the guest sends comes back to it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "next/serial_endpoint.hpp"

namespace next {

class LoopbackEndpoint final : public SerialEndpoint {
public:
    // Bytes beyond this many unread ones are dropped.
    static constexpr std::size_t capacity = 64 * 1024;

    void write_byte(std::uint8_t byte) override;
    std::optional<std::uint8_t> read_byte() override;
    // What it holds back is only what the guest has sent.
    std::uint64_t quiet_cycles() const override { return kQuietForever; }

private:
    std::deque<std::uint8_t> ring_;
};

}  // namespace next
