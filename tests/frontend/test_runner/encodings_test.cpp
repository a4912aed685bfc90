// CRC-32C against python3-crc32c, and the strict Base64 reader.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frontend/test_runner/base64.hpp"
#include "frontend/test_runner/crc32c.hpp"
#include "support/paths.hpp"

namespace frontend::test_runner {
namespace {

// Checks the CRC-32C function and the strict Base64 reader of the test runner against outside
// references. The checksum tests compare crc32c with fixed values and with the number a Python
// process prints for the same bytes, which reach it as hex on the command line. The Base64 tests
// compare decode_base64 with the expected bytes or with the exact wording of its error. The last
// one checks the field name that decode_test_bytes puts in front of that wording.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Debian's python3-crc32c lives with the system interpreter.
std::uint32_t python_crc32c(const std::vector<std::uint8_t>& bytes) {
    // Two digits per byte with the leading zero kept, because bytes.fromhex reads pairs: 0x00 must
    // become "00".
    std::string hex;
    for (const std::uint8_t b : bytes) hex += fmt::format("{:02x}", b);
    std::string output;
    // Empty input is passed as a quoted empty word; without it the shell would drop the argument
    // and sys.argv[1] would not exist.
    EXPECT_EQ(test_support::run_command(
                  "/usr/bin/python3 -c 'import crc32c, sys; print(crc32c.crc32c(bytes.fromhex(sys.argv[1])))' " +
                      (hex.empty() ? std::string("''") : hex),
                  &output),
              0);
    // stoul stops at the newline that print adds. With no digits in the output it throws, so a
    // failed command ends the test here.
    return static_cast<std::uint32_t>(std::stoul(output));
}

TEST(Crc32c, KnownValues) {
    EXPECT_EQ(crc32c(bytes_of("123456789")), 0xE3069283u);
    EXPECT_EQ(crc32c({}), 0x00000000u);
}

TEST(Crc32c, MatchesPythonCrc32c) {
    std::vector<std::uint8_t> ramp(256);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> long_pattern(3000);
    // The cast keeps the low byte: i = 37 gives 262, stored as 6.
    for (std::size_t i = 0; i < long_pattern.size(); ++i) long_pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::vector<std::uint8_t> inputs[] = {
        {},  bytes_of("123456789"), {0x00}, {0xFF}, std::vector<std::uint8_t>(32, 0x00),
        std::vector<std::uint8_t>(32, 0xFF), ramp, long_pattern,
    };
    for (const auto& input : inputs) EXPECT_EQ(crc32c(input), python_crc32c(input)) << input.size() << " bytes";
}

TEST(Base64, DecodesTheStandardAlphabetWithPadding) {
    struct Case {
        std::string text;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"", {}},
        {"AAE=", {0x00, 0x01}},
        {"AA==", {0x00}},
        {"AAAA", {0x00, 0x00, 0x00}},
        {"TWFu", {'M', 'a', 'n'}},
        {"+/+/", {0xFB, 0xFF, 0xBF}},
        {"TWFuTWE=", {'M', 'a', 'n', 'M', 'a'}},
    };
    for (const Case& c : cases) {
        auto bytes = decode_base64(c.text);
        ASSERT_TRUE(bytes.ok()) << c.text << ": " << bytes.error().to_string();
        EXPECT_EQ(*bytes, c.bytes) << c.text;
    }
}

TEST(Base64, GivesEachReason) {
    // The expected reasons fix the order of the checks: the length comes before the symbols, so
    // "AAAA\n" is reported for its five characters and not for symbol 10. For leftover bits, F is
    // 5 (000101), and before one `=` its low two bits must be zero.
    struct Case {
        const char* what;
        std::string text;
        std::string reason;
    } cases[] = {
        {"padding left off", "AAE", "Invalid input length: 3"},
        {"line feed counts in the length", "AAAA\n", "Invalid input length: 5"},
        {"one symbol too many", "AAAAA", "Invalid input length: 5"},
        {"space", "AA A", "Invalid symbol 32, offset 2."},
        {"URL-safe alphabet", "-_AA", "Invalid symbol 45, offset 0."},
        {"non-ASCII byte", "AAA\xC3", "Invalid symbol 195, offset 3."},
        {"padding first", "=AAA", "Invalid symbol 61, offset 0."},
        {"padding inside a group", "AA=A", "Invalid symbol 61, offset 2."},
        {"padding before another group", "AA==AAAA", "Invalid symbol 61, offset 2."},
        {"three padding symbols", "A===", "Invalid padding"},
        {"only padding", "====", "Invalid padding"},
        {"low bits set before one =", "AAF=", "Invalid last symbol 70, offset 2."},
        {"low bits set before two =", "AB==", "Invalid last symbol 66, offset 1."},
    };
    for (const Case& c : cases) {
        auto bytes = decode_base64(c.text);
        ASSERT_FALSE(bytes.ok()) << c.what;
        EXPECT_EQ(bytes.error().to_string(), c.reason) << c.what;
    }
}

TEST(Base64, TestBytesNameTheirField) {
    auto bytes = decode_test_bytes("body", "AAE");
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().to_string(), "`body` is not base64: Invalid input length: 3");
}

}  // namespace
}  // namespace frontend::test_runner
