/*
 * Checks the small parsers that the commands share for numbers, counts, signed values, addresses,
 * byte lists and comma lists. They differ on purpose in their default base and in what they do
 * with bad input: most give nothing for the whole word, while the byte list drops the bad word and
 * carries on. The tables hold the edges of each range next to the first value past it.
 */
#include "frontend/zqp/readers.hpp"

#include <gtest/gtest.h>

#include "machines/spectrum48k.hpp"
#include "support/paths.hpp"

namespace frontend::zqp {
namespace {

constexpr std::nullopt_t none = std::nullopt;

TEST(Readers, Numbers) {
    // Plain digits are hex, as are those after $ or 0x, and # makes them decimal. Spaces around
    // the word are dropped, including the no-break space written as C2 A0. One plus sign may
    // follow the prefix, but a minus is refused. Overflow is judged by value and not by length, so
    // leading zeros do no harm, while 100000000 is one past 32 bits.
    const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
        {"8000", 0x8000},      {"$8000", 0x8000},        {"0x8000", 0x8000},     {"0X8000", 0x8000},
        {"#32768", 0x8000},    {"beef", 0xBEEF},         {"BeEf", 0xBEEF},       {" 10 ", 0x10},
        {"\t$10\xC2\xA0", 0x10}, {"+8000", 0x8000},      {"$+10", 0x10},         {"#+10", 10},
        {"FFFFFFFF", 0xFFFFFFFF}, {"000000000FFFFFFFF", 0xFFFFFFFF}, {"#4294967295", 0xFFFFFFFF},
        {"100000000", none},   {"#4294967296", none},    {"#-1", none},          {"-1", none},
        {"$", none},           {"0x", none},             {"#", none},            {"", none},
        {"+", none},           {"0x-1", none},           {"80 00", none},        {"8000h", none},
        {"++1", none},         {"$$1", none},            {"1.5", none},
    };
    for (const auto& [word, value] : cases) EXPECT_EQ(parse_number(word), value) << word;
}

TEST(Readers, CountsAndSignedNumbers) {
    // Here plain digits are decimal, so "10" is ten and "a" is refused. $ and 0x still mean hex,
    // but # is not accepted.
    const std::pair<std::string_view, std::optional<std::uint32_t>> counts[] = {
        {"10", 10},  {"$10", 16},   {"0x10", 16},          {"0X10", 16},         {"+7", 7},  {" 3 ", 3},
        {"#10", none}, {"a", none}, {"-1", none},          {"4294967295", 0xFFFFFFFF}, {"4294967296", none},
        {"", none},  {"0x", none},  {"$+ff", 255},
    };
    for (const auto& [word, value] : counts) EXPECT_EQ(parse_count(word), value) << word;

    // Signed values are decimal only, and both ends of the 32-bit range are accepted.
    const std::pair<std::string_view, std::optional<std::int32_t>> signed_cases[] = {
        {"-1", -1},  {"+5", 5},     {" 12 ", 12},          {"-2147483648", INT32_MIN}, {"2147483647", INT32_MAX},
        {"2147483648", none},       {"-2147483649", none}, {"$10", none},        {"1e3", none}, {"-", none}, {"", none},
    };
    for (const auto& [word, value] : signed_cases) EXPECT_EQ(parse_signed(word), value) << word;
}

TEST(Readers, ANumberWinsOverASymbol) {
    machines::Spectrum48K machine(std::vector<std::uint8_t>(16384, 0));
    const auto path = test_support::scratch_dir("zqp_readers") / "program.sym";
    test_support::write_text(path, "add\t$1234\nstart\t$9000\n");
    ASSERT_TRUE(machine.load_symbol_file(path));

    // "add" is made of hex digits, so it reads as 0ADD even though a symbol of that name exists.
    // Numbers keep their low 16 bits: 18000 gives 8000 and #65536 gives 0. Symbol names are
    // case-sensitive but are trimmed first.
    const std::pair<std::string_view, std::optional<std::uint16_t>> cases[] = {
        {"add", 0x0ADD},  {"start", 0x9000}, {" start ", 0x9000}, {"18000", 0x8000},
        {"#65536", 0},    {"Start", none},   {"missing", none},   {"", none},
    };
    for (const auto& [word, value] : cases) EXPECT_EQ(parse_address_or_symbol(word, machine), value) << word;
}

TEST(Readers, HexBytesCommasAndTheWriteWord) {
    // Words that do not read as one byte are left out without an error: "xx", the empty word, and
    // 1FF, which is above FF. This reader is stricter than parse_number, since it neither trims "
    // 01" nor knows a capital 0X, yet it takes "0x$03" as 03.
    const std::vector<std::string> words{"DE", "xx", "$AD", "0xBE", "1FF", "+ef", " 01", "0X02", "0x$03", ""};
    EXPECT_EQ(parse_hex_bytes(words), (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0x03}));

    EXPECT_EQ(split_commas("ula,sprites"), (std::vector<std::string>{"ula", "sprites"}));
    // Empty parts are kept, so three commas always give four parts, and an empty text gives one
    // empty part.
    EXPECT_EQ(split_commas(",a,,"), (std::vector<std::string>{"", "a", "", ""}));
    EXPECT_EQ(split_commas(""), (std::vector<std::string>{""}));

    // Case is ignored, but the word must match whole: neither a shorter form nor a leading space
    // will do.
    for (const char* word : {"write", "WRITE", "WrItE"}) EXPECT_TRUE(is_write_word(word)) << word;
    for (const char* word : {"writes", " write", "wr", ""}) EXPECT_FALSE(is_write_word(word)) << word;
}

}  // namespace
}  // namespace frontend::zqp
