/*
 * Queues the guest's bytes and hands them back oldest first, or gives nullopt when none are
 * waiting.
 */
#include "next/loopback_endpoint.hpp"

namespace next {

void LoopbackEndpoint::write_byte(std::uint8_t byte) {
    if (ring_.size() < capacity) ring_.push_back(byte);
}

std::optional<std::uint8_t> LoopbackEndpoint::read_byte() {
    if (ring_.empty()) return std::nullopt;
    const std::uint8_t byte = ring_.front();
    ring_.pop_front();
    return byte;
}

}  // namespace next
