/*
 * Turns debugger events into the text or JSON sent to a client and keeps that client's event
 * count. write_reply is the way in for a received item: it advances the caller's counter, picks a
 * renderer by client mode and event kind, and closes the rendering with an empty line. The JSON
 * renderers build an object and pass it through dump, which settles the escaping. Buffer and
 * counter belong to the caller; no state is kept here.
 */
#include "debugger/zqp/events.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/utf8.hpp"

namespace debugger::zqp {

namespace {

using remote::StopReason;
using remote::ZqpEvent;

const char* text_form(StopReason reason) {
    switch (reason) {
    case StopReason::Breakpoint: return "bp";
    case StopReason::Pause: return "pause";
    case StopReason::Step: return "step";
    case StopReason::Assertion: return "assert";
    case StopReason::FrameLimit: return "frame_limit";
    }
    return "";
}

// JSON clients get longer names for two reasons: Breakpoint is "breakpoint" here but "bp" in text,
// Assertion "assertion" but "assert". A new reason needs a case in both switches.
const char* json_form(StopReason reason) {
    switch (reason) {
    case StopReason::Breakpoint: return "breakpoint";
    case StopReason::Pause: return "pause";
    case StopReason::Step: return "step";
    case StopReason::Assertion: return "assertion";
    case StopReason::FrameLimit: return "frame_limit";
    }
    return "";
}

template <typename T>
nlohmann::json or_null(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Compact, keys sorted (the object type is an ordered map); DEL is escaped
// as the other control characters are.
std::string dump(const nlohmann::json& object) {
    // Indent -1 keeps the object on one line, ensure_ascii false leaves non-ASCII characters as
    // UTF-8, and the replace handler puts U+FFFD in place of invalid bytes where the default would
    // throw.
    const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string escaped;
    escaped.reserve(text.size());
    // Going byte by byte cannot split a character: the bytes of a multi-byte UTF-8 sequence are
    // all 0x80 or above, so 0x7F can only be DEL itself.
    for (const char c : text) {
        if (c == '\x7f') {
            escaped += "\\u007f";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

void add_saturating(std::uint64_t& counter, std::uint64_t amount) {
    // Compares with the room left, since the sum itself could wrap: with the counter 2 below the
    // maximum, an amount of 5 exceeds 2 and the counter is set to the maximum.
    counter = amount > std::numeric_limits<std::uint64_t>::max() - counter ? std::numeric_limits<std::uint64_t>::max()
                                                                           : counter + amount;
}

}  // namespace

std::string render_text(const ZqpEvent::Stopped& stopped) {
    std::string line = fmt::format("*stopped pc={:04X} reason={}", stopped.pc, text_form(stopped.reason));
    if (stopped.breakpoint_id) line += fmt::format(" id={}", *stopped.breakpoint_id);
    if (stopped.source) line += " at=" + common::escape_controls(*stopped.source);
    if (stopped.audio_capture) {
        line += fmt::format(" audio=cut frames={}/{}", stopped.audio_capture->frames, stopped.audio_capture->limit);
    }
    return line;
}

std::string render_script_error(const ZqpEvent::ScriptLog& log) {
    return "*script error " + common::escape_controls(log.message);
}

std::string render_json(const ZqpEvent& event, std::uint64_t sequence) {
    nlohmann::json object;
    if (const auto* stopped = std::get_if<ZqpEvent::Stopped>(&event.event)) {
        nlohmann::json assertion(nullptr);
        if (stopped->assertion) {
            assertion = {{"claim", stopped->assertion->claim},
                         {"message", or_null(stopped->assertion->message)},
                         {"site", stopped->assertion->site}};
        }
        nlohmann::json audio_capture(nullptr);
        if (stopped->audio_capture) {
            audio_capture = {{"frames", stopped->audio_capture->frames}, {"limit", stopped->audio_capture->limit}};
        }
        object = {{"assertion", assertion},
                  {"audio_capture", audio_capture},
                  {"breakpoint_id", or_null(stopped->breakpoint_id)},
                  {"event", "stopped"},
                  {"frame", stopped->frame},
                  {"pc", stopped->pc},
                  {"reason", json_form(stopped->reason)},
                  {"sequence", sequence},
                  {"source", or_null(stopped->source)}};
    } else {
        // std::get throws std::bad_variant_access for another alternative, so a new event kind
        // needs its own branch before this one.
        const auto& log = std::get<ZqpEvent::ScriptLog>(event.event);
        // truncated comes from comparing sizes: 5000 original bytes with a 4096-byte message gives
        // true, equal sizes give false.
        object = {{"event", "script_log"},
                  {"frame", or_null(log.frame)},
                  {"handler", log.handler},
                  {"level", log.level == ZqpEvent::Level::Info ? "info" : "error"},
                  {"message", log.message},
                  {"original_bytes", log.original_bytes},
                  {"pc", or_null(log.pc)},
                  {"sequence", sequence},
                  {"truncated", log.original_bytes > log.message.size()}};
    }
    return dump(object);
}

std::string render_lost(std::uint64_t count, std::uint64_t sequence) {
    return dump({{"count", count}, {"event", "lost"}, {"sequence", sequence}});
}

std::string render_invalid_request(std::string_view message) {
    return dump({{"error", {{"code", "invalid_request"}, {"message", message}}}, {"id", nullptr}});
}

EventOutcome write_reply(remote::OutputBuffer& out, const remote::BroadcastReceived<ZqpEvent>& received,
                         bool json_mode, std::uint64_t& sequence) {
    if (std::holds_alternative<remote::Closed>(received)) return EventOutcome::ReceiverClosed;
    if (const auto* lagged = std::get_if<remote::Lagged>(&received)) {
        // Lost events use up numbers too, so the count shows the gap: at sequence 4 a lag of 3
        // gives 7, and the next event is 8. A text client gets no output for the loss.
        add_saturating(sequence, lagged->count);
        if (json_mode) {
            out.append(render_lost(lagged->count, sequence));
            out.append("\n\n");
        }
        return EventOutcome::Continue;
    }
    if (const auto* event = std::get_if<ZqpEvent>(&received)) {
        // Counted before the mode is looked at, so an info log that a text client is not shown
        // still uses up a number.
        add_saturating(sequence, 1);
        if (json_mode) {
            out.append(render_json(*event, sequence));
        } else if (const auto* stopped = std::get_if<ZqpEvent::Stopped>(&event->event)) {
            out.append(render_text(*stopped));
        } else if (const auto& log = std::get<ZqpEvent::ScriptLog>(event->event); log.level == ZqpEvent::Level::Error) {
            out.append(render_script_error(log));
        } else {
            return EventOutcome::Continue;  // a text client sees the script's errors only
        }
        out.append("\n\n");
    }
    return EventOutcome::Continue;
}

}  // namespace debugger::zqp
