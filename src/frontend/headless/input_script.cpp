/*
 * Turns the text of the two scripts into entry lists, then answers for a given frame what keys and
 * mouse input they produce. Parsing cuts the text at white space and each entry at its first
 * colon, and range-checks the numbers before they are narrowed. ScriptedInput sorts both lists by
 * frame once, and its lookups need that order for their binary searches. The lookups change no
 * state, so frames may be asked for in any order or more than once. keyboard() and
 * warn_if_behind() share held_until(), so they agree on when a press ends.
 */
#include "frontend/headless/input_script.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "frontend/zqp/key_chord.hpp"

namespace frontend::headless {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::headless");
    return instance;
}

// Length of the Unicode white-space character at the start of `text`, else 0.
std::size_t white_space_length(std::string_view text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and the
    // comparisons below would miss them.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Read with no length check, so `text` must not be empty; split_entries() calls this only
    // while i < text.size().
    const unsigned char first = byte(0);
    if ((first >= 0x09 && first <= 0x0D) || first == 0x20) return 1;
    if (first == 0xC2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (text.size() < 3) return 0;
    // Decodes a three-byte UTF-8 sequence: E3 80 80 gives 0x3000. The value means something only
    // once the next line has checked the lead and continuation bytes.
    const std::uint32_t code = (first & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    if ((first & 0xF0) != 0xE0 || (byte(1) & 0xC0) != 0x80 || (byte(2) & 0xC0) != 0x80) return 0;
    const bool space = code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 ||
                       code == 0x202F || code == 0x205F || code == 0x3000;
    return space ? 3 : 0;
}

// The pieces of `text` between runs of white space, empty ones dropped.
std::vector<std::string_view> split_entries(std::string_view text) {
    std::vector<std::string_view> entries;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t space = white_space_length(text.substr(i));
        if (space == 0) {
            // One byte at a time, even inside a longer character: a continuation byte (0x80 to
            // 0xBF) never matches as the start of white space, so no character is cut in two.
            ++i;
            continue;
        }
        if (i > start) entries.push_back(text.substr(start, i - start));
        i += space;
        start = i;
    }
    if (start < text.size()) entries.push_back(text.substr(start));
    return entries;
}

// ASCII decimal digits after an optional sign ("+", or "-" when min is
// negative), within [min, max].
std::optional<std::int64_t> parse_decimal(std::string_view text, std::int64_t min, std::int64_t max) {
    bool negative = false;
    // With min at 0 a "-" is not taken as a sign and then fails as a non-digit.
    if (!text.empty() && (text[0] == '+' || (text[0] == '-' && min < 0))) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Catches a lone sign as well as empty text.
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > max + 1) return std::nullopt;  // keeps the sum small; -min <= max + 1 here
    }
    if (negative) value = -value;
    // The loop lets one more than max through for the sake of min: with -32768..32767, "-32768"
    // leaves it as 32768 and fits once negated, while "32768" is refused here.
    if (value < min || value > max) return std::nullopt;
    return value;
}

// The limits passed to parse_decimal() are those of the 32-bit type, so the cast loses nothing.
std::optional<std::uint32_t> parse_frame(std::string_view text) {
    const auto value = parse_decimal(text, 0, std::numeric_limits<std::uint32_t>::max());
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// The entry split at its first ":"; none without one.
struct FramedEntry {
    std::string_view frame;
    std::string_view rest;
};

// Later colons stay in `rest`. Both parts are views into the script text, which must outlive them.
std::optional<FramedEntry> split_frame(std::string_view entry) {
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return FramedEntry{entry.substr(0, colon), entry.substr(colon + 1)};
}

// Keeps empty pieces, unlike split_entries(): "1,,0" gives three fields, so the field count holds
// and parse_decimal() then refuses the empty one.
std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// A scripted key is held for this many frames from its entry's frame, up to
// the returned frame (exclusive, saturating at 2^32 - 1).
constexpr std::uint32_t kHeldFrames = 8;
std::uint32_t held_until(std::uint32_t frame) {
    constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
    // Compares before adding so that the sum cannot wrap: frame 10 gives 18, and a frame less than
    // 8 from the maximum gives the maximum.
    return frame > kLast - kHeldFrames ? kLast : frame + kHeldFrames;
}

template <typename... Values>
common::Error bad_entry(fmt::format_string<Values...> format, Values&&... values) {
    return common::Error(fmt::format(format, std::forward<Values>(values)...));
}

// Saturates instead of wrapping: a sum of 40000 becomes 32767 as int16_t, where a bare cast would
// turn the motion negative.
template <class T>
T clamp_to(std::int64_t value) {
    return static_cast<T>(
        std::clamp<std::int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

}  // namespace

common::Result<KeyScript> parse_keys_script(std::string_view text) {
    KeyScript script;
    for (const std::string_view entry : split_entries(text)) {
        const auto parts = split_frame(entry);
        if (!parts) return bad_entry("`{}` — expected `frame:key`, no `:` found", entry);
        const auto frame = parse_frame(parts->frame);
        if (!frame) return bad_entry("`{}` — frame `{}` is not a number", entry, parts->frame);
        const auto rows = zqp::parse_key_chord(parts->rest, zqp::ArrowKeys::Digits);
        if (!rows) return bad_entry("`{}` — `{}` is not a known key or `+`-joined chord", entry, parts->rest);
        for (std::uint64_t row = 0; row < rows->size(); ++row) {
            // A chord's rows have a clear bit for a pressed key, the entry a set one: 0xFE is
            // stored as 0x01. Untouched rows add no entry.
            if ((*rows)[row] != 0xFF) {
                script.push_back({row, *frame, static_cast<std::uint8_t>(~(*rows)[row])});
            }
        }
    }
    return script;
}

common::Result<MouseScript> parse_mouse_script(std::string_view text) {
    MouseScript script;
    for (const std::string_view entry : split_entries(text)) {
        const auto parts = split_frame(entry);
        if (!parts) return bad_entry("`{}` — expected `frame:dx,dy,buttons[,wheel]`, no `:` found", entry);
        const auto frame = parse_frame(parts->frame);
        if (!frame) return bad_entry("`{}` — frame `{}` is not a number", entry, parts->frame);
        const auto fields = split_fields(parts->rest);
        if (fields.size() < 3 || fields.size() > 4) {
            return bad_entry("`{}` — expected 3 or 4 fields after the `:`, found {}", entry, fields.size());
        }
        const auto dx = parse_decimal(fields[0], -32768, 32767);
        const auto dy = parse_decimal(fields[1], -32768, 32767);
        if (!dx || !dy) return bad_entry("`{}` — dx/dy must be signed numbers", entry);
        const auto buttons = parse_decimal(fields[2], 0, 255);
        if (!buttons) return bad_entry("`{}` — buttons `{}` is not a number", entry, fields[2]);
        // Checked apart from the parse for a clearer message: 8 is called a bad bitmask, 256 not a
        // number.
        if (*buttons > 7) return bad_entry("`{}` — buttons `{}` is not a 1/2/4 bitmask", entry, fields[2]);
        std::int64_t wheel = 0;
        if (fields.size() == 4) {
            const auto parsed = parse_decimal(fields[3], -128, 127);
            if (!parsed) return bad_entry("`{}` — wheel `{}` is not a signed number", entry, fields[3]);
            wheel = *parsed;
        }
        script.push_back({*frame, static_cast<std::int16_t>(*dx), static_cast<std::int16_t>(*dy),
                          static_cast<std::uint8_t>(*buttons), static_cast<std::int8_t>(wheel)});
    }
    return script;
}

// none_of() is true of an empty list, hence the empty() tests. With a start at frame 100, a key
// entry at 93 is held until 101 and keeps the warning away, but one at 92 ends at 100 and does
// not.
void warn_if_behind(const KeyScript& keys, const MouseScript& mouse, std::uint32_t start_frame) {
    const auto held_then = [&](const KeyScriptEntry& e) { return held_until(e.frame) > start_frame; };
    if (!keys.empty() && std::none_of(keys.begin(), keys.end(), held_then)) {
        logger()->warn("--keys: every entry is before frame {}, where the machine starts", start_frame);
    }
    const auto due_then = [&](const MouseScriptEntry& e) { return e.frame >= start_frame; };
    if (!mouse.empty() && std::none_of(mouse.begin(), mouse.end(), due_then)) {
        logger()->warn("--mouse: every entry is before frame {}, where the machine starts", start_frame);
    }
}

// The sort has to be stable for the mouse: among entries of one frame, the last written decides
// the buttons. Key entries of one frame combine the same way in either order.
ScriptedInput::ScriptedInput(KeyScript keys, MouseScript mouse) : keys_(std::move(keys)), mouse_(std::move(mouse)) {
    std::stable_sort(keys_.begin(), keys_.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
    std::stable_sort(mouse_.begin(), mouse_.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
}

std::array<std::uint8_t, 8> ScriptedInput::keyboard(std::uint32_t f) const {
    std::array<std::uint8_t, 8> rows = zqp::kNoKeys;
    // The oldest entry that can still be held: for f = 20 it is frame 13, held until 21. Below
    // frame 7 the subtraction would wrap, so the search starts at 0.
    const std::uint32_t earliest = f >= kHeldFrames - 1 ? f - (kHeldFrames - 1) : 0;
    auto it = std::lower_bound(keys_.begin(), keys_.end(), earliest,
                               [](const KeyScriptEntry& entry, std::uint32_t frame) { return entry.frame < frame; });
    for (; it != keys_.end() && it->frame <= f; ++it) {
        // Clearing bits lets overlapping presses add up. Inside this window the test fails only at
        // f = 2^32 - 1, where the saturated end is exclusive. The row is used as an index
        // unchecked, so entries must keep it within 0..7.
        if (f < held_until(it->frame)) rows[it->row] &= static_cast<std::uint8_t>(~it->bits);
    }
    return rows;
}

MouseFrame ScriptedInput::mouse(std::uint32_t f) const {
    const auto by_frame = [](const MouseScriptEntry& entry, std::uint32_t frame) { return entry.frame < frame; };
    const auto first = std::lower_bound(mouse_.begin(), mouse_.end(), f, by_frame);
    // Summed in 64 bits and clamped once at the end, so opposite motions cancel before the limit
    // applies.
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    std::int64_t wheel = 0;
    auto it = first;
    for (; it != mouse_.end() && it->frame == f; ++it) {
        dx += it->dx;
        dy += it->dy;
        wheel += it->wheel;
    }
    MouseFrame frame{clamp_to<std::int16_t>(dx), clamp_to<std::int16_t>(dy), 0, clamp_to<std::int8_t>(wheel)};
    // `it` now stands just past the last entry at or before f, even when f has none of its own.
    // With buttons 1 at frame 10 and 0 at frame 20, frame 15 has no motion but still buttons 1.
    if (it != mouse_.begin()) frame.buttons = std::prev(it)->buttons;
    return frame;
}

}  // namespace frontend::headless
