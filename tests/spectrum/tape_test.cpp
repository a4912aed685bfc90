/*
 * Checks tap::parse, which turns the bytes of a tape image into a list of TapBlock values or a
 * single error. Hand-written images pin the block layout and the exact error texts. Images made by
 * running pasmo are then compared with code assembled separately from the same source, so that
 * test needs pasmo to be runnable and writes to a scratch directory.
 */
#include "spectrum/tape.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace spectrum {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The flag byte counts towards the checksum, so the sum starts from it and not from zero: flag
// 0xFF with data 0x01 0x02 gives 0xFC.
std::uint8_t xor_of(std::uint8_t flag, const Bytes& data) {
    std::uint8_t sum = flag;
    for (std::uint8_t b : data) sum ^= b;
    return sum;
}

TEST(TapParse, SplitsBlocksIntoFlagDataAndChecksum) {
    const Bytes file = {0x02, 0x00, 0x00, 0x7E,               // length 2: no data
                        0x04, 0x00, 0xFF, 0x01, 0x02, 0x55};  // flag, two data bytes, checksum
    // The length word counts flag, data and checksum, so 4 leaves two data bytes. The stored 0x55
    // differs from the XOR of its block (0xFC), so the parser must report the checksum as read.
    auto blocks = tap::parse(file);
    ASSERT_TRUE(blocks) << blocks.error().to_string();
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_EQ((*blocks)[0], (TapBlock{0x00, {}, 0x7E}));
    EXPECT_EQ((*blocks)[1], (TapBlock{0xFF, {0x01, 0x02}, 0x55}));
    EXPECT_TRUE(tap::parse({})->empty());
}

TEST(TapParse, MalformedFilesFailWithOneMessage) {
    struct Case {
        const char* what;
        Bytes file;
        std::string message;
    };
    // Offsets in the messages point at a block's length word: a first block of length 2 takes four
    // bytes, so the next starts at offset 4. The "have" figure counts only the bytes after that
    // word.
    const Case cases[] = {
        {"lone length byte after a block", {0x02, 0x00, 0xAA, 0xBB, 0x05},
         "TAP file truncated: missing block length at offset 4"},
        {"length 0", {0x00, 0x00}, "TAP block at offset 0 too short (0 bytes, need \u2265 2)"},
        {"length 1 in the second block", {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFF},
         "TAP block at offset 4 too short (1 bytes, need \u2265 2)"},
        {"body past the end", {0x05, 0x00, 0xFF, 0x01, 0x02}, "TAP block at offset 0 truncated (need 5 bytes, have 3)"},
        {"largest length, empty body", {0xFF, 0xFF}, "TAP block at offset 0 truncated (need 65535 bytes, have 0)"},
    };
    for (const Case& c : cases) {
        auto blocks = tap::parse(c.file);
        ASSERT_FALSE(blocks) << c.what;
        EXPECT_EQ(blocks.error().to_string(), c.message) << c.what;
    }
}

// pasmo's tape output is an independent witness of the format.
TEST(TapParse, ReadsPasmoTapes) {
    const std::string source = "org 32768\nstart: ld a,2\n call 0x1601\n ret\n db \"payload\"\nend start\n";
    const auto dir = test_support::scratch_dir("tap-pasmo");
    test_support::write_text(dir / "prog.asm", source);
    const Bytes code = test_support::assemble(source);
    ASSERT_FALSE(code.empty());

    struct Case {
        const char* option;
        std::size_t blocks;
    };
    for (const Case c : {Case{"--tap", 2}, Case{"--tapbas", 4}}) {
        const auto tape = dir / (std::string("prog") + c.option + ".tap");
        ASSERT_EQ(test_support::run_command("pasmo " + std::string(c.option) + " " + (dir / "prog.asm").string() + " " +
                                            tape.string()),
                  0);
        auto blocks = tap::parse(test_support::read_file(tape));
        ASSERT_TRUE(blocks) << blocks.error().to_string();
        ASSERT_EQ(blocks->size(), c.blocks) << c.option;
        for (const TapBlock& block : *blocks) {
            EXPECT_EQ(block.checksum, xor_of(block.flag, block.data)) << c.option;
        }
        // Counting back from the end finds the code header and body in both cases, since --tapbas
        // puts two more blocks in front.
        const TapBlock& header = (*blocks)[c.blocks - 2];
        const TapBlock& body = (*blocks)[c.blocks - 1];
        ASSERT_EQ(header.data.size(), 17u);
        EXPECT_EQ(header.flag, 0x00);
        EXPECT_EQ(header.data[0], 3) << "a CODE header";
        // Two-byte header fields are little-endian: 32768 is stored as 0x00 0x80.
        EXPECT_EQ(header.data[11] | (header.data[12] << 8), static_cast<int>(code.size()));
        EXPECT_EQ(header.data[13] | (header.data[14] << 8), 32768);
        EXPECT_EQ(body.flag, 0xFF);
        EXPECT_EQ(body.data, code);
    }
}

}  // namespace
}  // namespace spectrum
