#pragma once
// DZRP message framing. A request is a u32 little-endian payload length,
// a sequence byte, a command byte and the payload; a reply is a u32 length
// of payload plus one, the sequence byte and the payload; a notification is
// a reply with sequence 0.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "debugger/remote/events.hpp"

namespace debugger::dzrp {

inline constexpr std::uint32_t max_payload_length = 16 * 1024 * 1024;

struct Frame {
    std::uint8_t sequence = 0;
    std::uint8_t command = 0;
    std::vector<std::uint8_t> payload;
};

// Reads request frames from a byte stream in pieces. The payload buffer
// grows with the bytes that arrive, never from the length field alone.
class FrameReader {
public:
    // Bytes the frame in progress still needs, at most `chunk`: a reader
    // that takes no more than this never reads past the current frame.
    std::size_t wanted(std::size_t chunk) const;

    // Consumes bytes from the front of `input` until a frame is complete or
    // the input is used up; the frame, when one completed. A length over
    // the cap is an error, and the reader takes nothing after it.
    common::Result<std::optional<Frame>> feed(std::span<const std::uint8_t>& input);

private:
    std::uint8_t header_[6] = {};
    std::size_t header_filled_ = 0;
    std::uint32_t length_ = 0;
    Frame frame_;
    bool failed_ = false;
};

std::vector<std::uint8_t> encode_reply(std::uint8_t sequence, std::span<const std::uint8_t> payload);
// NTF_PAUSE for a stop event.
std::vector<std::uint8_t> encode_notification(const remote::StopEvent& event);

}  // namespace debugger::dzrp
