#pragma once
// The --keys and --mouse scripts: key chords and mouse motion at chosen
// frames.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace frontend::headless {

struct KeyScriptEntry {
    std::uint64_t row = 0;    // keyboard half-row 0..7
    std::uint32_t frame = 0;  // first frame of the press
    std::uint8_t bits = 0;    // keys of the row pressed (set bit = pressed)

    bool operator==(const KeyScriptEntry&) const = default;
};

struct MouseScriptEntry {
    std::uint32_t frame = 0;
    std::int16_t dx = 0;
    std::int16_t dy = 0;
    std::uint8_t buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle
    std::int8_t wheel = 0;

    bool operator==(const MouseScriptEntry&) const = default;
};

// In the order the entries were written; one key entry per row a chord touches.
using KeyScript = std::vector<KeyScriptEntry>;
using MouseScript = std::vector<MouseScriptEntry>;

// "frame:chord" entries separated by white space, e.g. "1300:enter 10:caps+1";
// the first malformed entry fails the whole script, naming the entry and
// what is wrong with it.
common::Result<KeyScript> parse_keys_script(std::string_view text);

// "frame:dx,dy,buttons[,wheel]" entries separated by white space; fails as
// parse_keys_script does.
common::Result<MouseScript> parse_mouse_script(std::string_view text);

// Entries count the machine's own frames, so after a restored savestate or
// a boot none may be left to apply: warns "--keys: every entry is before
// frame N, where the machine starts" (and the same for --mouse) when no key
// entry is still held at `start_frame` or later, or no mouse entry lies
// there. Empty scripts are quiet.
void warn_if_behind(const KeyScript& keys, const MouseScript& mouse, std::uint32_t start_frame);

// The mouse input of one frame.
struct MouseFrame {
    std::int16_t dx = 0;
    std::int16_t dy = 0;
    std::uint8_t buttons = 0;
    std::int8_t wheel = 0;

    bool operator==(const MouseFrame&) const = default;
};

// Both scripts ordered by frame once, for the per-frame lookups.
class ScriptedInput {
public:
    ScriptedInput() = default;
    ScriptedInput(KeyScript keys, MouseScript mouse);

    // The scripted keyboard rows (0xFF = no key): every entry with
    // frame <= f < frame + 8 (the end saturating at 2^32 - 1) holds its keys.
    std::array<std::uint8_t, 8> keyboard(std::uint32_t f) const;

    // Motion and wheel summed over the entries of frame f exactly (clamped);
    // buttons of the last entry at or before f, 0 before the first.
    MouseFrame mouse(std::uint32_t f) const;

    bool empty() const { return keys_.empty() && mouse_.empty(); }

private:
    KeyScript keys_;      // stably sorted by frame
    MouseScript mouse_;   // stably sorted by frame
};

}  // namespace frontend::headless
