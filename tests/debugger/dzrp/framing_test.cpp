// DZRP framing and payload helpers, without sockets.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/little_endian.hpp"
#include "debugger/dzrp/commands.hpp"
#include "debugger/dzrp/framing.hpp"

namespace debugger::dzrp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The length field is independent of the payload's size, so tests can announce a frame and send
// only part of it, or exceed the cap without building the data.
Bytes request(std::uint32_t length, std::uint8_t sequence, std::uint8_t command, const Bytes& payload) {
    Bytes bytes(6);
    common::write_u32le(bytes, 0, length);
    bytes[4] = sequence;
    bytes[5] = command;
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Feeds `bytes` in pieces of `piece` bytes; the frames read, in order.
std::vector<Frame> read_all(FrameReader& reader, const Bytes& bytes, std::size_t piece) {
    // `feed` takes the span by reference and shortens it by what it consumed. One piece can hold
    // the end of one frame and the start of the next, so the inner loop feeds until the piece is
    // used up. An error ends the loop at once, since a failed reader stays failed.
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::span<const std::uint8_t> input(bytes.data() + at, std::min(piece, bytes.size() - at));
        while (!input.empty()) {
            auto frame = reader.feed(input);
            EXPECT_TRUE(frame.ok());
            if (!frame.ok()) return frames;
            if (*frame) frames.push_back(std::move(**frame));
        }
    }
    return frames;
}

TEST(FrameReader, ReadsFramesWhateverTheBytesArriveIn) {
    Bytes stream = request(3, 7, 15, {0xAA, 0xBB, 0xCC});
    const Bytes empty_frame = request(0, 8, 7, {});
    stream.insert(stream.end(), empty_frame.begin(), empty_frame.end());
    // The stream has 9 + 6 = 15 bytes. Pieces of 5 split the first header after its fifth byte and
    // end the first frame inside the second piece; the full size delivers both frames at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, stream.size()}) {
        SCOPED_TRACE(piece);
        FrameReader reader;
        const auto frames = read_all(reader, stream, piece);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].sequence, 7);
        EXPECT_EQ(frames[0].command, 15);
        EXPECT_EQ(frames[0].payload, (Bytes{0xAA, 0xBB, 0xCC}));
        EXPECT_EQ(frames[1].sequence, 8);
        EXPECT_EQ(frames[1].command, 7);
        EXPECT_TRUE(frames[1].payload.empty());
    }
}

TEST(FrameReader, AcceptsTheCapAndRefusesOneMore) {
    FrameReader at_cap;
    Bytes header = request(max_payload_length, 1, 15, {});
    std::span<const std::uint8_t> input(header);
    auto frame = at_cap.feed(input);
    ASSERT_TRUE(frame.ok());
    // The header is accepted, but no payload has come, so the result is a success holding no
    // frame.
    EXPECT_FALSE(*frame);
    // The argument is an upper limit: 16 MiB are outstanding, yet only 65536 are asked for.
    EXPECT_EQ(at_cap.wanted(65536), 65536u);

    FrameReader over;
    header = request(max_payload_length + 1, 1, 15, {1, 2, 3});
    input = header;
    frame = over.feed(input);
    ASSERT_FALSE(frame.ok());
    EXPECT_EQ(frame.error().message(), "dzrp: payload length 16777217 exceeds cap — closing");
    // Of the nine bytes the four of the length are consumed, leaving sequence, command and three
    // payload bytes.
    EXPECT_EQ(input.size(), 5u) << "nothing read after the length";
    EXPECT_FALSE(over.feed(input).ok()) << "stays failed";
}

TEST(FrameReader, AsksOnlyForWhatTheFrameStillNeedsAndGrowsWithTheBytes) {
    FrameReader reader;
    EXPECT_EQ(reader.wanted(65536), 6u);
    const Bytes start = request(1'000'000, 1, 9, Bytes(10, 0x55));
    std::span<const std::uint8_t> input(start);
    auto frame = reader.feed(input);
    ASSERT_TRUE(frame.ok());
    EXPECT_FALSE(*frame);
    EXPECT_EQ(reader.wanted(65536), 65536u);
    // Ten payload bytes arrived with the header, so 999,990 remain. That is below this limit but
    // above the 65536 in the previous check.
    EXPECT_EQ(reader.wanted(1'000'000), 1'000'000u - 10);
}

// A reply's length includes the sequence byte, unlike a request's, which counts the payload alone.
// A notification uses sequence 0 and ends its text with a NUL: the empty text gives 7 bytes, and
// the five letters of "pause" make it 12.
TEST(Encoding, ReplyCountsTheSequenceByteAndNotificationCarriesTheStop) {
    EXPECT_EQ(encode_reply(9, {}), (Bytes{1, 0, 0, 0, 9}));
    EXPECT_EQ(encode_reply(3, Bytes{0xAB, 0xCD}), (Bytes{3, 0, 0, 0, 3, 0xAB, 0xCD}));
    const remote::StopEvent pause{"pause", 0x8123, 1, 6};
    EXPECT_EQ(encode_notification(pause),
              (Bytes{12, 0, 0, 0, 0, 1, 1, 0x23, 0x81, 6, 'p', 'a', 'u', 's', 'e', 0}));
    EXPECT_EQ(encode_notification({"", 0x0000, 0, 0}), (Bytes{7, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
}

TEST(Payloads, InitNameAndCStringsDecodeLossilyUpToTheFirstNul) {
    // Two bytes cannot hold the three-part version. Exactly three are enough, as the later case
    // shows, and give an empty name.
    EXPECT_FALSE(parse_init(Bytes{2, 1}));
    const auto init = parse_init(Bytes{2, 1, 0, 'D', 'e', 'Z', 'o', 'g', 0, 'x'});
    ASSERT_TRUE(init);
    EXPECT_EQ(init->version, (std::array<std::uint8_t, 3>{2, 1, 0}));
    EXPECT_EQ(init->program_name, "DeZog");
    EXPECT_EQ(parse_init(Bytes{1, 2, 3})->program_name, "");
    // 0xFF is not valid UTF-8 and becomes U+FFFD, encoded as EF BF BD. The literal is split
    // because the hex escape would otherwise swallow the following b.
    EXPECT_EQ(read_cstring(Bytes{'a', 0xFF, 'b'}), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(read_cstring(Bytes{0, 'a'}), "");
}

TEST(Payloads, ExecAsmReplyIsTheErrorThenFourRegistersLittleEndian) {
    EXPECT_EQ(exec_asm_reply(0, 0x0544, 0x1234, 0xBEEF, 0x0001),
              (Bytes{0, 0x44, 0x05, 0x34, 0x12, 0xEF, 0xBE, 0x01, 0x00}));
    EXPECT_EQ(exec_asm_reply(2, 0, 0, 0, 0), Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(EscapeText, ControlCharactersQuotesAndBackslashesAreEscaped) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // The explicit size in the NUL case keeps the string from ending at its first byte. In the
    // last case C2 85 is the control character U+0085 and is escaped as one, while C3 A9 is a
    // printable letter and passes unchanged, so escaping works on characters and not on bytes.
    for (const Case& c : {Case{"DeZog", "DeZog"}, Case{"a\nb\r\t", "a\\nb\\r\\t"}, Case{"\x1b[2J", "\\u{1b}[2J"},
                          Case{"say \"hi\" \\o/", "say \\\"hi\\\" \\\\o/"}, Case{std::string("\0\x7f", 2), "\\0\\u{7f}"},
                          Case{"\xC2\x85 \xC3\xA9", "\\u{85} \xC3\xA9"}}) {
        EXPECT_EQ(escape_text(c.text), c.escaped) << c.text;
    }
}

}  // namespace
}  // namespace debugger::dzrp
