/*
 * Checks the encoders and decoders for flags, fixed 16384-byte pages and optional values, which
 * work on top of StateWriter and StateReader. Each decoder returns a result that holds either the
 * value or the reader's error, so the messages expected here are those of the reader. Values are
 * read from one shared reader in the order in which they were written.
 */
#include "common/state_values.hpp"

#include <gtest/gtest.h>

namespace common {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes `count` as the prefix but appends `bytes` fill bytes, so a test can make the two
// disagree.
Bytes counted(std::uint64_t count, std::size_t bytes, std::uint8_t fill = 0) {
    Bytes out;
    StateWriter(out).count(count);
    out.insert(out.end(), bytes, fill);
    return out;
}

TEST(StateValues, FlagsAreOneByteEachInOrder) {
    Flags8 fire{};
    fire[4] = true;
    Bytes out;
    StateWriter w(out);
    encode_flags8(fire, w);
    EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 1, 0, 0, 0}));
    StateReader in(out);
    EXPECT_EQ(*decode_flags8(in), fire);

    // Flags take one byte each without a count, so index 6 is the seventh flag; only 0 and 1 are
    // valid there.
    out[6] = 2;
    StateReader bad(out);
    EXPECT_EQ(decode_flags8(bad).error().to_string(), "invalid value 2 for a boolean (expected 0 or 1)");
}

TEST(StateValues, PagesHoldExactly16384Bytes) {
    const Bytes page = counted(16384, 16384, 0xA5);
    StateReader in(page);
    auto decoded_page = decode_fixed_array(in);
    ASSERT_TRUE(decoded_page.ok());
    EXPECT_EQ((*decoded_page)[16383], 0xA5);

    // One below and one above the page size. The payload matches its own count, so the size check
    // is the only thing that can fail.
    for (const std::uint64_t wrong : {16383u, 16385u}) {
        const Bytes bytes = counted(wrong, wrong);
        StateReader bad(bytes);
        EXPECT_EQ(decode_fixed_array(bad).error().to_string(),
                  "expected 16384 elements, got " + std::to_string(wrong));
    }
    // Here the count is right but the payload ends early: 16384 - 100 leaves 16284 bytes missing.
    const Bytes short_page = counted(16384, 100);
    StateReader cut(short_page);
    EXPECT_EQ(decode_fixed_array(cut).error().to_string(), "unexpected end of input: 16284 more bytes needed");
}

TEST(StateValues, OptionalValuesRoundTrip) {
    Bytes out;
    StateWriter w(out);
    encode_option_u8(std::nullopt, w);
    encode_option_u8(0x7F, w);
    encode_option_string(std::nullopt, w);
    encode_option_string("tape.tzx", w);
    // Encoding a path can fail, because a path need not be valid UTF-8, so its result is checked
    // where the byte and string encoders have none to check.
    ASSERT_TRUE(encode_option_path(std::filesystem::path("/tapes/tape.tzx"), w).ok());
    ASSERT_TRUE(encode_option_path(std::nullopt, w).ok());
    // An absent value is the single tag byte 0; a present one is the tag 1 followed by the value.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0, 1, 0x7F}));

    StateReader in(out);
    EXPECT_EQ(*decode_option_u8(in), std::nullopt);
    EXPECT_EQ(*decode_option_u8(in), std::optional<std::uint8_t>(0x7F));
    EXPECT_EQ(*decode_option_string(in), std::nullopt);
    EXPECT_EQ(*decode_option_string(in), std::optional<std::string>("tape.tzx"));
    EXPECT_EQ(*decode_option_path(in), std::optional(std::filesystem::path("/tapes/tape.tzx")));
    EXPECT_EQ(*decode_option_path(in), std::nullopt);
    // Shows that each decoder took exactly the bytes its encoder wrote, down to the tag of the
    // last absent path.
    EXPECT_EQ(in.remaining(), 0u);
}

TEST(StateValues, MalformedOptionalValuesAreRefused) {
    struct Case {
        const char* what;
        bool text;  // an optional text, else an optional byte
        Bytes bytes;
        std::string error;
    };
    Bytes bad_text{1};
    // Written through bytes(), which has the same counted layout as text but accepts 0xFF.
    StateWriter(bad_text).bytes(Bytes{'a', 0xFF});
    const Case cases[] = {
        {"byte tag", false, {2, 0}, "invalid option tag 2, expected 0..=1"},
        {"missing byte", false, {1}, "unexpected end of input: 1 more bytes needed"},
        {"text not UTF-8", true, bad_text, "invalid UTF-8: 1 valid bytes, error length 1"},
        {"text longer than the input", true, [] {
             // The tag says present and the count claims 2^40 bytes, but only 100 follow.
             Bytes b{1};
             StateWriter(b).count(1ull << 40);
             b.insert(b.end(), 100, 'x');
             return b;
         }(),
         "unexpected end of input: " + std::to_string((1ull << 40) - 100) + " more bytes needed"},
    };
    for (const Case& c : cases) {
        StateReader in(c.bytes);
        // The error is kept by value, since the result it is read from is a temporary that ends
        // with this statement.
        const Error error = c.text ? decode_option_string(in).error() : decode_option_u8(in).error();
        EXPECT_EQ(error.to_string(), c.error) << c.what;
    }

    Bytes out;
    StateWriter w(out);
    EXPECT_EQ(encode_option_path(std::filesystem::path("/tapes/\xff.tap"), w).error().to_string(),
              "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace common
