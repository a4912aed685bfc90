/*
 * Carries out one DZRP request frame at a time. dispatch builds a short-lived Dispatcher, whose
 * run picks a case by command number and checks the payload length before reading fixed fields.
 * Some commands are answered at once; the rest go through ask, which queues a request for the
 * emulation thread and returns a closure that the caller polls for the reply. Each such case also
 * names the reply to give if the channel closes unanswered. The helpers at the end parse and build
 * payloads and make client text printable.
 */
#include "debugger/dzrp/commands.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/little_endian.hpp"
#include "common/utf8.hpp"

namespace debugger::dzrp {

namespace {

using remote::Bytes;
using remote::Done;
using remote::DzrpRequest;

// These values arrive as the command byte of a frame, so they are fixed by the protocol. Numbers
// in the gaps, such as 13 or 24, end in the default case of run.
enum Command : std::uint8_t {
    cmd_init = 1,
    cmd_close = 2,
    cmd_get_registers = 3,
    cmd_set_register = 4,
    cmd_write_bank = 5,
    cmd_continue = 6,
    cmd_pause = 7,
    cmd_read_mem = 8,
    cmd_write_mem = 9,
    cmd_set_slot = 10,
    cmd_get_tbblue_reg = 11,
    cmd_set_border = 12,
    cmd_loopback = 15,
    cmd_get_sprites_palette = 16,
    cmd_get_sprites_clip_window_and_control = 17,
    cmd_get_sprites = 18,
    cmd_get_sprite_patterns = 19,
    cmd_read_port = 20,
    cmd_write_port = 21,
    cmd_exec_asm = 22,
    cmd_interrupt_on_off = 23,
    cmd_add_breakpoint = 40,
    cmd_remove_breakpoint = 41,
    cmd_add_watchpoint = 42,
    cmd_remove_watchpoint = 43,
};

// A reply without payload is still a reply; "not answered yet" is expressed by an empty optional
// from a PendingReply.
Reply empty() { return {}; }
Reply empty_then_close() { return {{}, true}; }
Reply bytes(std::vector<std::uint8_t> payload) { return {std::move(payload), false}; }

// Error 1 and a NUL-terminated text.
Bytes error_text(std::string_view text) {
    Bytes reply{0x01};
    reply.insert(reply.end(), text.begin(), text.end());
    reply.push_back(0x00);
    return reply;
}
// Call only with a result that holds an error.
Bytes refusal(const common::Result<void>& result) { return error_text(result.error().to_string()); }

class Dispatcher {
public:
    // Keeps a view of the frame's payload and references to the other arguments, so an instance
    // must not outlive the dispatch call. Whatever a pending reply needs later has to be moved
    // into its closure.
    Dispatcher(const Frame& frame, remote::RequestSender<DzrpRequest>& requests,
               const std::shared_ptr<const remote::Waker>& waker, const common::log::Logger& log)
        : payload_(frame.payload), requests_(requests), waker_(waker), log_(log) {}

    Dispatched run(std::uint8_t command);

private:
    // Sends the request `build(reply_sender)` makes; the reply becomes
    // `on_value(value)`, a closed channel `on_closed`.
    template <typename T, typename Build, typename OnValue>
    Dispatched ask(Build build, OnValue on_value, Reply on_closed) {
        // The sender travels inside the request and the receiver stays in the returned closure, so
        // each request has its own channel and replies cannot be mixed up.
        auto [sender, receiver] = remote::make_reply_channel<T>(waker_);
        // build runs here, before ask returns. That is why the callers' build lambdas may capture
        // locals and the payload by reference, while on_value runs later and must own what it
        // uses.
        requests_.send(DzrpRequest{build(std::move(sender))});
        return PendingReply([receiver = std::move(receiver), on_value = std::move(on_value),
                             on_closed = std::move(on_closed)]() mutable -> std::optional<Reply> {
            auto received = receiver.try_receive();
            // Nothing has arrived yet: the poll returns without blocking and the caller asks again
            // later.
            if (std::holds_alternative<remote::Empty>(received)) return std::nullopt;
            // The sender is gone without an answer, so the prepared fallback ends the wait instead
            // of leaving the client hanging.
            if (std::holds_alternative<remote::Closed>(received)) return on_closed;
            return on_value(std::move(std::get<T>(received)));
        });
    }
    template <typename Build>
    Dispatched ask_bytes(Build build, Reply on_closed) {
        return ask<Bytes>(build, [](Bytes value) { return bytes(std::move(value)); }, std::move(on_closed));
    }
    template <typename Build>
    Dispatched ask_done(Build build, Reply on_closed) {
        return ask<Done>(build, [](Done) { return empty(); }, std::move(on_closed));
    }
    // Does no length check of its own; the caller must know that the payload holds at least at + 2
    // bytes.
    std::uint16_t u16(std::size_t at) const { return common::read_u16le(payload_, at); }

    Dispatched init();
    Dispatched continue_running();
    Dispatched add_breakpoint();

    std::span<const std::uint8_t> payload_;
    remote::RequestSender<DzrpRequest>& requests_;
    const std::shared_ptr<const remote::Waker>& waker_;
    const common::log::Logger& log_;
};

Dispatched Dispatcher::run(std::uint8_t command) {
    using Sender = remote::ReplySender<Bytes>;
    using DoneSender = remote::ReplySender<Done>;
    // Every case that reads a fixed field compares size first. A payload that is too short gets an
    // immediate reply and nothing is sent to the emulation thread.
    const std::size_t size = payload_.size();
    switch (command) {
    case cmd_init:
        return init();
    case cmd_close:
        // ClientGone carries no reply sender, so there is nothing to wait for and the closing
        // reply is returned at once.
        requests_.send(DzrpRequest{DzrpRequest::ClientGone{}});
        return empty_then_close();
    case cmd_get_registers:
        return ask_bytes([](Sender reply) { return DzrpRequest::GetRegisters{std::move(reply)}; }, empty());
    case cmd_set_register:
        // One byte for the register number and two for the value.
        if (size < 3) return empty();
        return ask_done(
            [&](DoneSender reply) { return DzrpRequest::SetRegister{payload_[0], u16(1), std::move(reply)}; },
            empty_then_close());
    case cmd_write_bank: {
        // Error 1 followed by an empty NUL-terminated text, the same shape that error_text
        // produces.
        if (size < 1) return bytes({0x01, 0x00});
        return ask<common::Result<void>>(
            [&](remote::ReplySender<common::Result<void>> reply) {
                // Byte 0 is the bank and the rest is data, copied because the request outlives the
                // frame's buffer. A payload of one byte gives an empty write.
                return DzrpRequest::WriteBank{payload_[0], Bytes(payload_.begin() + 1, payload_.end()),
                                              std::move(reply)};
            },
            [](const common::Result<void>& written) { return bytes(written ? Bytes{0x00, 0x00} : refusal(written)); },
            bytes(error_text("bank write rejected")));
    }
    case cmd_continue:
        return continue_running();
    case cmd_pause:
        return ask_done([](DoneSender reply) { return DzrpRequest::Pause{std::move(reply)}; }, empty_then_close());
    case cmd_read_mem:
        // Byte 0 is not used: the address is at 1 and the size at 3, which makes five bytes. 00 00
        // 80 10 00 asks for 16 bytes from 0x8000.
        if (size < 5) return empty();
        return ask_bytes(
            [&](Sender reply) { return DzrpRequest::ReadMemory{u16(1), u16(3), std::move(reply)}; }, empty());
    case cmd_write_mem:
        // Same layout as a read up to the address; everything from byte 3 on is data, so the
        // length of the write follows from the payload size.
        if (size < 3) return empty();
        return ask_done(
            [&](DoneSender reply) {
                return DzrpRequest::WriteMemory{u16(1), Bytes(payload_.begin() + 3, payload_.end()),
                                                std::move(reply)};
            },
            empty_then_close());
    case cmd_set_slot:
        // A lone error byte here, while an error reported by the emulation thread also carries its
        // text.
        if (size < 2) return bytes({0x01});
        return ask<common::Result<void>>(
            [&](remote::ReplySender<common::Result<void>> reply) {
                return DzrpRequest::SetSlot{payload_[0], payload_[1], std::move(reply)};
            },
            [](const common::Result<void>& set) { return bytes(set ? Bytes{0x00} : refusal(set)); }, bytes({0x01}));
    case cmd_get_tbblue_reg:
        if (size < 1) return bytes({0x00});
        return ask<std::uint8_t>(
            [&](remote::ReplySender<std::uint8_t> reply) {
                return DzrpRequest::GetNextReg{payload_[0], std::move(reply)};
            },
            [](std::uint8_t value) { return bytes({value}); }, bytes({0x00}));
    case cmd_set_border:
        if (size < 1) return empty();
        return ask_done([&](DoneSender reply) { return DzrpRequest::SetBorder{payload_[0], std::move(reply)}; },
                        empty_then_close());
    case cmd_loopback:
        // Echoes the payload without involving the emulation thread.
        return bytes(Bytes(payload_.begin(), payload_.end()));
    case cmd_get_sprites_palette:
        // The fallback has 512 zero bytes, so the client still gets a palette block instead of an
        // empty payload.
        return ask_bytes([](Sender reply) { return DzrpRequest::GetSpritePalette{std::move(reply)}; },
                         bytes(Bytes(512, 0)));
    case cmd_get_sprites_clip_window_and_control:
        return ask<std::array<std::uint8_t, 5>>(
            [](remote::ReplySender<std::array<std::uint8_t, 5>> reply) {
                return DzrpRequest::GetSpriteClip{std::move(reply)};
            },
            [](std::array<std::uint8_t, 5> clip) { return bytes(Bytes(clip.begin(), clip.end())); },
            bytes(Bytes(5, 0)));
    case cmd_get_sprites:
        if (size < 2) return empty();
        return ask_bytes(
            [&](Sender reply) { return DzrpRequest::GetSprites{payload_[0], payload_[1], std::move(reply)}; },
            empty());
    case cmd_get_sprite_patterns:
        if (size < 2) return empty();
        return ask_bytes(
            [&](Sender reply) {
                return DzrpRequest::GetSpritePatterns{payload_[0], payload_[1], std::move(reply)};
            },
            empty());
    case cmd_read_port:
        // A port number that is cut short reads as 0xFF.
        if (size < 2) return bytes({0xFF});
        return ask<std::uint8_t>(
            [&](remote::ReplySender<std::uint8_t> reply) { return DzrpRequest::PortRead{u16(0), std::move(reply)}; },
            [](std::uint8_t value) { return bytes({value}); }, empty_then_close());
    case cmd_write_port:
        if (size < 3) return empty();
        return ask_done(
            [&](DoneSender reply) { return DzrpRequest::PortWrite{u16(0), payload_[2], std::move(reply)}; },
            empty_then_close());
    case cmd_exec_asm:
        return ask_bytes(
            [&](Sender reply) {
                // The whole payload is the code to run, with no header to skip. If the channel
                // closes, the reply is error 2 with all four register pairs zero.
                return DzrpRequest::ExecAsm{Bytes(payload_.begin(), payload_.end()), std::move(reply)};
            },
            bytes(exec_asm_reply(2, 0, 0, 0, 0)));
    case cmd_interrupt_on_off:
        if (size < 1) return empty();
        // Any nonzero byte counts as on.
        return ask_done(
            [&](DoneSender reply) { return DzrpRequest::SetInterrupts{payload_[0] != 0, std::move(reply)}; },
            empty_then_close());
    case cmd_add_breakpoint:
        return add_breakpoint();
    case cmd_remove_breakpoint:
        if (size < 2) return empty();
        return ask_done(
            [&](DoneSender reply) { return DzrpRequest::RemoveBreakpoint{u16(0), std::move(reply)}; },
            empty_then_close());
    case cmd_add_watchpoint:
    case cmd_remove_watchpoint:
        // Both watchpoint commands are refused with error 1 whatever their payload, so the client
        // learns that no watch was set or removed.
        log_->warn("dzrp: watchpoints are not supported on this remote type — refusing");
        return bytes({0x01});
    default:
        // An unknown command still gets a reply, so a client waiting for its sequence number is
        // not left without one.
        log_->warn("dzrp: command {} not implemented — empty reply", command);
        return empty();
    }
}

// The version and name are only logged. A payload that is too short causes a warning, but the Init
// request is sent all the same. The name comes from the client, so it is escaped before it enters
// a log line.
Dispatched Dispatcher::init() {
    if (const auto init = parse_init(payload_)) {
        log_->info("dzrp: client '{}' speaks DZRP {}.{}.{}", escape_text(init->program_name), init->version[0],
                   init->version[1], init->version[2]);
    } else {
        log_->warn("dzrp: CMD_INIT payload too short for a version triple");
    }
    return ask_bytes([](remote::ReplySender<Bytes> reply) { return DzrpRequest::Init{std::move(reply)}; }, empty());
}

Dispatched Dispatcher::continue_running() {
    std::optional<std::uint16_t> breakpoint1, breakpoint2;
    std::uint8_t mode = 0;
    std::uint16_t start = 0, end = 0;
    // Eleven bytes: flag and address of the first breakpoint (0, 1-2), the same for the second (3,
    // 4-5), the mode (6), then start and end (7-8, 9-10). Anything shorter continues with no
    // breakpoints, mode 0 and an empty range, not with a partly read payload.
    if (payload_.size() >= 11) {
        if (payload_[0] != 0) breakpoint1 = u16(1);
        if (payload_[3] != 0) breakpoint2 = u16(4);
        mode = payload_[6];
        start = u16(7);
        end = u16(9);
    }
    // Checked first so that the address strings are not formatted when debug logging is off.
    if (log_->should_log(spdlog::level::debug)) {
        const auto address = [](std::optional<std::uint16_t> at) {
            return at ? fmt::format("${:04X}", *at) : std::string("-");
        };
        log_->debug("dzrp: CONTINUE bp1={} bp2={} mode={} range=({:04X}, {:04X}) (payload {} bytes)",
                    address(breakpoint1), address(breakpoint2), mode, start, end, payload_.size());
    }
    return ask_done(
        [&](remote::ReplySender<Done> reply) {
            return DzrpRequest::Continue{mode, start, end, breakpoint1, breakpoint2, std::move(reply)};
        },
        empty_then_close());
}

Dispatched Dispatcher::add_breakpoint() {
    // Id 0 stands for "not added" in the replies below, and the same value answers a payload
    // without a full address.
    if (payload_.size() < 2) return bytes({0x00, 0x00});
    std::optional<std::uint8_t> page;
    // The page is sent plus one so that 0 can mean no page: 5 selects page 4. A payload that ends
    // after the address also leaves it unset.
    if (payload_.size() > 2 && payload_[2] != 0) page = static_cast<std::uint8_t>(payload_[2] - 1);
    std::string condition;
    if (payload_.size() > 3) condition = read_cstring(payload_.subspan(3));
    return ask<std::optional<std::uint16_t>>(
        [&](remote::ReplySender<std::optional<std::uint16_t>> reply) {
            return DzrpRequest::AddBreakpoint{u16(0), page, std::move(condition), std::move(reply)};
        },
        [](std::optional<std::uint16_t> id) {
            Bytes reply(2);
            // A refused breakpoint has no id and becomes 0; id 0x0102 goes out as 02 01.
            common::write_u16le(reply, 0, id.value_or(0));
            return bytes(std::move(reply));
        },
        bytes({0x00, 0x00}));
}

}  // namespace

Dispatched dispatch(const Frame& frame, remote::RequestSender<remote::DzrpRequest>& requests,
                    const std::shared_ptr<const remote::Waker>& waker, const common::log::Logger& log) {
    // The Dispatcher is a temporary that ends with this statement; only the returned variant lives
    // on.
    return Dispatcher(frame, requests, waker, log).run(frame.command);
}

std::optional<InitPayload> parse_init(std::span<const std::uint8_t> payload) {
    if (payload.size() < 3) return std::nullopt;
    // With exactly three bytes the subspan is empty, and so is the program name.
    return InitPayload{{payload[0], payload[1], payload[2]}, read_cstring(payload.subspan(3))};
}

std::string read_cstring(std::span<const std::uint8_t> bytes) {
    // Without a NUL the search stops at the end of the span, so an unterminated text is taken
    // whole.
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return common::utf8_lossy(bytes.first(static_cast<std::size_t>(end - bytes.begin())));
}

std::vector<std::uint8_t> exec_asm_reply(std::uint8_t error, std::uint16_t af, std::uint16_t bc, std::uint16_t de,
                                         std::uint16_t hl) {
    // One error byte and four 16-bit registers, at offsets 1, 3, 5 and 7.
    std::vector<std::uint8_t> reply(9);
    reply[0] = error;
    common::write_u16le(reply, 1, af);
    common::write_u16le(reply, 3, bc);
    common::write_u16le(reply, 5, de);
    common::write_u16le(reply, 7, hl);
    return reply;
}

std::string escape_text(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        // continue moves on to the next byte of the text, past the checks below the switch.
        case '\\': escaped += "\\\\"; continue;
        case '"': escaped += "\\\""; continue;
        case '\n': escaped += "\\n"; continue;
        case '\r': escaped += "\\r"; continue;
        case '\t': escaped += "\\t"; continue;
        case '\0': escaped += "\\0"; continue;
        default: break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            escaped += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, the C1 controls
            escaped += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
        } else {
            escaped += static_cast<char>(byte);
        }
    }
    return escaped;
}

}  // namespace debugger::dzrp
