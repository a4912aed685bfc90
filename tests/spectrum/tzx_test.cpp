/*
 * Checks tzx::parse, which turns a TZX image into a list of TzxBlock variants or fails with one
 * message for the whole file. A small chaining builder assembles each image byte by byte, starting
 * from a valid header. Failing images are compared by error text, while good ones go through a
 * helper that reports a parse error and hands back the blocks for inspection with std::get. The
 * later tests concentrate on the 0x19 block, whose table and stream sizes depend on its own
 * counts.
 */
#include "spectrum/tzx.hpp"

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace spectrum {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little builder for TZX images: numbers are appended little-endian.
struct Tzx {
    // A fresh builder already holds the complete ten-byte header: the signature, 0x1A, then major
    // version 1 and minor version 20. Whatever is appended next is therefore read as the id of the
    // first block.
    Bytes bytes{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};

    // Each value is cut to its low byte. Returning *this lets calls chain on a temporary, which
    // lives only until the end of the full expression, so callers must copy the final bytes member
    // and not keep a reference to it.
    Tzx& u8(std::initializer_list<unsigned> values) {
        for (unsigned v : values) bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Tzx& u16(unsigned v) { return u8({v & 0xFF, (v >> 8) & 0xFF}); }
    // The low word goes first, then bits 16 to 23, and higher bits are dropped: 0x012345 becomes
    // 45 23 01.
    Tzx& u24(unsigned v) { return u16(v & 0xFFFF).u8({(v >> 16) & 0xFF}); }
    Tzx& u32(unsigned v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Tzx& fill(std::size_t n, std::uint8_t value = 0) {
        bytes.insert(bytes.end(), n, value);
        return *this;
    }
};

// Uses EXPECT because ASSERT can only be used in functions returning void. After a failed parse
// the caller carries on with an empty vector, so tests must assert the size before they index into
// it.
std::vector<TzxBlock> parse_ok(const Bytes& bytes) {
    auto blocks = tzx::parse(bytes);
    EXPECT_TRUE(blocks) << blocks.error().to_string();
    return blocks ? *blocks : std::vector<TzxBlock>{};
}

TEST(TzxParse, MalformedFilesFailWithTheirMessage) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    };
    // One byte short of the ten-byte header, so it must fail on length although the signature is
    // intact.
    const Bytes nine{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1};
    // Most truncation cases stop just before a field is complete, so a check that is off by one
    // byte shows up: 0x11 has 18 header bytes and gets 17. The 0x19 cases declare a length of at
    // least 14 to get past the fixed fields. In the data stream case, nine symbols of one bit need
    // two bytes, but the two one-byte table entries have used up the block. Lengths of 0xFFFFFFFF
    // must be refused as well, so size sums must not wrap round.
    const Case cases[] = {
        {"nine bytes", nine, "TZX file too short (9 bytes)"},
        {"signature", {'Z', 'X', 'T', 'a', 'p', 'e', '?', 0x1A, 1, 0}, "not a TZX file: missing 'ZXTape!' signature"},
        {"end-of-text", {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1B, 1, 0},
         "not a TZX file: missing 0x1A end-of-text marker"},
        {"version 2.0", {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 2, 0},
         "unsupported TZX major version 2 (only v1.x supported)"},
        {"0x10 header", Tzx().u8({0x10}).u16(0).u8({5}).bytes, "0x10 StandardData header truncated"},
        {"0x10 body", Tzx().u8({0x10}).u16(0).u16(3).u8({1, 2}).bytes, "0x10 StandardData body truncated"},
        {"0x11 header", Tzx().u8({0x11}).fill(17).bytes, "0x11 TurboData header truncated"},
        {"0x11 used bits 0", Tzx().u8({0x11}).fill(12).u8({0}).u16(0).u24(0).bytes,
         "0x11 TurboData used_bits 0 is not 1-8"},
        {"0x11 used bits 9", Tzx().u8({0x11}).fill(12).u8({9}).u16(0).u24(0).bytes,
         "0x11 TurboData used_bits 9 is not 1-8"},
        {"0x11 body", Tzx().u8({0x11}).fill(12).u8({8}).u16(0).u24(2).u8({1}).bytes, "0x11 TurboData body truncated"},
        {"0x12", Tzx().u8({0x12}).u16(1).u8({1}).bytes, "0x12 PureTone truncated"},
        {"0x13 count", Tzx().u8({0x13}).bytes, "0x13 PulseSequence count truncated"},
        {"0x13 pulses", Tzx().u8({0x13, 2}).u16(1).u8({1}).bytes, "0x13 PulseSequence pulses truncated"},
        {"0x14 header", Tzx().u8({0x14}).fill(9).bytes, "0x14 PureData header truncated"},
        {"0x14 used bits", Tzx().u8({0x14}).fill(4).u8({0}).u16(0).u24(0).bytes, "0x14 PureData used_bits 0 is not 1-8"},
        {"0x14 body", Tzx().u8({0x14}).fill(4).u8({8}).u16(0).u24(1).bytes, "0x14 PureData body truncated"},
        {"0x15 header", Tzx().u8({0x15}).fill(7).bytes, "0x15 DirectRecording header truncated"},
        {"0x15 body", Tzx().u8({0x15}).fill(5).u24(4).u8({1, 2, 3}).bytes, "0x15 DirectRecording body truncated"},
        {"0x19 length", Tzx().u8({0x19}).u8({1, 0, 0}).bytes, "0x19 GeneralizedData block length truncated"},
        {"0x19 body", Tzx().u8({0x19}).u32(20).fill(19).bytes, "0x19 GeneralizedData block body truncated"},
        {"0x19 fixed fields", Tzx().u8({0x19}).u32(2).fill(2).bytes, "unexpected end of TZX data"},
        {"0x19 ASD 3", Tzx().u8({0x19}).u32(14).u16(0).u32(0).u8({0, 0}).u32(0).u8({0, 3}).bytes,
         "0x19 ASD 3 is not a power of two >= 2"},
        {"0x19 ASD 1", Tzx().u8({0x19}).u32(14).u16(0).u32(0).u8({0, 0}).u32(0).u8({0, 1}).bytes,
         "0x19 ASD 1 is not a power of two >= 2"},
        {"0x19 ASP 6", Tzx().u8({0x19}).u32(14).u16(0).u32(0).u8({0, 6}).u32(0).u8({0, 2}).bytes,
         "0x19 ASP 6 is not a power of two"},
        {"0x19 pilot table", Tzx().u8({0x19}).u32(16).u16(0).u32(1).u8({1, 2}).u32(0).u8({0, 2}).u8({0}).u16(5).bytes,
         "0x19 SYMDEF truncated"},
        {"0x19 pilot stream", Tzx().u8({0x19}).u32(19).u16(0).u32(2).u8({1, 1}).u32(0).u8({0, 2}).u8({0}).u16(5)
                                  .u8({0}).u16(1).bytes,
         "0x19 TOTP 2 exceeds the file"},
        {"0x19 huge TOTP", Tzx().u8({0x19}).u32(15).u16(0).u32(0xFFFFFFFF).u8({0, 1}).u32(0).u8({0, 2}).u8({0}).bytes,
         "0x19 TOTP 4294967295 exceeds the file"},
        {"0x19 data table", Tzx().u8({0x19}).u32(16).u16(0).u32(0).u8({0, 0}).u32(1).u8({1, 2}).u8({0}).u16(5).bytes,
         "0x19 SYMDEF truncated"},
        {"0x19 data stream", Tzx().u8({0x19}).u32(16).u16(0).u32(0).u8({0, 0}).u32(9).u8({0, 2}).u8({0, 0}).bytes,
         "0x19 data stream truncated"},
        {"0x20", Tzx().u8({0x20, 1}).bytes, "0x20 Pause truncated"},
        {"0x21 length", Tzx().u8({0x21}).bytes, "0x21 GroupStart length truncated"},
        {"0x21 name", Tzx().u8({0x21, 3, 'a'}).bytes, "0x21 GroupStart name truncated"},
        {"0x23", Tzx().u8({0x23, 1}).bytes, "0x23 Jump truncated"},
        {"0x24", Tzx().u8({0x24}).bytes, "0x24 LoopStart truncated"},
        {"0x26 count", Tzx().u8({0x26, 1}).bytes, "0x26 CallSequence count truncated"},
        {"0x26 offsets", Tzx().u8({0x26}).u16(2).u16(1).bytes, "0x26 CallSequence offsets truncated"},
        {"0x28 length", Tzx().u8({0x28, 1}).bytes, "0x28 SelectBlock length truncated"},
        {"0x28 body", Tzx().u8({0x28}).u16(4).u8({1}).bytes, "0x28 SelectBlock body truncated"},
        {"0x2B", Tzx().u8({0x2B}).u32(1).bytes, "0x2B SetSignalLevel truncated"},
        {"0x30 length", Tzx().u8({0x30}).bytes, "0x30 TextDescription length truncated"},
        {"0x30 body", Tzx().u8({0x30, 2, 'x'}).bytes, "0x30 TextDescription body truncated"},
        {"0x31 header", Tzx().u8({0x31, 5}).bytes, "0x31 MessageBlock header truncated"},
        {"0x31 body", Tzx().u8({0x31, 5, 2, 'x'}).bytes, "0x31 MessageBlock body truncated"},
        {"0x32 header", Tzx().u8({0x32}).u16(0).bytes, "0x32 ArchiveInfo header truncated"},
        {"0x32 body", Tzx().u8({0x32}).u16(3).u8({1, 2}).bytes, "0x32 ArchiveInfo body truncated"},
        {"0x33 count", Tzx().u8({0x33}).bytes, "0x33 HardwareType count truncated"},
        {"0x33 body", Tzx().u8({0x33, 1, 0, 0}).bytes, "0x33 HardwareType body truncated"},
        {"0x34", Tzx().u8({0x34}).fill(7).bytes, "0x34 EmulationInfo truncated"},
        {"0x35 header", Tzx().u8({0x35}).fill(19).bytes, "0x35 CustomInfo header truncated"},
        {"0x35 body", Tzx().u8({0x35}).fill(16).u32(2).u8({1}).bytes, "0x35 CustomInfo body truncated"},
        {"0x35 huge length", Tzx().u8({0x35}).fill(16).u32(0xFFFFFFFF).bytes, "0x35 CustomInfo body truncated"},
        {"unknown id, no length", Tzx().u8({0x16, 1, 0, 0}).bytes, "unexpected end of TZX data"},
        {"unknown id, short body", Tzx().u8({0x16}).u32(3).u8({1}).bytes, "TZX unknown block 0x16 truncated"},
        {"unknown id, hex digits", Tzx().u8({0xAB}).u32(0xFFFFFFFF).bytes, "TZX unknown block 0xAB truncated"},
        {"error after good blocks", Tzx().u8({0x22, 0x25}).u8({0x12, 1}).bytes, "0x12 PureTone truncated"},
    };
    for (const Case& c : cases) {
        auto blocks = tzx::parse(c.bytes);
        // Must be ASSERT, because the next line reads error(), which is only there when parsing
        // failed.
        ASSERT_FALSE(blocks) << c.what;
        EXPECT_EQ(blocks.error().to_string(), c.message) << c.what;
    }
}

TEST(TzxParse, HeaderOnlyAndMinorVersions) {
    EXPECT_TRUE(parse_ok(Tzx().bytes).empty());
    Tzx v199;
    // Byte 9 is the minor version. Any minor is meant to pass under major 1, while the failing
    // cases above show major 2 being refused.
    v199.bytes[9] = 99;
    EXPECT_TRUE(parse_ok(v199.bytes).empty());
}

// One block of every kind, in file order, with the fields kept.
TEST(TzxParse, ReadsEveryBlockKind) {
    const Bytes image = Tzx()
                            .u8({0x10}).u16(1000).u16(2).u8({0xFF, 0x42})
                            .u8({0x11}).u16(2000).u16(600).u16(700).u16(800).u16(1600).u16(3000).u8({6}).u16(5)
                            .u24(1).u8({0xA5})
                            .u8({0x12}).u16(2168).u16(10)
                            .u8({0x13, 2}).u16(667).u16(735)
                            .u8({0x14}).u16(855).u16(1710).u8({3}).u16(7).u24(2).u8({0x12, 0x34})
                            .u8({0x15}).u16(79).u16(9).u8({0}).u24(2).u8({0xF0, 0x0F})
                            .u8({0x20}).u16(250)
                            .u8({0x21, 3, 'a', 0xFF, 'b'})
                            .u8({0x22})
                            .u8({0x23}).u16(0xFFFE)
                            .u8({0x24}).u16(3)
                            .u8({0x25})
                            .u8({0x26}).u16(2).u16(1).u16(0xFFFF)
                            .u8({0x27})
                            .u8({0x28}).u16(3).u8({1, 2, 3})
                            .u8({0x2A}).u32(0)
                            .u8({0x2B}).u32(1).u8({7})
                            .u8({0x30, 2, 'h', 'i'})
                            .u8({0x31, 5, 1, 'x'})
                            .u8({0x32}).u16(2).u8({0, 0})
                            .u8({0x33, 1, 0, 1, 2})
                            .u8({0x34}).fill(8)
                            .u8({0x35}).fill(16).u32(1).u8({9})
                            .u8({0x5A}).fill(9)
                            .u8({0x40}).u32(2).u8({1, 2})
                            .bytes;
    // Blocks carry no separators, so each one starts where the parser thinks the previous one
    // ended. A wrong size for one kind would therefore upset the blocks after it, not just its own
    // fields.
    const auto blocks = parse_ok(image);
    // Stops here on a wrong count, since the fixed indexes below would otherwise run past the
    // vector. A block of the wrong kind makes std::get throw, which also fails the test.
    ASSERT_EQ(blocks.size(), 25u);

    const auto& standard = std::get<tzx::StandardData>(blocks[0]);
    EXPECT_EQ(standard.pause, 1000);
    EXPECT_EQ(standard.data, (Bytes{0xFF, 0x42}));
    const auto& turbo = std::get<tzx::TurboData>(blocks[1]);
    // Widening to int lets fields of different types be compared in one go, and the distinct
    // values expose swapped fields. The file stores used bits (6) before the pause (5), the
    // reverse of the order listed here.
    EXPECT_EQ(std::vector<int>({turbo.pilot_pulse, turbo.sync1_pulse, turbo.sync2_pulse, turbo.zero_pulse,
                                turbo.one_pulse, turbo.pilot_count, turbo.pause, turbo.used_bits}),
              std::vector<int>({2000, 600, 700, 800, 1600, 3000, 5, 6}));
    EXPECT_EQ(turbo.data, Bytes{0xA5});
    EXPECT_EQ(std::get<tzx::PureTone>(blocks[2]).pulse, 2168);
    EXPECT_EQ(std::get<tzx::PureTone>(blocks[2]).count, 10);
    EXPECT_EQ(std::get<tzx::PulseSequence>(blocks[3]).pulses, (std::vector<std::uint16_t>{667, 735}));
    const auto& pure = std::get<tzx::PureData>(blocks[4]);
    EXPECT_EQ(std::vector<int>({pure.zero_pulse, pure.one_pulse, pure.used_bits, pure.pause}),
              std::vector<int>({855, 1710, 3, 7}));
    EXPECT_EQ(pure.data, (Bytes{0x12, 0x34}));
    const auto& direct = std::get<tzx::DirectRecording>(blocks[5]);
    // The same value 0 is an error in 0x11 and 0x14, so a check shared by all three kinds would
    // break this block.
    EXPECT_EQ(direct.used_bits, 0) << "used bits of 0x15 are not validated";
    EXPECT_EQ(direct.samples, (Bytes{0xF0, 0x0F}));
    EXPECT_EQ(std::get<tzx::Pause>(blocks[6]).duration, 250);
    // The byte 0xFF cannot occur in UTF-8 text, so it comes out as U+FFFD, encoded EF BF BD. The
    // literal is split because "b" is a hex digit and would otherwise be taken into the last
    // escape.
    EXPECT_EQ(std::get<tzx::GroupStart>(blocks[7]).name, "a\xEF\xBF\xBD" "b");
    EXPECT_TRUE(std::holds_alternative<tzx::GroupEnd>(blocks[8]));
    // Jump offsets are signed 16-bit values, so 0xFFFE reads as -2, a jump backwards. The call
    // offsets below follow the same rule, with 0xFFFF as -1.
    EXPECT_EQ(std::get<tzx::Jump>(blocks[9]).offset, -2);
    EXPECT_EQ(std::get<tzx::LoopStart>(blocks[10]).repetitions, 3);
    EXPECT_TRUE(std::holds_alternative<tzx::LoopEnd>(blocks[11]));
    EXPECT_EQ(std::get<tzx::CallSequence>(blocks[12]).offsets, (std::vector<std::int16_t>{1, -1}));
    EXPECT_TRUE(std::holds_alternative<tzx::Return>(blocks[13]));
    EXPECT_TRUE(std::holds_alternative<tzx::SelectBlock>(blocks[14]));
    EXPECT_TRUE(std::holds_alternative<tzx::StopIf48K>(blocks[15]));
    // The level byte in the image is 7, so any non-zero value has to count as high, not just 1.
    EXPECT_TRUE(std::get<tzx::SetSignalLevel>(blocks[16]).level);
    // Indexes 17 to 20 are ids 0x30 to 0x33, which all end up as the same Info type. So do 0x35
    // and 0x5A further down, but 0x34 has a type of its own.
    for (std::size_t i = 17; i <= 20; ++i) EXPECT_TRUE(std::holds_alternative<tzx::Info>(blocks[i])) << i;
    EXPECT_TRUE(std::holds_alternative<tzx::EmulationInfo>(blocks[21]));
    EXPECT_TRUE(std::holds_alternative<tzx::Info>(blocks[22]));
    EXPECT_TRUE(std::holds_alternative<tzx::Info>(blocks[23]));
    // An unknown id is followed by a four-byte length, which lets the parser step over the body.
    // Only the id is checked here.
    EXPECT_EQ(std::get<tzx::Unrecognised>(blocks[24]).id, 0x40);
}

TEST(TzxParse, GeneralizedDataTablesAndStreams) {
    // TOTP 2, NPP 3, ASP 2; TOTD 5, NPD 2, ASD 4 (2 bits a symbol), with two
    // spare bytes inside the block length that the next block must skip.
    const Bytes image = Tzx()
                            .u8({0x19}).u32(14 + 14 + 6 + 20 + 2 + 2).u16(500).u32(2).u8({3, 2}).u32(5).u8({2, 4})
                            .u8({0}).u16(100).u16(0).u16(300)   // pilot symbol 0: one pulse, cut at the zero
                            .u8({0}).u16(10).u16(20).u16(30)    // pilot symbol 1
                            .u8({1}).u16(0xFFFF).u8({0}).u16(2)  // pilot stream
                            .u8({0}).u16(1).u16(2).u8({0}).u16(3).u16(4).u8({0}).u16(5).u16(0).u8({0}).u16(0)
                            .u16(0)
                            .u8({0b00011011, 0b11000000})  // symbols 0 1 2 3 3
                            .u8({0xEE, 0xEE})
                            .u8({0x22})
                            .bytes;
    // The declared length is 58: 14 bytes of fixed fields, 14 for two pilot symbols (a flag byte
    // and three pulse words each), 6 for two stream entries of three bytes, 20 for four data
    // symbols of five bytes, 2 for five symbols of two bits rounded up to whole bytes, and 2
    // spare. Changing a count in the image means working this sum out again.
    const auto blocks = parse_ok(image);
    ASSERT_EQ(blocks.size(), 2u);
    // The variant holds this block through a pointer, hence the extra dereference. g refers into
    // blocks, which must stay unchanged while g is in use.
    const auto& g = *std::get<tzx::GeneralizedBlock>(blocks[0]);
    EXPECT_EQ(g.pause, 500);
    EXPECT_EQ(g.data_symbol_count, 5u);
    EXPECT_EQ(g.bits_per_symbol, 2);
    // A zero pulse ends a symbol, and whatever follows it in the table is dropped: 100, 0, 300
    // becomes {100}. The table still takes its full width in the file, so the reader has to
    // consume the dropped words too.
    EXPECT_EQ(g.pilot_symbols, (std::vector<tzx::Symbol>{{100}, {10, 20, 30}}));
    ASSERT_EQ(g.pilot_stream.size(), 2u);
    EXPECT_EQ(g.pilot_stream[0].symbol, 1);
    // The largest repeat count fits the field and is kept as a number, not expanded into separate
    // entries.
    EXPECT_EQ(g.pilot_stream[0].repetitions, 0xFFFF);
    EXPECT_EQ(g.pilot_stream[1].symbol, 0);
    EXPECT_EQ(g.pilot_stream[1].repetitions, 2);
    // The same cut at zero applies to data symbols: 5, 0 gives {5}, and 0, 0 gives a symbol with
    // no pulses. The empty one must keep its place, because the stream refers to symbols by index.
    EXPECT_EQ(g.data_symbols, (std::vector<tzx::Symbol>{{1, 2}, {3, 4}, {5}, {}}));
    // The stream stays packed, with the first symbol in the top bits: 00 01 10 11, then 11 and six
    // bits of padding. Only data_symbol_count tells a reader to stop after five.
    EXPECT_EQ(g.data_stream, (Bytes{0b00011011, 0b11000000}));
    // Finding this block shows that the parser moves on by the declared length. Continuing from
    // the end of the data stream would read the spare 0xEE as a block id.
    EXPECT_TRUE(std::holds_alternative<tzx::GroupEnd>(blocks[1]));
}

TEST(TzxParse, GeneralizedDataEdgeCases) {
    // TOTP 0: no pilot table, the data table follows the fixed fields. ASD 0 means 256 (8 bits a symbol).
    const Bytes no_pilot = Tzx().u8({0x19}).u32(14 + 256 + 1).u16(0).u32(0).u8({9, 0}).u32(1).u8({0, 0})
                               .fill(256).u8({0x80}).bytes;
    // The header gives nine pulses per pilot symbol, yet with TOTP 0 no pilot bytes may be read.
    // NPD 0 reduces each data symbol to its flag byte, so the table is 256 bytes, and one 8-bit
    // symbol adds one stream byte: 14 + 256 + 1 = 271.
    auto blocks = parse_ok(no_pilot);
    ASSERT_EQ(blocks.size(), 1u);
    const auto& g = *std::get<tzx::GeneralizedBlock>(blocks[0]);
    EXPECT_TRUE(g.pilot_symbols.empty());
    EXPECT_EQ(g.data_symbols.size(), 256u);
    EXPECT_EQ(g.bits_per_symbol, 8);
    EXPECT_EQ(g.data_stream, Bytes{0x80});

    // ASP 1 is accepted; TOTD 0 has neither data table nor stream.
    const Bytes asp_one = Tzx().u8({0x19}).u32(14 + 3 + 3).u16(0).u32(1).u8({1, 1}).u32(0).u8({0, 2})
                              .u8({0}).u16(77).u8({0}).u16(4).bytes;
    // Reassigning blocks replaces what g refers to, so g must not be used from here on. The new
    // image has a single pilot symbol of one pulse and one stream entry, three bytes each after
    // the fixed 14. An ASP of 1 is fine here, although an ASD of 1 is refused in the failing
    // cases.
    blocks = parse_ok(asp_one);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(std::get<tzx::GeneralizedBlock>(blocks[0])->pilot_symbols, (std::vector<tzx::Symbol>{{77}}));
    EXPECT_TRUE(std::get<tzx::GeneralizedBlock>(blocks[0])->data_symbols.empty());
}

// In the full image 0x2A is followed by four bytes and 0x5A by nine. Cut short at the end of the
// file, these two still yield their block, unlike 0x2B, where missing bytes are an error.
TEST(TzxParse, BlocksWithoutChecksAtTheEndAreKept) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"0x2A with two bytes left", Tzx().u8({0x2A, 0}).bytes},
        {"0x5A with its id only", Tzx().u8({0x5A}).bytes},
    };
    // One block must come back for each image. A parse error would be reported by parse_ok and
    // then again here as a size of 0.
    for (const Case& c : cases) EXPECT_EQ(parse_ok(c.bytes).size(), 1u) << c.what;
}

}  // namespace
}  // namespace spectrum
