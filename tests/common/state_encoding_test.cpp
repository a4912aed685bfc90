/*
 * Fixes the byte layout that StateWriter appends to a buffer and that StateReader takes back in
 * the same order. Nothing in the bytes names the kind of a value, so the reads must mirror the
 * writes. Read calls do not stop at a failure; the reader remembers it, and the caller learns of
 * it through ok() and error().
 */
#include "common/state_encoding.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace {

using common::StateReader;
using common::StateWriter;
using Bytes = std::vector<std::uint8_t>;

TEST(StateEncoding, WritesTheDocumentedLayout) {
    Bytes out;
    StateWriter w(out);
    w.u16(0x1234);
    w.boolean(true);
    w.option_tag(false);
    w.text("ab");
    // Integers are little-endian, so 0x1234 becomes 34 12. A boolean and an option tag take one
    // byte each, and text is an eight-byte count of its bytes followed by the bytes.
    EXPECT_EQ(out, (Bytes{0x34, 0x12, 0x01, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x61, 0x62}));

    Bytes empty;
    StateWriter(empty).text("");
    EXPECT_EQ(empty, Bytes(8, 0));

    Bytes bad;
    EXPECT_EQ(StateWriter(bad).path(std::filesystem::path("a\xff")).error().to_string(),
              "path contains invalid UTF-8 characters");
}

TEST(StateEncoding, RoundTripsEveryKind) {
    Bytes out;
    StateWriter w(out);
    w.u8(0xAB), w.u32(0xDEADBEEF), w.u64(1ull << 60), w.i16(-2), w.f32(1.5f), w.f64(-0.25);
    w.bytes(Bytes{1, 2, 3});
    w.variant(7);
    w.text("héllo");
    Bytes block(16, 9);
    w.bytes(block);
    // A reader that has taken all it wants is still ok() with input left over, so a caller that
    // needs the input used up must check that itself.
    out.push_back(0xEE);  // trailing bytes are ignored

    StateReader r(out);
    EXPECT_EQ(r.u8(), 0xAB);
    EXPECT_EQ(r.u32(), 0xDEADBEEFu);
    EXPECT_EQ(r.u64(), 1ull << 60);
    EXPECT_EQ(r.i16(), -2);
    EXPECT_EQ(r.f32(), 1.5f);
    EXPECT_EQ(r.f64(), -0.25);
    EXPECT_EQ(r.bytes(), (Bytes{1, 2, 3}));
    // The argument is the number of variants and not the highest index: with 8, the indexes 0 to 7
    // are accepted.
    EXPECT_EQ(r.variant(8), 7u);
    EXPECT_EQ(r.text(), "héllo");
    Bytes back(16);
    // Reads the same counted form that bytes() wrote, but the stored count must equal the size of
    // the buffer passed in.
    r.exact_bytes(back);
    EXPECT_EQ(back, block);
    EXPECT_TRUE(r.ok());
}

TEST(StateEncoding, ReaderErrors) {
    // Builds a count that claims n elements followed by `extra` zero bytes, so the claim can
    // exceed what is there. A count of 2^40 with 92 bytes present must report 2^40 - 92 missing.
    auto count_of = [](std::uint64_t n, std::size_t extra) {
        Bytes b;
        StateWriter(b).u64(n);
        b.resize(b.size() + extra);
        return b;
    };
    struct Case {
        const char* what;
        Bytes input;
        std::function<void(StateReader&)> read;
        std::string message;
    } cases[] = {
        {"u32 cut short", Bytes{1, 2, 3, 4, 5, 6, 7, 8}, [](StateReader& r) { r.u64(); r.u32(); },
         "unexpected end of input: 4 more bytes needed"},
        {"huge vector", count_of(1ull << 40, 92), [](StateReader& r) { r.bytes(); },
         "unexpected end of input: " + std::to_string((1ull << 40) - 92) + " more bytes needed"},
        {"top bit count", count_of(1ull << 63, 0), [](StateReader& r) { r.bytes(); },
         "unexpected end of input: " + std::to_string(1ull << 63) + " more bytes needed"},
        {"variant 8 of 8", Bytes{8, 0, 0, 0}, [](StateReader& r) { r.variant(8); },
         "invalid value: integer `8`, expected variant index 0 <= i < 8"},
        {"option tag 2", Bytes{2}, [](StateReader& r) { r.option_tag(); }, "invalid option tag 2, expected 0..=1"},
        {"bool 2 in flags", Bytes{0, 1, 2, 0}, [](StateReader& r) { for (int i = 0; i < 4; ++i) r.boolean(); },
         "invalid value 2 for a boolean (expected 0 or 1)"},
        {"bad utf8", Bytes{3, 0, 0, 0, 0, 0, 0, 0, 'a', 0xFF, 'b'}, [](StateReader& r) { r.text(); },
         "invalid UTF-8: 1 valid bytes, error length 1"},
        {"utf8 cut", Bytes{2, 0, 0, 0, 0, 0, 0, 0, 'a', 0xC3}, [](StateReader& r) { r.text(); },
         "invalid UTF-8: 1 valid bytes, incomplete character at the end"},
        {"block size", count_of(15, 15), [](StateReader& r) { Bytes b(16); r.exact_bytes(b); },
         "expected 16 elements, got 15"},
    };
    for (const Case& c : cases) {
        StateReader r(c.input);
        // A case may go on reading after its failure. In the flags case the third byte is the bad
        // one and a fourth, valid read follows, yet the first error must still be the one
        // reported.
        c.read(r);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().to_string(), c.message) << c.what;
    }
    Bytes index_seven{7, 0, 0, 0};
    StateReader seven(index_seven);
    EXPECT_EQ(seven.variant(8), 7u);
    EXPECT_TRUE(seven.ok());
}

}  // namespace
