// Test description files built with jq: the typed reading with its exact
// messages and positions, and the conversion of tests with the span and
// checksum rules in their check order.

#include "frontend/test_runner/test_file.hpp"

#include <string>

#include <gtest/gtest.h>

#include "frontend/test_runner/crc32c.hpp"
#include "support/paths.hpp"

namespace frontend::test_runner {
namespace {

// `test` is a valid test and `file(tests)` a valid file around a list.
constexpr const char* kDefinitions = R"(
def test: {name: "t1", file: "a.asm", line: 3, address: 32768, body: "dg==",
           state: {sp: 65535, slots: [255, 255, 10, 11, 4, 5, 0, 1], interrupts: false},
           commands: [], cycle_limit: 100};
def file(tests): {image: {file: "prog.bin", blake3: "ab"}, tests: tests};
)";

// The pretty text jq writes for `filter`, passed through the sed script
// `edit` when given (for what jq cannot write: repeated keys, huge numbers).
std::string jq_text(const std::string& filter, const std::string& edit = "") {
    // The filter goes through a file, so its quotes need no escaping for the shell. The sed script
    // is placed between single quotes on the command line and so must not contain one. jq's
    // default layout, two spaces per level and one item per line, is what the expected lines and
    // columns in this file count on.
    const auto dir = test_support::scratch_dir("test-file-jq");
    test_support::write_text(dir / "filter.jq", std::string(kDefinitions) + filter);
    std::string output;
    const std::string command =
        "jq -n -f " + (dir / "filter.jq").string() + (edit.empty() ? "" : " | sed -e '" + edit + "'");
    EXPECT_EQ(test_support::run_command(command, &output), 0) << filter;
    return output;
}

TEST(TestFile, ReadsEveryRecordAsObjectOrArray) {
    // Three forms of a test: an object with extra keys in the test, its state and an annotation,
    // which are skipped; an array of eight values in field order, with the ninth, the annotations,
    // left off; and an object with null for the optional fields. jq rounds 2^64 - 1 to
    // 18446744073709552000, so sed puts the exact digits back.
    const std::string text = jq_text(R"(file([
        (test | .comment = "skipped" | .state.note = [1] | .annotations = [{file: "a.asm", line: 4, offset: 2,
               text: "!assert a == 1", column: 7}]
             | .commands = [{init_reg: {register: "Hl", value: 65535}}, {assert_reg: {register: "a", value: 7}},
                            {init_mem: {address: 32768, value: 255, phys: null, bytes: null}},
                            {assert_mem: {phys: 1, fill: 0, length: 2}},
                            {assert_checksum: {address: 1, length: 4, value: 4294967295}},
                            {assert_cycles: {value: 18446744073709551615}}, {init_cycle_limit: [5]}]),
        ["t2", "b.asm", 4294967295, null, "", [0, [0,0,0,0,0,0,0,0], true], [], 0],
        (test | .address = null | .annotations = null)
    ]) | .ready = [16384, 1000])", "s/18446744073709552000/18446744073709551615/");
    // The result holds the place of each test in the text, not its values, so `text` has to stay
    // alive and unchanged for the read_test calls below.
    auto file = parse_test_file(text);
    ASSERT_TRUE(file.ok()) << file.error().to_string();
    EXPECT_EQ(file->image.file, "prog.bin");
    EXPECT_EQ(file->image.blake3, "ab");
    ASSERT_TRUE(file->ready.has_value());
    EXPECT_EQ(file->ready->address, 16384);
    EXPECT_EQ(file->ready->cycle_limit, 1000u);
    ASSERT_EQ(file->tests.size(), 3u);

    std::vector<RawTest> tests;
    for (const TestText& place : file->tests) {
        // The places only mean something in the text they came from, so the same string is passed
        // again.
        auto test = read_test(text, place);
        ASSERT_TRUE(test.ok()) << test.error().to_string();
        tests.push_back(std::move(*test));
    }
    const RawTest& first = tests[0];
    EXPECT_EQ(first.name, "t1");
    EXPECT_EQ(first.address, 32768);
    EXPECT_EQ(first.state.slots, (std::array<std::uint8_t, 8>{255, 255, 10, 11, 4, 5, 0, 1}));
    ASSERT_EQ(first.annotations.size(), 1u);
    EXPECT_EQ(first.annotations[0].text, "!assert a == 1");
    ASSERT_EQ(first.commands.size(), 7u);
    EXPECT_EQ(first.commands[0].kind, CommandKind::InitReg);
    // The reader keeps the spelling of the register name; case is dealt with when the test runs.
    EXPECT_EQ(first.commands[0].reg.name, "Hl");
    EXPECT_EQ(first.commands[0].reg.value, 65535);
    // A null in an optional span field reads the same as a missing one.
    EXPECT_FALSE(first.commands[2].span.phys.has_value());
    EXPECT_FALSE(first.commands[2].span.bytes.has_value());
    EXPECT_EQ(first.commands[2].span.value, 255u);
    EXPECT_EQ(first.commands[3].span.phys, 1u);
    EXPECT_EQ(first.commands[4].span.value, 4294967295u);
    // The largest 64-bit value comes back digit for digit, which it could not do if numbers passed
    // through a double.
    EXPECT_EQ(first.commands[5].value.value, 18446744073709551615u);
    EXPECT_EQ(first.commands[6].kind, CommandKind::InitCycleLimit);
    // The record was written as [5], so this also covers the array form of a command's value.
    EXPECT_EQ(first.commands[6].value.value, 5u);

    const RawTest& second = tests[1];
    EXPECT_EQ(second.line, 4294967295u);
    EXPECT_FALSE(second.address.has_value());
    // The state array is in the order sp, slots, interrupts.
    EXPECT_TRUE(second.state.interrupts);
    EXPECT_TRUE(second.annotations.empty());
    EXPECT_FALSE(tests[2].address.has_value());

    // The file itself as the array of its three fields.
    const std::string array_form = jq_text("file([test, (test | .name = \"t2\")]) | [.image, .ready, .tests]");
    auto as_array = parse_test_file(array_form);
    ASSERT_TRUE(as_array.ok()) << as_array.error().to_string();
    ASSERT_EQ(as_array->tests.size(), 2u);
    // load_test reads and converts in one step from the place of a test, so the second test can be
    // loaded without loading the first.
    auto second_of_array = load_test(array_form, as_array->tests[1]);
    ASSERT_TRUE(second_of_array.ok()) << second_of_array.error().to_string();
    EXPECT_EQ(second_of_array->name, "t2");
}

TEST(TestFile, ReadyMayBeAbsentOrNull) {
    for (const char* filter : {"file([])", "file([]) | .ready = null"}) {
        auto file = parse_test_file(jq_text(filter));
        ASSERT_TRUE(file.ok()) << filter << ": " << file.error().to_string();
        EXPECT_FALSE(file->ready.has_value()) << filter;
        EXPECT_TRUE(file->tests.empty());
    }
}

TEST(TestFile, GivesExactMessagesWithPositions) {
    struct Case {
        const char* what;
        // A jq filter that can use `test` and `file` from kDefinitions.
        std::string filter;
        // A sed script for text jq cannot produce. A jq object holds one value per key, so a
        // repeated key is written as `name2` or `tests2` and renamed afterwards; 2^64 and 1e2 are
        // put in the same way.
        std::string edit;
        // Compared in full, so a change to the wording, to the order of listed names or to a
        // position fails the case. Extra keys are errors in the file, the image, `ready` and the
        // command records, while the test and its state accept them.
        std::string error;
    } cases[] = {
        {"unknown top-level key", "file([]) | .comment = 1", "",
         "unknown field `comment`, expected one of `image`, `ready`, `tests` at line 7 column 3"},
        {"unknown image key", "file([]) | .image.size = 3", "",
         "unknown field `size`, expected `file` or `blake3` at line 5 column 5"},
        {"unknown value key", "file([test | .commands = [{assert_cycles: {value: 1, extra: 2}}]])", "",
         "unknown field `extra`, expected `value` at line 31 column 13"},
        {"unknown register key", "file([test | .commands = [{init_reg: {register: \"a\", value: 1, v: 2}}]])", "",
         "unknown field `v`, expected `register` or `value` at line 32 column 13"},
        {"unknown span key", "file([test | .commands = [{init_mem: {address: 1, value: 1, comment: \"x\"}}]])", "",
         "unknown field `comment`, expected one of `address`, `phys`, `length`, `fill`, `bytes`, `value` "
         "at line 32 column 13"},
        {"repeated key", "file([test | .name2 = \"t2\"])", "s/\"name2\"/\"name\"/",
         "duplicate field `name` at line 29 column 7"},
        {"missing key", "file([test | del(.body)])", "", "missing field `body` at line 7 column 5"},
        {"missing image", "{tests: []}", "", "missing field `image` at line 1 column 1"},
        {"short array form", "file([[\"t\", \"f\", 1]])", "",
         "invalid length 3, expected struct RawTest with 9 elements at line 7 column 5"},
        {"long array form", "file([test | .state = [0, [0,0,0,0,0,0,0,0], true, 1]])", "",
         "invalid length 4, expected struct RawState with 3 elements at line 13 column 16"},
        {"seven slots", "file([test | .state.slots = [0,0,0,0,0,0,0]])", "",
         "invalid length 7, expected an array of length 8 at line 15 column 18"},
        {"nine slots", "file([test | .state.slots = [0,0,0,0,0,0,0,0,0]])", "",
         "invalid length 9, expected an array of length 8 at line 15 column 18"},
        {"slots not an array", "file([test | .state.slots = 8])", "",
         "invalid type: integer `8`, expected an array of length 8 at line 15 column 18"},
        {"unknown command kind", "file([test | .commands = [{jump: {}}]])", "",
         "unknown variant `jump`, expected one of `init_reg`, `assert_reg`, `init_mem`, `assert_mem`, "
         "`assert_checksum`, `assert_cycles`, `init_cycle_limit` at line 29 column 11"},
        {"unknown bare kind", "file([test | .commands = [\"jump\"]])", "",
         "unknown variant `jump`, expected one of `init_reg`, `assert_reg`, `init_mem`, `assert_mem`, "
         "`assert_checksum`, `assert_cycles`, `init_cycle_limit` at line 28 column 9"},
        {"kind without its record", "file([test | .commands = [\"init_reg\"]])", "",
         "invalid type: unit variant, expected newtype variant at line 28 column 9"},
        {"command with two kinds", "file([test | .commands = [{init_reg: {}, assert_reg: {}}]])", "",
         "invalid length 2, expected a map with a single key at line 28 column 9"},
        {"command as a number", "file([test | .commands = [1]])", "",
         "invalid type: integer `1`, expected enum RawCommand at line 28 column 9"},
        {"negative line", "file([test | .line = -1])", "", "invalid value: integer `-1`, expected u32 at line 10 column 15"},
        {"address too large", "file([test | .address = 65536])", "",
         "invalid value: integer `65536`, expected u16 at line 11 column 18"},
        {"cycle limit past u64", "file([test | .cycle_limit = 1])", "s/\"cycle_limit\": 1/\"cycle_limit\": 18446744073709551616/",
         "invalid value: integer `18446744073709551616`, expected u64 at line 28 column 22"},
        {"fractional line", "file([test | .line = 1.5])", "", "invalid type: floating point `1.5`, expected u32 at line 10 column 15"},
        {"exponent line", "file([test | .line = 1])", "s/\"line\": 1/\"line\": 1e2/",
         "invalid type: floating point `1e2`, expected u32 at line 10 column 15"},
        {"name as a number", "file([test | .name = 5])", "", "invalid type: integer `5`, expected a string at line 8 column 15"},
        {"boolean as text", "file([test | .state.interrupts = \"yes\"])", "",
         "invalid type: string \"yes\", expected a boolean at line 25 column 23"},
        {"required key null", "file([test | .body = null])", "", "invalid type: null, expected a string at line 12 column 15"},
        {"commands as a map", "file([test | .commands = {}])", "", "invalid type: map, expected a sequence at line 27 column 19"},
        {"tests as a boolean", "file(true)", "", "invalid type: boolean `true`, expected a sequence at line 6 column 12"},
        {"test as text", "file([\"t\"])", "", "invalid type: string \"t\", expected struct RawTest at line 7 column 5"},
        {"file in array form", "[1, null, []]", "", "invalid type: integer `1`, expected struct RawImage at line 2 column 3"},
        {"file array too short", "[1]", "", "invalid length 1, expected struct RawFile with 3 elements at line 1 column 1"},
        {"text after the value", "file([])", "s/^}$/} x/", "trailing characters at line 7 column 3"},
        {"trailing comma", "file([])", "s/\"ab\"/\"ab\",/", "expected a string key at line 5 column 3"},
        {"ready a number", "file([]) | .ready = 5", "", "`ready`: invalid type: integer `5`, expected struct Ready"},
        {"ready with an unknown key", "file([]) | .ready = {address: 1, cycle_limit: 2, x: 3}", "",
         "`ready`: unknown field `x`, expected `address` or `cycle_limit`"},
        {"ready without its limit", "file([]) | .ready = {address: 1}", "", "`ready`: missing field `cycle_limit`"},
        {"ready array too short", "file([]) | .ready = [1]", "",
         "`ready`: invalid length 1, expected struct Ready with 2 elements"},
        {"ready address too large", "file([]) | .ready = [65536, 1]", "",
         "`ready`: invalid value: integer `65536`, expected u16"},
        // The path would end at the NUL: another file than the one named.
        {"NUL in the image path", "file([]) | .image.file = \"../prog.bin\\u0000x\"", "",
         "the image `file` holds a NUL byte at line 3 column 13"},
        {"repeated tests", "file([test]) | .tests2 = [test]", "s/\"tests2\"/\"tests\"/",
         "duplicate field `tests` at line 31 column 3"},
    };
    for (const Case& c : cases) {
        const std::string text = jq_text(c.filter, c.edit);
        auto file = parse_test_file(text);
        // Stops the whole table, because there would be no error to read on the next line.
        ASSERT_FALSE(file.ok()) << c.what;
        // The text is printed too, so that line and column can be counted when a position differs.
        EXPECT_EQ(file.error().to_string(), c.error) << c.what << "\n" << text;
    }
}

TEST(TestFile, ReadyIsReadAfterTheRestOfTheFileAndConversionAfterBoth) {
    // Both parts are wrong here, and the error in the tests is the one reported.
    auto file = parse_test_file(jq_text("file([test | .line = -1]) | .ready = 5"));
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().to_string(), "invalid value: integer `-1`, expected u32 at line 10 column 15");

    // The first test reads but does not convert; the second does not read.
    auto later = parse_test_file(jq_text("file([(test | .body = \"!\"), (test | .line = -1)])"));
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().to_string(), "invalid value: integer `-1`, expected u32 at line 33 column 15");
    // The body cannot be decoded and `ready` is a number. The error must come from `ready`, which
    // places it before conversion.
    auto ready = parse_test_file(jq_text("file([test | .body = \"!\"]) | .ready = 5"));
    ASSERT_FALSE(ready.ok());
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message to the table above.
    EXPECT_EQ(ready.error().to_string().rfind("`ready`: ", 0), 0u) << ready.error().to_string();
}

// Takes the fields in the order of RawSpan: address, phys, length, fill, bytes, value. The tables
// below pass them by position, so a swap of two arguments would change what a case tests.
RawSpan span(std::optional<std::uint16_t> address, std::optional<std::uint32_t> phys, std::optional<std::uint32_t> length,
             std::optional<std::uint8_t> fill, std::optional<std::string> bytes, std::optional<std::uint32_t> value) {
    return {address, phys, length, fill, std::move(bytes), value};
}

// Keeps each row of the tables short enough to compare the six positions by eye.
constexpr auto none = std::nullopt;

TEST(MemorySpan, ChecksRulesInOrder) {
    // Most rows break more than one rule, and the message shows which is checked first: `value`,
    // then the location, then `fill` with `bytes`, then the missing length, then the missing
    // content, then the Base64 text. A `value` is accepted only with an `address` and nothing
    // else, so even a length of 1 is refused, and an empty `bytes` still counts as present.
    struct Case {
        const char* what;
        RawSpan span;
        std::string error;
    } cases[] = {
        {"value above a byte", span(32768, none, none, none, none, 256), "byte value 256 is out of range"},
        {"single byte with phys", span(32768, 0, none, none, none, 1), "a memory span cannot carry a `value`"},
        {"single byte with fill", span(32768, none, none, 0, none, 1), "a memory span cannot carry a `value`"},
        {"single byte with bytes", span(32768, none, none, none, "", 1), "a memory span cannot carry a `value`"},
        {"value with a length", span(32768, none, 1, none, none, 255), "a memory span cannot carry a `value`"},
        {"value at a physical address", span(none, 0, none, none, none, 1), "a memory span cannot carry a `value`"},
        {"value before location", span(1, 0, none, none, none, 1), "a memory span cannot carry a `value`"},
        {"both locations", span(1, 0, 1, 0, none, none), "a span names both `address` and `phys`"},
        {"no location", span(none, none, 1, 0, none, none), "a span names neither `address` nor `phys`"},
        {"fill and bytes before the length", span(1, none, none, 0, "", none), "a span names both `fill` and `bytes`"},
        {"fill without length", span(none, 0, none, 0, none, none), "a `fill` span has no `length`"},
        {"nothing to write", span(1, none, 4, none, none, none), "a span names neither `fill` nor `bytes`"},
        {"bad base64", span(1, none, none, none, "AAE", none), "`bytes` is not base64: Invalid input length: 3"},
        {"base64 before its length", span(1, none, 1, none, "AAF=", none),
         "`bytes` is not base64: Invalid last symbol 70, offset 2."},
    };
    for (const Case& c : cases) {
        auto parsed = parse_memory_span(c.span);
        ASSERT_FALSE(parsed.ok()) << c.what;
        EXPECT_EQ(parsed.error().to_string(), c.error) << c.what;
    }
}

TEST(MemorySpan, BuildsEachShape) {
    // The key used for the location picks the address type, and the other fields pick the shape.
    // "AAE=" decodes to 0x00, 0x01: a length of 1 keeps the first byte, while a length of 5 keeps
    // both and adds no padding. A fill of length 0 and an empty `bytes` are valid and give empty
    // spans.
    struct Case {
        const char* what;
        RawSpan span;
        MemSpan result;
    } cases[] = {
        {"single byte", span(32768, none, none, none, none, 255), SingleByte{{32768}, 255}},
        {"byte zero", span(32768, none, none, none, none, 0), SingleByte{{32768}, 0}},
        {"fill", span(none, 0x2000, 16, 0xAA, none, none), FillSpan{PhysicalAddress{0x2000}, 0xAA, 16}},
        {"empty fill", span(5, none, 0, 1, none, none), FillSpan{LogicalAddress{5}, 1, 0}},
        {"bytes", span(0x8000, none, none, none, "AAE=", none), BytesSpan{LogicalAddress{0x8000}, {0x00, 0x01}}},
        {"bytes cut to a shorter length", span(0x8000, none, 1, none, "AAE=", none), BytesSpan{LogicalAddress{0x8000}, {0x00}}},
        {"a longer length changes nothing", span(0x8000, none, 5, none, "AAE=", none),
         BytesSpan{LogicalAddress{0x8000}, {0x00, 0x01}}},
        {"empty bytes", span(none, 7, none, none, "", none), BytesSpan{PhysicalAddress{7}, {}}},
    };
    for (const Case& c : cases) {
        auto parsed = parse_memory_span(c.span);
        ASSERT_TRUE(parsed.ok()) << c.what << ": " << parsed.error().to_string();
        // Compares the whole variant, so the right bytes in the wrong shape or address type also
        // fail.
        EXPECT_EQ(*parsed, c.result) << c.what;
    }
}

TEST(ChecksumSpan, ChecksRulesInOrder) {
    // Unlike a memory span, the location is checked first here, then `value` with `bytes`, then
    // the length a `value` needs, then that one of the two is given. Base64 is decoded last, so
    // "!" next to a `value` is reported as a conflict and not as bad text. A `fill` does not stand
    // in for the expected value.
    struct Case {
        const char* what;
        RawSpan span;
        std::string error;
    } cases[] = {
        {"location first", span(1, 0, none, none, none, 5), "a span names both `address` and `phys`"},
        {"no location", span(none, none, 4, none, none, 5), "a span names neither `address` nor `phys`"},
        {"value and bytes", span(1, none, 4, none, "AAE=", 5), "`assert_checksum` needs one of `value` or `bytes`"},
        {"value and bad bytes", span(1, none, none, none, "!", 5), "`assert_checksum` needs one of `value` or `bytes`"},
        {"value without length", span(1, none, none, none, none, 5), "`assert_checksum` has no `length`"},
        {"neither", span(1, none, 4, 0, none, none), "`assert_checksum` needs one of `value` or `bytes`"},
        {"bad bytes", span(1, none, 4, none, "AA=", none), "`bytes` is not base64: Invalid input length: 3"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_checksum_span(c.span);
        ASSERT_FALSE(parsed.ok()) << c.what;
        EXPECT_EQ(parsed.error().to_string(), c.error) << c.what;
    }
}

TEST(ChecksumSpan, TakesTheExpectedValueFromValueOrBytes) {
    // The nine digits are the usual CRC-32C check input, whose result 0xE3069283 is also fixed in
    // the checksum's own test.
    const std::vector<std::uint8_t> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const std::string digits64 = "MTIzNDU2Nzg5";  // "123456789"
    // The expected bytes are cut to the given length before the checksum is taken, so a length of
    // 4 must give the checksum of "1234".
    const std::vector<std::uint8_t> first_four(digits.begin(), digits.begin() + 4);
    // With `value` the checksum is used as given, and a `fill` beside it is ignored. With `bytes`
    // it is computed, and a missing length becomes the number of decoded bytes, 9 for the digits.
    // A length of 20 is kept in the result, but the checksum still covers only the 9 bytes that
    // were given. Empty `bytes` give length 0 and checksum 0.
    struct Case {
        const char* what;
        RawSpan span;
        AssertChecksum result;
    } cases[] = {
        {"value", span(none, 9, 4, 3, none, 0xE3069283), {PhysicalAddress{9}, 4, 0xE3069283}},
        {"bytes without length", span(0x8000, none, none, none, digits64, none), {LogicalAddress{0x8000}, 9, 0xE3069283}},
        {"bytes with a shorter length", span(0x8000, none, 4, none, digits64, none),
         {LogicalAddress{0x8000}, 4, crc32c(first_four)}},
        {"bytes with a longer length", span(0x8000, none, 20, none, digits64, none), {LogicalAddress{0x8000}, 20, 0xE3069283}},
        {"empty bytes", span(0, none, none, none, "", none), {LogicalAddress{0}, 0, 0}},
    };
    for (const Case& c : cases) {
        auto parsed = parse_checksum_span(c.span);
        ASSERT_TRUE(parsed.ok()) << c.what << ": " << parsed.error().to_string();
        EXPECT_EQ(*parsed, c.result) << c.what;
    }
}

TEST(Conversion, CopiesTheTestAndDecodesItsBody) {
    // One command of five different kinds, so the list below can check both the type each record
    // becomes and the order. 4660 is 0x1234, and the empty body must decode to no bytes without an
    // error.
    const std::string text = jq_text(R"(file([test | .body = "" | .commands = [
        {init_reg: {register: "Hl", value: 4660}}, {assert_mem: {address: 32768, value: 7}},
        {assert_checksum: {phys: 0, length: 2, value: 9}}, {assert_cycles: {value: 12}}, {init_cycle_limit: {value: 3}}]
        | .annotations = [{file: "a.asm", line: 9, offset: 4, text: "!debug hit"}]]))");
    auto file = parse_test_file(text);
    ASSERT_TRUE(file.ok()) << file.error().to_string();
    ASSERT_EQ(file->tests.size(), 1u);
    // Reads the test again from its place in the text, so what is checked below comes from
    // load_test and not from the parse above.
    auto loaded = load_test(text, file->tests[0]);
    ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
    const TestCase& test = *loaded;
    EXPECT_EQ(test.name, "t1");
    EXPECT_EQ(test.file, "a.asm");
    EXPECT_EQ(test.line, 3u);
    EXPECT_TRUE(test.body.empty());
    EXPECT_EQ(test.address, 32768);
    EXPECT_EQ(test.sp, 65535);
    EXPECT_EQ(test.slots, (std::array<std::uint8_t, 8>{255, 255, 10, 11, 4, 5, 0, 1}));
    EXPECT_FALSE(test.interrupts);
    // Stays at the test's own 100: the `init_cycle_limit` of 3 is kept as a command in the list
    // and is not merged into this field.
    EXPECT_EQ(test.cycle_limit, 100u);
    // The register name keeps its spelling, and the physical address stays a different type from
    // the logical one, so the comparison covers both.
    const std::vector<TestCommand> commands = {
        InitReg{"Hl", 4660},
        AssertMem{SingleByte{{32768}, 7}},
        AssertChecksum{PhysicalAddress{0}, 2, 9},
        AssertCycles{12},
        InitCycleLimit{3},
    };
    EXPECT_EQ(test.commands, commands);
    // TestAnnotation holds file, text, line and offset in that order, which is not the order of
    // the keys in the JSON above.
    EXPECT_EQ(test.annotations, (std::vector<TestAnnotation>{{"a.asm", "!debug hit", 9, 4}}));

    // A file without tests is valid, so an empty list must not be taken for a missing one.
    auto empty = parse_test_file(jq_text("file([])"));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->tests.empty());
}

TEST(Conversion, NamesTheTestAndTheCommand) {
    // Conversion errors give the test's name, then the command kind when a command is at fault,
    // and no line or column. Commands are converted before the body, so with both wrong the span
    // is reported and "!" is not.
    struct Case {
        const char* what;
        std::string filter;
        std::string error;
    } cases[] = {
        {"span without location", "file([test | .commands = [{init_mem: {fill: 0, length: 1}}]])",
         "test `t1`: init_mem: a span names neither `address` nor `phys`"},
        {"assert_mem span", "file([test | .commands = [{assert_mem: {address: 1, phys: 0, value: 1}}]])",
         "test `t1`: assert_mem: a memory span cannot carry a `value`"},
        {"checksum span", "file([test | .commands = [{assert_checksum: {address: 1, phys: 0, value: 1}}]])",
         "test `t1`: assert_checksum: a span names both `address` and `phys`"},
        {"bad body", "file([test | .body = \"dg=\"])", "test `t1`: `body` is not base64: Invalid input length: 3"},
        {"commands before the body", "file([test | .body = \"!\" | .commands = [{init_mem: {address: 1}}]])",
         "test `t1`: init_mem: a span names neither `fill` nor `bytes`"},
        {"bad span in the last test", "file([test, test, (test | .name = \"last\" | .commands = [{init_mem: {phys: 0, fill: 0}}])])",
         "test `last`: init_mem: a `fill` span has no `length`"},
    };
    for (const Case& c : cases) {
        // The failure has to come from parse_test_file itself. It converts each test once while
        // parsing, so a bad span in the third test is found before any test is loaded or run.
        auto file = parse_test_file(jq_text(c.filter));
        ASSERT_FALSE(file.ok()) << c.what;
        EXPECT_EQ(file.error().to_string(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace frontend::test_runner
