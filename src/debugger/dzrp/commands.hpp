#pragma once
// The DZRP command table: each request frame becomes an immediate reply or
// a request to the emulation thread whose reply (or closed channel) gives
// the reply payload. Command numbers 1 to 43; the others are unassigned.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/log.hpp"
#include "debugger/dzrp/framing.hpp"
#include "debugger/remote/request_queue.hpp"
#include "debugger/remote/requests.hpp"

namespace debugger::dzrp {

struct Reply {
    std::vector<std::uint8_t> payload;
    bool then_close = false;  // the connection ends once the reply is written

    bool operator==(const Reply&) const = default;
};

// Polled until the emulation thread has answered; none while it has not.
using PendingReply = std::function<std::optional<Reply>()>;
using Dispatched = std::variant<Reply, PendingReply>;

Dispatched dispatch(const Frame& frame, remote::RequestSender<remote::DzrpRequest>& requests,
                    const std::shared_ptr<const remote::Waker>& waker, const common::log::Logger& log);

struct InitPayload {
    std::array<std::uint8_t, 3> version;  // major, minor, patch
    std::string program_name;
};
// None when the payload is shorter than the version triple.
std::optional<InitPayload> parse_init(std::span<const std::uint8_t> payload);

// The text up to the first NUL or the end, invalid UTF-8 replaced by U+FFFD.
std::string read_cstring(std::span<const std::uint8_t> bytes);

// The EXEC_ASM reply: the error byte, then AF, BC, DE, HL little-endian.
std::vector<std::uint8_t> exec_asm_reply(std::uint8_t error, std::uint16_t af, std::uint16_t bc, std::uint16_t de,
                                         std::uint16_t hl);

// `text` fit for a log line: backslash and double quote preceded by a
// backslash, control characters escaped ("\n", "\u{1b}").
std::string escape_text(std::string_view text);

}  // namespace debugger::dzrp
