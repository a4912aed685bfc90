/*
 * Pins down the JSON text of the config in both directions: what the reader accepts, the exact
 * message it gives otherwise, and the exact bytes the writer produces. Most tests start from a
 * default Config, change a few fields and compare whole values or whole texts. Written text is
 * also read back, and jq and python3 act as independent judges, so a mistake shared by reader and
 * writer still shows. The helpers at the top run those tools through the shell, which means both
 * must be installed for the tests to pass.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "frontend/config/config.hpp"
#include "support/paths.hpp"

namespace {

using frontend::config::Config;
using frontend::config::DeviceMapping;
using frontend::config::read_config;
using frontend::config::Window;
using frontend::config::write_config;

std::string defaults_fixture() {
    auto bytes = test_support::read_file(test_support::source_dir() / "tests/frontend/config/fixtures/defaults.json");
    return {bytes.begin(), bytes.end()};
}

// A python3 reader that refuses duplicate keys.
bool strict_python_accepts(const std::filesystem::path& file) {
    // The script sits inside single quotes for the shell, so it must not contain one itself; its
    // Python strings use double quotes for that reason. The hook is needed because json.loads
    // silently keeps the last of two equal keys. Python calls it for each object at every depth,
    // so nested duplicates raise too.
    const std::string command =
        "python3 -c 'import json,sys\n"
        "def pairs(p):\n"
        "    keys=[k for k,_ in p]\n"
        "    if len(keys)!=len(set(keys)): raise ValueError(\"duplicate key\")\n"
        "    return dict(p)\n"
        "json.loads(open(sys.argv[1],encoding=\"utf-8\").read(),object_pairs_hook=pairs)' ";
    // The path goes into the command unquoted, so it must hold no spaces or shell characters. Any
    // non-zero status counts as a refusal, including python3 not being found.
    return test_support::run_command(command + file.string() + " 2>/dev/null") == 0;
}

// jq and the strict python3 reader as outside witnesses.
void expect_other_readers_accept(const std::string& text, const std::string& what) {
    const auto file = test_support::scratch_dir("config-witness") / "config.json";
    test_support::write_text(file, text);
    // With -e, jq also fails when its last output is null or false, so status 0 means the text
    // parsed and gave a real value.
    EXPECT_EQ(test_support::run_command("jq -e . " + file.string() + " >/dev/null 2>&1"), 0) << what;
    EXPECT_TRUE(strict_python_accepts(file)) << what;
}

TEST(ConfigText, DefaultsAreWrittenExactlyAndAcceptedByOtherReaders) {
    auto text = write_config(Config{});
    ASSERT_TRUE(text.ok()) << text.error().to_string();
    EXPECT_EQ(*text, defaults_fixture());
    expect_other_readers_accept(*text, "defaults");
    // This checks the checker: if the hook stopped refusing duplicates, the python3 witness would
    // prove little. A missing python3 would also give false here, but the accepting call just
    // above would then have failed.
    const auto duplicate = test_support::scratch_dir("config-duplicate") / "duplicate.json";
    test_support::write_text(duplicate, "{\"a\": 1, \"a\": 2}");
    EXPECT_FALSE(strict_python_accepts(duplicate));
    auto back = read_config(*text);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, Config{});
}

// Columns in the messages count from 1 and point at the offending token. In {"view": {"scale":
// 256}} the value starts at character 20, hence column 20. A duplicate field points at its second
// key, and a missing field at the opening brace of its object, as in column 12 for the window
// cases.
TEST(ConfigText, ReadsByTheStrictRules) {
    using Change = std::function<void(Config&)>;
    // Used where the text must read but leave each default in place, as with empty sections,
    // unknown keys and null for optional values.
    const Change none = [](Config&) {};
    struct Case {
        const char* what;
        // The cases with a NUL pass an explicit length, since building the string from the bare
        // literal would stop at the NUL and lose the part under test. For the nesting case, the
        // outer object is level 1 and the first bracket is at column 7, so the 128th bracket, at
        // column 134, would open level 129 and is refused.
        std::string text;
        // Error cases give {} here, which is an empty std::function; calling it would throw, so a
        // case without an error text must supply a real change. Duplicates differ by kind: a
        // repeated fixed field is an error, while a repeated device or binding name replaces the
        // earlier entry whole. In the "pad" case the port "left" is therefore lost and "none" is
        // expected.
        Change expected;    // applied to the defaults when the text reads
        std::string error;  // else the reader's message
    } cases[] = {
        {"empty object", "{}", none, ""},
        {"empty section", R"({"view": {}})", none, ""},
        {"one key of a section", R"({"view": {"scale": 3}})", [](Config& c) { c.view.scale = 3; }, ""},
        {"scale 256", R"({"view": {"scale": 256}})", {},
         "invalid value for `scale`: expected an integer from 0 to 255, found 256 at line 1 column 20"},
        {"scale 2.0", R"({"view": {"scale": 2.0}})", {},
         "invalid value for `scale`: expected an integer from 0 to 255, found 2.0 at line 1 column 20"},
        {"scale 2e0", R"({"view": {"scale": 2e0}})", {},
         "invalid value for `scale`: expected an integer from 0 to 255, found 2e0 at line 1 column 20"},
        {"scale as a string", R"({"view": {"scale": "2"}})", {},
         "invalid value for `scale`: expected an integer from 0 to 255, found a string at line 1 column 20"},
        {"scale null", R"({"view": {"scale": null}})", {},
         "invalid value for `scale`: expected an integer from 0 to 255, found null at line 1 column 20"},
        {"scale -1", R"({"view": {"scale": -1}})", {},
         "invalid value for `scale`: expected an integer from 0 to 255, found -1 at line 1 column 20"},
        {"port 70000", R"({"esp": {"port": 70000}})", {},
         "invalid value for `port`: expected an integer from 0 to 65535, found 70000 at line 1 column 18"},
        {"port 65535", R"({"esp": {"port": 65535}})", [](Config& c) { c.esp.port = 65535; }, ""},
        {"master as integer 1", R"({"audio": {"master": 1, "ay": 0.25}})", [](Config& c) { c.audio.ay = 0.25f; },
         ""},
        {"master as a string", R"({"audio": {"master": "1"}})", {},
         "invalid value for `master`: expected a number, found a string at line 1 column 22"},
        {"f32 beyond the float range", R"({"audio": {"dac": -1e39}})", {},
         "invalid value for `dac`: expected a number within the range of a 32-bit float, found -1e39 at line 1 "
         "column 19"},
        {"f32 below the smallest float", R"({"audio": {"dac": 1e-60}})", [](Config& c) { c.audio.dac = 0.0f; }, ""},
        {"boolean as 1", R"({"paths": {"sd0_read_only": 1}})", {},
         "invalid value for `sd0_read_only`: expected true or false, found 1 at line 1 column 29"},
        {"null text", R"({"default_machine": null})", {},
         "invalid value for `default_machine`: expected a string, found null at line 1 column 21"},
        {"null optional path", R"({"roms_dir": null, "paths": {"sd1": "/b.img"}})",
         [](Config& c) { c.paths.sd1 = "/b.img"; }, ""},
        {"number as path", R"({"roms_dir": 5})", {},
         "invalid value for `roms_dir`: expected a path as a string, found 5 at line 1 column 14"},
        {"section as array", R"({"view": [2, true]})", {},
         "invalid value for `view`: expected an object, found an array at line 1 column 10"},
        {"top level not an object", "[]", {}, "invalid value: expected an object, found an array at line 1 column 1"},
        {"duplicate in view", "{\"view\": {\"scale\": 3,\n \"scale\": 3}}", {},
         "duplicate field `scale` at line 2 column 2"},
        {"duplicate section", R"({"view": {}, "view": {}})", {}, "duplicate field `view` at line 1 column 14"},
        {"duplicate in a device", R"({"controller": {"devices": {"p": {"port": "left", "port": "left"}}}})", {},
         "duplicate field `port` at line 1 column 51"},
        {"duplicate device keeps the later",
         R"({"controller": {"devices": {"pad": {"port": "left"}, "pad": {"bindings": {"fire": ["a"]}}}}})",
         [](Config& c) { c.controller.devices["pad"] = DeviceMapping{"none", {{"fire", {"a"}}}}; }, ""},
        {"duplicate binding keeps the later",
         R"({"controller": {"devices": {"pad": {"bindings": {"up": ["x"], "up": ["y", "z"]}, "port": "right"}}}})",
         [](Config& c) { c.controller.devices["pad"] = DeviceMapping{"right", {{"up", {"y", "z"}}}}; }, ""},
        {"binding not an array", R"({"controller": {"devices": {"pad": {"bindings": {"up": "x"}}}}})", {},
         "invalid value for `up`: expected an array of strings, found a string at line 1 column 56"},
        {"binding input not a string", R"({"controller": {"devices": {"pad": {"bindings": {"up": ["x", 1]}}}}})", {},
         "invalid value for `up`: expected a string, found 1 at line 1 column 62"},
        {"window complete", R"({"window": {"height": 4, "width": 3, "y": -2147483648, "x": 2147483647}})",
         [](Config& c) { c.window = Window{2147483647, -2147483648, 3, 4}; }, ""},
        {"window missing height", "{\"window\": {\"x\": 1, \"y\": 2,\n \"width\": 3}}", {},
         "missing field `height` at line 1 column 12"},
        {"window missing all", R"({"window": {}})", {}, "missing field `x` at line 1 column 12"},
        {"window null", R"({"window": null})", none, ""},
        {"window x beyond i32", R"({"window": {"x": 2147483648, "y": 0, "width": 0, "height": 0}})", {},
         "invalid value for `x`: expected an integer from -2147483648 to 2147483647, found 2147483648 at line 1 "
         "column 18"},
        {"trailing white space", "{}\n \t\r\n", none, ""},
        {"trailing junk", "{}\nx", {}, "trailing characters at line 2 column 1"},
        {"NUL and junk after the value", std::string("{}\0{junk", 8), {}, "trailing characters at line 1 column 3"},
        {"NUL inside a string", std::string("{\"roms_dir\": \"/r\0x\"}", 20), {},
         "control character in string at line 1 column 17"},
        {"empty file", "", {}, "unexpected end of text at line 1 column 1"},
        {"blank file", "  \n  ", {}, "unexpected end of text at line 2 column 3"},
        {"unknown keys at every depth",
         R"({"colour": [1, {"a": null}], "view": {"zoom": "x", "scale": 4},)"
         R"( "controller": {"devices": {"pad": {"rumble": true, "port": "left"}}},)"
         R"( "window": {"x": 1, "y": 2, "width": 3, "height": 4, "depth": 5}, "colour": 2})",
         [](Config& c) {
             // Both "colour" keys are skipped: the repeat is no duplicate error, because the name
             // is unknown.
             c.view.scale = 4;
             // Indexing creates the device with its default mapping, so the bindings are expected
             // to stay empty and "rumble" leaves no trace.
             c.controller.devices["pad"].port = "left";
             // The order is x, y, width, height, whatever the order of the keys in the text.
             c.window = Window{1, 2, 3, 4};
         },
         ""},
        {"keys compared with case", R"({"view": {"Scale": 3}})", none, ""},
        {"max_speed 7 accepted", R"({"emulation": {"max_speed": 7}})", [](Config& c) { c.emulation.max_speed = 7; },
         ""},
        {"zoom set", R"({"overlay": {"zoom": 1.5}})", [](Config& c) { c.overlay.zoom = 1.5f; }, ""},
        {"input starts from its defaults", R"({"input": {"mouse_enabled": false}})",
         [](Config& c) { c.input.mouse_enabled = false; }, ""},
        {"deep nesting in an unknown key", R"({"x": )" + std::string(200, '[') + std::string(200, ']') + "}", {},
         "nesting deeper than 128 levels at line 1 column 134"},
    };
    for (const Case& c : cases) {
        auto read = read_config(c.text);
        // An empty error text is what marks a case as one that must read.
        if (c.error.empty()) {
            ASSERT_TRUE(read.ok()) << c.what << ": " << read.error().to_string();
            // A fresh default for each case, so comparing whole configs also catches a field that
            // changed without being named in the text.
            Config expected;
            c.expected(expected);
            EXPECT_EQ(*read, expected) << c.what;
        } else {
            ASSERT_FALSE(read.ok()) << c.what;
            EXPECT_EQ(read.error().to_string(), c.error) << c.what;
        }
    }
}

TEST(ConfigText, WritesEveryKindOfValueInTheFixedForm) {
    Config config;
    config.roms_dir = "/roms";
    config.default_machine = "48k";
    config.paths.sd0 = "/cards/a \"b\".img";
    config.paths.sd0_read_only = true;
    config.audio.master = 0.5f;
    // 0.1 has no exact binary form; the text must be the short "0.1", not the digits of the
    // nearest float.
    config.audio.dac = 0.1f;
    // 16777216 is 2 to the 24th, and shows that a large whole number keeps its ".0" and is not
    // written with an exponent.
    config.audio.ay = 16777216.0f;
    config.audio.beeper = 0.0f;
    config.controller.deadzone = 0.25f;
    // "up" and "Up" are separate names. They are given here as up, fire, Up but expected as Up,
    // fire, up, because names are written in byte order, with capitals before small letters.
    config.controller.devices["Pad 2"] = DeviceMapping{"left", {{"up", {}}, {"fire", {"a", "b"}}, {"Up", {"x"}}}};
    // The literal is split because a hex escape takes as many hex digits as follow, and the "c" of
    // "cran" is one. Its first byte, 0xC3, lies above ASCII, so this device comes last.
    config.controller.devices["\xC3\xA9" "cran"] = DeviceMapping{"right", {}};
    // Added last but written first, since "8" sorts before "P". A default mapping is still written
    // in full, with port "none" and empty bindings.
    config.controller.devices["8BitDo"] = DeviceMapping{};
    config.emulation.max_speed = 3;
    config.update.last_check = "2026-12-13";
    config.overlay.zoom = 1.5f;
    config.window = Window{-10, 20, 640, 480};
    auto text = write_config(config);
    ASSERT_TRUE(text.ok()) << text.error().to_string();
    // Escapes are not processed in a raw string, so it is interrupted for the two UTF-8 bytes. An
    // unset path is written as null, not left out.
    const std::string expected = R"({
  "roms_dir": "/roms",
  "default_machine": "48k",
  "paths": {
    "sd0": "/cards/a \"b\".img",
    "sd1": null,
    "sd0_read_only": true,
    "sd1_read_only": false
  },
  "audio": {
    "master": 0.5,
    "dac": 0.1,
    "ay": 16777216.0,
    "beeper": 0.0
  },
  "view": {
    "scale": 2,
    "maintain_aspect": true,
    "show_statusbar": true,
    "show_toolbar": true,
    "autohide_statusbar": false,
    "fullscreen": false,
    "scanlines": 0
  },
  "input": {
    "cursor_mode": "next_nav",
    "mouse_enabled": true,
    "next_joy_left": "sinclair2",
    "next_joy_right": "kempston1",
    "classic_kempston_enabled": true,
    "classic_interface": "none"
  },
  "controller": {
    "deadzone": 0.25,
    "devices": {
      "8BitDo": {
        "port": "none",
        "bindings": {}
      },
      "Pad 2": {
        "port": "left",
        "bindings": {
          "Up": [
            "x"
          ],
          "fire": [
            "a",
            "b"
          ],
          "up": []
        }
      },
      ")" "\xC3\xA9" R"(cran": {
        "port": "right",
        "bindings": {}
      }
    }
  },
  "emulation": {
    "max_speed": 3,
    "mem_wait": true,
    "im2_daisy": true,
    "rtc": true
  },
  "debug": {
    "protocol": "none",
    "zqp_port": 11001
  },
  "esp": {
    "endpoint": "null",
    "port": 11002
  },
  "update": {
    "check_enabled": true,
    "interval": "weekly",
    "last_check": "2026-12-13",
    "skip_version": ""
  },
  "overlay": {
    "zoom": 1.5
  },
  "window": {
    "x": -10,
    "y": 20,
    "width": 640,
    "height": 480
  }
})";
    // The expected text stops at the closing brace, so even a final newline would fail.
    EXPECT_EQ(*text, expected);
    expect_other_readers_accept(*text, "every kind of value");
    auto back = read_config(*text);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, config);
}

TEST(ConfigText, IntegerGainIsWrittenBackAsFloat) {
    auto read = read_config(R"({"audio": {"master": 1}})");
    ASSERT_TRUE(read.ok());
    auto text = write_config(*read);
    ASSERT_TRUE(text.ok());
    // The comma belongs to the search: it proves that the number ends right after "1.0".
    EXPECT_NE(text->find("\"master\": 1.0,"), std::string::npos);
}

TEST(ConfigText, NonFiniteFloatsAreWrittenAsNull) {
    Config config;
    // JSON has no form for infinity or NaN, so the writer must put null in their place and still
    // succeed.
    config.overlay.zoom = std::numeric_limits<float>::infinity();
    config.audio.beeper = std::numeric_limits<float>::quiet_NaN();
    auto text = write_config(config);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("\"zoom\": null"), std::string::npos);
    EXPECT_NE(text->find("\"beeper\": null"), std::string::npos);
}

TEST(ConfigText, TextThatIsNotUtf8StopsTheWriting) {
    Config bad_path;
    // The byte 0xFF occurs nowhere in valid UTF-8. The writer has to fail rather than drop or
    // replace it, which would store a different path.
    bad_path.paths.sd1 = "/cards/\xFF.img";
    auto path_text = write_config(bad_path);
    ASSERT_FALSE(path_text.ok());
    EXPECT_EQ(path_text.error().to_string(), "path contains invalid UTF-8 characters");

    Config bad_name;
    // 0xC3 starts a two-byte character but the name ends there, so this covers a cut-off sequence,
    // and in a map key rather than a value. The message says "text" here and "path" above.
    bad_name.controller.devices["pad\xC3"] = DeviceMapping{};
    auto name_text = write_config(bad_name);
    ASSERT_FALSE(name_text.ok());
    EXPECT_EQ(name_text.error().to_string(), "text contains invalid UTF-8 characters");
}

// Each value is read as a gain, compared bit for bit with python3's
// struct.pack('<f'), written, and read back by python3 and by us.
TEST(ConfigText, FloatsRoundTripBitForBit) {
    // Chosen for the edges of a 32-bit float: 1e-45 rounds to the smallest positive value, 7e-46
    // lies just under half of that and becomes 0, and 3.4028235e38 is the largest finite one.
    // 16777217 falls halfway between two floats and rounds to the even one, 16777216.
    const std::vector<std::string> texts = {"0.1",   "1e-45", "3.4028235e38", "16777217", "0.5",  "1",
                                            "-2.5e-10", "1e-40", "123456.789",  "-0",       "0.3", "7e-46"};
    // Comparing bits tells -0 from 0, which == on floats would treat as equal.
    auto pattern_of = [](float value) { return std::bit_cast<std::uint32_t>(value); };
    auto python_patterns = [](const std::vector<std::string>& numbers) {
        // Packs each number as a 32-bit float and unpacks the same four bytes as an unsigned
        // integer, printed one per line. Arguments after the -c script go to the script, so "-0"
        // is not taken for an option of python3.
        std::string command = "python3 -c 'import struct,sys\nfor t in sys.argv[1:]: "
                              "print(struct.unpack(\"<I\", struct.pack(\"<f\", float(t)))[0])'";
        for (const std::string& number : numbers) command += " '" + number + "'";
        std::string output;
        // ASSERT macros need a function returning void, so a failed run is only recorded here.
        EXPECT_EQ(test_support::run_command(command, &output), 0);
        std::vector<std::uint32_t> patterns;
        std::istringstream lines(output);
        for (std::uint32_t pattern = 0; lines >> pattern;) patterns.push_back(pattern);
        return patterns;
    };
    const auto expected = python_patterns(texts);
    // Stops the test if python3 printed too few lines, before the loop indexes expected.
    ASSERT_EQ(expected.size(), texts.size());

    std::vector<std::string> written;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto read = read_config(R"({"audio": {"master": )" + texts[i] + "}}");
        ASSERT_TRUE(read.ok()) << texts[i] << ": " << read.error().to_string();
        EXPECT_EQ(pattern_of(read->audio.master), expected[i]) << texts[i];
        auto text = write_config(*read);
        ASSERT_TRUE(text.ok());
        // The 10 is the length of "master": with its quotes, colon and following space, so start
        // is the first character of the number. It runs up to the comma before the next gain.
        const std::size_t start = text->find("\"master\": ") + 10;
        written.push_back(text->substr(start, text->find(',', start) - start));
        auto again = read_config(*text);
        ASSERT_TRUE(again.ok()) << written.back();
        EXPECT_EQ(pattern_of(again->audio.master), expected[i]) << written.back();
    }
    // The written forms were collected in the order of texts, so python3 must give the same list
    // of patterns for them.
    EXPECT_EQ(python_patterns(written), expected);
    // The shortest digits that read back to the same float are expected, hence "1e-45" and not
    // 1.401298e-45. Whole numbers gain ".0", and a large exponent carries a plus sign.
    EXPECT_EQ(written[0], "0.1");
    EXPECT_EQ(written[1], "1e-45");
    EXPECT_EQ(written[2], "3.4028235e+38");
    EXPECT_EQ(written[3], "16777216.0");
    EXPECT_EQ(written[5], "1.0");
    EXPECT_EQ(written[9], "-0.0");
}

}  // namespace
