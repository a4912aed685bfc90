/*
 * Converts between a byte stream and DZRP messages. FrameReader collects a header and then its
 * payload over as many feed calls as needed, keeping its progress in members. The encode functions
 * build complete outgoing messages, with notifications passing through encode_reply.
 */
#include "debugger/dzrp/framing.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/little_endian.hpp"

namespace debugger::dzrp {

namespace {
constexpr std::size_t header_size = 6;  // length, sequence, command
constexpr std::uint8_t ntf_pause = 1;
}  // namespace

std::size_t FrameReader::wanted(std::size_t chunk) const {
    // Before the header is complete, length_ is not yet valid for this frame.
    if (header_filled_ < header_size) return header_size - header_filled_;
    return std::min<std::size_t>(chunk, length_ - frame_.payload.size());
}

common::Result<std::optional<Frame>> FrameReader::feed(std::span<const std::uint8_t>& input) {
    // A length error is permanent, as the start of the next frame is unknown.
    if (failed_) return common::Error(fmt::format("dzrp: payload length {} exceeds cap — closing", length_));
    while (header_filled_ < header_size) {
        if (input.empty()) return std::optional<Frame>{};
        header_[header_filled_++] = input.front();
        input = input.subspan(1);
        if (header_filled_ == 4) {
            length_ = common::read_u32le(header_, 0);
            if (length_ > max_payload_length) {
                failed_ = true;
                return common::Error(fmt::format("dzrp: payload length {} exceeds cap — closing", length_));
            }
        }
    }
    frame_.sequence = header_[4];
    frame_.command = header_[5];
    // Takes no more than this frame lacks; the rest stays in input for the next call.
    const std::size_t take = std::min<std::size_t>(input.size(), length_ - frame_.payload.size());
    frame_.payload.insert(frame_.payload.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(take));
    input = input.subspan(take);
    if (frame_.payload.size() < length_) return std::optional<Frame>{};
    header_filled_ = 0;
    return std::optional<Frame>(std::exchange(frame_, Frame{}));
}

std::vector<std::uint8_t> encode_reply(std::uint8_t sequence, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> message(5 + payload.size());
    // The outgoing length counts the sequence byte: three payload bytes give length 4 and an
    // eight-byte message.
    common::write_u32le(message, 0, static_cast<std::uint32_t>(payload.size() + 1));
    message[4] = sequence;
    std::copy(payload.begin(), payload.end(), message.begin() + 5);
    return message;
}

std::vector<std::uint8_t> encode_notification(const remote::StopEvent& event) {
    std::vector<std::uint8_t> payload(5);
    payload[0] = ntf_pause;
    payload[1] = event.break_reason;
    common::write_u16le(payload, 2, event.pc);
    payload[4] = event.page_plus_one;
    payload.insert(payload.end(), event.reason.begin(), event.reason.end());
    payload.push_back(0);
    // Sequence 0 is used because no request is being answered.
    return encode_reply(0, payload);
}

}  // namespace debugger::dzrp
