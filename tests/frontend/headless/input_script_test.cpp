/*
 * Checks frame-stamped keyboard and mouse scripts, from their text to the input a machine would
 * see on a given frame. The text goes through parse_keys_script or parse_mouse_script, and the
 * result is either compared entry by entry or handed to a ScriptedInput, which is then asked for
 * single frames. Another test passes both parsed scripts to warn_if_behind and compares the
 * captured log. The cases sit mostly in tables, so a new rule usually needs just one more row.
 */
#include "frontend/headless/input_script.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace frontend::headless {
namespace {

using Rows = std::array<std::uint8_t, 8>;
// Rows are active low: a held key clears its bit, so 0xFF is a row with nothing pressed.
constexpr Rows kNone{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Each pair gives the finished byte of a row, not a mask of keys to press: {1, 0xFC} means bits 0
// and 1 of row 1 are down. Rows left out stay 0xFF, and a row given twice keeps its last value.
Rows with(std::initializer_list<std::pair<int, std::uint8_t>> changed) {
    Rows rows = kNone;
    for (const auto& [row, value] : changed) rows[static_cast<std::size_t>(row)] = value;
    return rows;
}

// The script's entries, or its error naming the first bad entry.
template <typename Script>
void expect_parsed(const common::Result<Script>& parsed, const Script& entries, const std::string& error,
                   const char* text) {
    // An empty expected error marks a case that must parse, and the entries are compared only
    // then.
    if (error.empty()) {
        // ASSERT leaves this helper before the dereference below, but not the caller's loop, so
        // the remaining cases still run.
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().to_string();
        EXPECT_EQ(*parsed, entries) << text;
    } else {
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().to_string(), error) << text;
    }
}

// Unwraps a script that a test needs as input. A function returning a value cannot use ASSERT, so
// a parse failure is recorded and an empty script is returned in place of dereferencing an error.
template <typename Script>
Script parsed(const common::Result<Script>& script) {
    EXPECT_TRUE(script);
    return script ? *script : Script{};
}

TEST(KeysScript, EntriesOrTheFirstError) {
    struct Case {
        const char* text;
        // Entries read row, first frame, key mask: `5:up` is row 4 from frame 5 with bit 3. A
        // chord gives one entry per key, all with the same frame.
        KeyScript entries;
        std::string error;  // none: the script stands
    };
    // Frames are unsigned 32-bit numbers, so 4294967295 parses and 4294967296 does not; a leading
    // plus is accepted, a minus is not. The first colon ends the frame, which is why `5::a`
    // complains about the key `:a`.
    const Case cases[] = {
        {"1300:enter 1360:enter", {{6, 1300, 0x01}, {6, 1360, 0x01}}, ""},
        {"10:caps+1", {{0, 10, 0x01}, {3, 10, 0x01}}, ""},
        {"10:Enter", {{6, 10, 0x01}}, ""},
        {"10:return", {}, "`10:return` — `return` is not a known key or `+`-joined chord"},
        {"10:a+", {}, "`10:a+` — `a+` is not a known key or `+`-joined chord"},
        {"+5:a", {{1, 5, 0x01}}, ""},
        {"-5:a", {}, "`-5:a` — frame `-5` is not a number"},
        {"x:a", {}, "`x:a` — frame `x` is not a number"},
        {"+:a", {}, "`+:a` — frame `+` is not a number"},
        {"4294967296:a", {}, "`4294967296:a` — frame `4294967296` is not a number"},
        {"4294967295:a", {{1, 4294967295u, 0x01}}, ""},
        {"5:up", {{4, 5, 0x08}}, ""},
        {"enter", {}, "`enter` — expected `frame:key`, no `:` found"},
        {"5::a", {}, "`5::a` — `:a` is not a known key or `+`-joined chord"},
        // Unicode spaces (no-break, ideographic) and runs of white space separate entries.
        {" 1:a\xC2\xA0\t 2:s\xE3\x80\x80" "3:q\n", {{1, 1, 0x01}, {1, 2, 0x02}, {2, 3, 0x01}}, ""},
        {"", {}, ""},
    };
    for (const Case& c : cases) expect_parsed(parse_keys_script(c.text), c.entries, c.error, c.text);
}

TEST(KeysScript, ABadEntryAmongGoodOnesFailsTheScript) {
    // `symbol_shift` is refused as well, as the check without `bogus` shows, so this error proves
    // that the earlier of two bad entries is the one reported.
    const auto parsed = parse_keys_script("1:a 2:bogus 3:symbol_shift");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().to_string(), "`2:bogus` — `bogus` is not a known key or `+`-joined chord");
    EXPECT_FALSE(parse_keys_script("1:a 3:symbol_shift"));
    // The same script with the accepted spelling parses, which pins the refusal above on the key
    // name alone.
    EXPECT_TRUE(parse_keys_script("1:a 3:sym"));
}

TEST(KeysScript, AChordIsHeldForEightFramesAndOverlapsCombine) {
    // `14:a` is written before `12:s`, so playback must not depend on the order of the text.
    const ScriptedInput input(parsed(parse_keys_script("1300:enter 1360:enter 10:caps+1 14:a 12:s")), {});
    struct Case {
        std::uint32_t frame;
        Rows rows;
    };
    // In row 1, `s` (bit 1) is down in frames 12-19 and `a` (bit 0) in 14-21. That gives 0xFD from
    // 12, 0xFC while both are held, 0xFE for 20 and 21, then 0xFF at 22.
    const Case cases[] = {
        {9, kNone},
        {10, with({{0, 0xFE}, {3, 0xFE}})},
        {12, with({{0, 0xFE}, {3, 0xFE}, {1, 0xFD}})},
        {14, with({{0, 0xFE}, {3, 0xFE}, {1, 0xFC}})},
        {17, with({{0, 0xFE}, {3, 0xFE}, {1, 0xFC}})},
        {18, with({{1, 0xFC}})},
        {19, with({{1, 0xFC}})},
        {20, with({{1, 0xFE}})},
        {21, with({{1, 0xFE}})},
        {22, kNone},
        {1299, kNone},
        {1300, with({{6, 0xFE}})},
        {1307, with({{6, 0xFE}})},
        {1308, kNone},
        {1360, with({{6, 0xFE}})},
        {1367, with({{6, 0xFE}})},
        {1368, kNone},
    };
    for (const Case& c : cases) EXPECT_EQ(input.keyboard(c.frame), c.rows) << "frame " << c.frame;
}

TEST(KeysScript, TheEndOfAPressSaturatesAtTheLastFrame) {
    // Adding eight frames to 4294967290 would wrap round to 2 in 32 bits. The end is clamped
    // instead, so `a` is held for five frames, 4294967290 to 4294967294.
    const ScriptedInput input(parsed(parse_keys_script("4294967290:a 4294967295:s")), {});
    EXPECT_EQ(input.keyboard(4294967289u), kNone);
    EXPECT_EQ(input.keyboard(4294967290u), with({{1, 0xFE}}));
    EXPECT_EQ(input.keyboard(4294967294u), with({{1, 0xFE}}));
    // `s` starts on the very frame its end is clamped to, so its hold is empty and it never shows.
    EXPECT_EQ(input.keyboard(4294967295u), kNone);  // the end is 2^32 - 1 itself
    const ScriptedInput early(parsed(parse_keys_script("0:a")), {});
    EXPECT_EQ(early.keyboard(0), with({{1, 0xFE}}));
    EXPECT_EQ(early.keyboard(7), with({{1, 0xFE}}));
    EXPECT_EQ(early.keyboard(8), kNone);
}

// Entries count the machine's frames: where the machine starts later than
// every entry (a restored savestate, a cached boot), one warning says so.
TEST(InputScripts, WarnWhenEveryEntryIsBeforeTheStartFrame) {
    struct Case {
        const char* keys;
        const char* mouse;
        std::uint32_t start;
        std::vector<std::string> warnings;
    };
    // A key is behind once its hold is over: `10:enter` ends at 18, so a start at 17 is quiet and
    // one at 18 warns. A mouse entry has no such hold and is behind as soon as its own frame is:
    // frame 9 passes for a start at 9 but not at 10.
    const std::vector<Case> cases = {
        {"10:enter 3:a", "", 17, {}},  // enter is held in frames 10-17
        {"10:enter 3:a", "", 18, {"--keys: every entry is before frame 18, where the machine starts"}},
        {"10:caps+1", "5:1,1,0", 500,
         {"--keys: every entry is before frame 500, where the machine starts",
          "--mouse: every entry is before frame 500, where the machine starts"}},
        {"", "5:1,1,0 9:0,0,1", 9, {}},
        {"", "5:1,1,0 9:0,0,1", 10, {"--mouse: every entry is before frame 10, where the machine starts"}},
        {"4294967290:a", "", 4294967294u, {}},  // held up to the last frame, which it leaves out
        {"", "", 4294967295u, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " / " + c.mouse + " from " + std::to_string(c.start));
        const KeyScript keys = parsed(parse_keys_script(c.keys));
        const MouseScript mouse = parsed(parse_mouse_script(c.mouse));
        // A fresh capture for each case keeps one case's warnings out of the next, and it must
        // exist before the call it listens to.
        test_support::LogCapture log({"frontend::headless"});
        warn_if_behind(keys, mouse, c.start);
        // The whole list is compared, so an extra warning fails too, as does the mouse line coming
        // before the keys line.
        EXPECT_EQ(log.texts(), c.warnings);
    }
}

TEST(MouseScript, EntriesOrTheFirstError) {
    struct Case {
        const char* text;
        // Entries read frame, dx, dy, buttons, wheel; the wheel is 0 when the text has only three
        // fields.
        MouseScript entries;
        std::string error;
    };
    // Motion must fit 16 signed bits and the wheel 8. Buttons can fail in two ways: 256 is refused
    // as a number, while 8 is read but has a bit outside 1+2+4. A trailing comma counts as an
    // empty fourth field, so it is reported as a bad wheel, not as a wrong field count.
    const Case cases[] = {
        {"120:+8,0,0 130:0,0,1 134:0,0,0", {{120, 8, 0, 0, 0}, {130, 0, 0, 1, 0}, {134, 0, 0, 0, 0}}, ""},
        {"5:-32768,32767,7,-128", {{5, -32768, 32767, 7, -128}}, ""},
        {"5:1,-2,+4,+127", {{5, 1, -2, 4, 127}}, ""},
        {"5:1,2", {}, "`5:1,2` — expected 3 or 4 fields after the `:`, found 2"},
        {"5:1,2,3,4,5", {}, "`5:1,2,3,4,5` — expected 3 or 4 fields after the `:`, found 5"},
        {"5:", {}, "`5:` — expected 3 or 4 fields after the `:`, found 1"},
        {"5:40000,0,0", {}, "`5:40000,0,0` — dx/dy must be signed numbers"},
        {"5:0,-32769,0", {}, "`5:0,-32769,0` — dx/dy must be signed numbers"},
        {"5:0,,0", {}, "`5:0,,0` — dx/dy must be signed numbers"},
        {"5:0,0,8", {}, "`5:0,0,8` — buttons `8` is not a 1/2/4 bitmask"},
        {"5:0,0,256", {}, "`5:0,0,256` — buttons `256` is not a number"},
        {"5:0,0,-1", {}, "`5:0,0,-1` — buttons `-1` is not a number"},
        {"5:0,0,1,200", {}, "`5:0,0,1,200` — wheel `200` is not a signed number"},
        {"5:0,0,1,", {}, "`5:0,0,1,` — wheel `` is not a signed number"},
        {"x:0,0,0", {}, "`x:0,0,0` — frame `x` is not a number"},
        {"0,0,0", {}, "`0,0,0` — expected `frame:dx,dy,buttons[,wheel]`, no `:` found"},
    };
    for (const Case& c : cases) expect_parsed(parse_mouse_script(c.text), c.entries, c.error, c.text);
}

TEST(MouseScript, MotionLandsOnItsFrameButtonsHoldUntilTheNextEntry) {
    const ScriptedInput help({}, parsed(parse_mouse_script("120:+8,0,0 130:0,0,1 134:0,0,0")));
    struct Case {
        std::uint32_t frame;
        MouseFrame mouse;
    };
    // Motion is a one-frame delta, gone again at 121, while the button pressed at 130 lasts
    // through 133 until the entry at 134 clears it.
    const Case help_cases[] = {
        {0, {0, 0, 0, 0}},   {119, {0, 0, 0, 0}}, {120, {8, 0, 0, 0}}, {121, {0, 0, 0, 0}},
        {130, {0, 0, 1, 0}}, {133, {0, 0, 1, 0}}, {134, {0, 0, 0, 0}}, {9999, {0, 0, 0, 0}},
    };
    for (const Case& c : help_cases) EXPECT_EQ(help.mouse(c.frame), c.mouse) << "frame " << c.frame;

    // Written out of order; two entries of one frame add their motion (clamped)
    // and the one written last gives the buttons.
    const ScriptedInput mixed({}, parsed(parse_mouse_script("20:1,1,4 10:30000,-30000,2,100 10:30000,-30000,1,100 "
                                                            "10:5,5,3,-1 15:0,0,7")));
    // On frame 10, dx sums to 60005, dy to -59995 and the wheel to 199. Clamping comes after the
    // full sum: clamping at each step would leave dy at -32763 and the wheel at 126. Frame 14
    // keeps buttons 3 without motion, and the entry for 20 takes effect last although it is
    // written first.
    const Case mixed_cases[] = {
        {9, {0, 0, 0, 0}},
        {10, {32767, -32768, 3, 127}},
        {14, {0, 0, 3, 0}},
        {15, {0, 0, 7, 0}},
        {20, {1, 1, 4, 0}},
    };
    for (const Case& c : mixed_cases) EXPECT_EQ(mixed.mouse(c.frame), c.mouse) << "frame " << c.frame;
}

}  // namespace
}  // namespace frontend::headless
