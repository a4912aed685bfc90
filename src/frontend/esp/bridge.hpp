#pragma once
// The ESP UART's wire on a TCP port of 127.0.0.1: one client at a time takes
// the module's place. The guest side only tries two bounded queues; the
// "esp-bridge" thread accepts and writes, a reader thread per client reads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "frontend/esp/channel.hpp"
#include "next/serial_endpoint.hpp"

namespace frontend::esp {

using ByteChannel = Channel<std::uint8_t>;

struct BridgeFlags {
    std::atomic<bool> client_connected{false};
    std::atomic<bool> endpoint_alive{true};
};

class BridgeEndpoint final : public next::SerialEndpoint {
public:
    static constexpr std::size_t queue_capacity = 8192;

    // Listens on 127.0.0.1:port and starts the listener thread; none, with the
    // failure logged under frontend::run, when either cannot be done.
    static std::unique_ptr<BridgeEndpoint> open(std::uint16_t port);

    // Stops the listener thread and waits for it, so the port is free again.
    ~BridgeEndpoint() override;
    BridgeEndpoint(const BridgeEndpoint&) = delete;
    BridgeEndpoint& operator=(const BridgeEndpoint&) = delete;

    void write_byte(std::uint8_t byte) override;
    std::optional<std::uint8_t> read_byte() override;
    // Bytes come when the host sends them, whatever the emulated time.
    std::uint64_t quiet_cycles() const override { return kQuietForever; }

private:
    BridgeEndpoint(ByteChannel::Sender guest_to_host, ByteChannel::Receiver host_to_guest,
                   std::shared_ptr<BridgeFlags> flags)
        : guest_to_host_(std::move(guest_to_host)),
          host_to_guest_(std::move(host_to_guest)),
          flags_(std::move(flags)) {}

    ByteChannel::Sender guest_to_host_;
    ByteChannel::Receiver host_to_guest_;
    std::shared_ptr<BridgeFlags> flags_;
    std::thread listener_;
};

}  // namespace frontend::esp
