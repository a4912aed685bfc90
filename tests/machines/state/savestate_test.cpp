/*
 * These tests pin the savestate file format by packing payloads, unpacking them and comparing
 * bytes, sizes and error texts. Some files come from pack_savestate, while others are assembled by
 * hand from a header and zstd frames to reach versions, markers and sizes that packing would not
 * give. The header is four magic bytes, a two-byte version, a creator length, the creator, a
 * machine marker and flags, and the payload follows it. Refusals are compared as whole strings, so
 * rewording a message in the loader or a change in zstd's own error texts shows up here.
 */
#include "machines/state/savestate.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <span>

#include "support/paths.hpp"

namespace {

using machines::state::pack_savestate;
using Bytes = std::vector<std::uint8_t>;

// Copies the unpacked payload into a vector of its own, so tests can compare it with ==. Tests
// that look at the version or at where the bytes live call the machines::state function by its
// qualified name instead.
common::Result<Bytes> unpack_savestate(std::span<const std::uint8_t> file, std::uint8_t expected_marker) {
    auto payload = machines::state::unpack_savestate(file, expected_marker);
    if (!payload) return payload.take_error();
    // The copy is needed because bytes is only a view. For a compressed file it points into the
    // local payload's decoded buffer, which is gone once this function returns.
    return Bytes(payload->bytes.begin(), payload->bytes.end());
}

// Builds a header without going through pack_savestate, so a test can choose versions, markers and
// flags freely. The version is stored low byte first, so 16 becomes 16, 0. The creator's length
// has to fit in one byte.
Bytes header(std::uint16_t version, std::vector<std::uint8_t> creator, std::uint8_t marker, std::uint8_t flags) {
    Bytes file = {'Q', 'R', 'S', 'V', static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8),
                  static_cast<std::uint8_t>(creator.size())};
    file.insert(file.end(), creator.begin(), creator.end());
    file.push_back(marker);
    file.push_back(flags);
    return file;
}

// Compresses the data as one complete frame. The buffer starts at zstd's worst-case size, then
// shrinks to the count ZSTD_compress returns, so frames can be appended back to back with no
// padding between them.
Bytes zstd_frame(const Bytes& data) {
    Bytes out(ZSTD_compressBound(data.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 1));
    return out;
}

TEST(Savestate, RoundTripsRawAndCompressed) {
    Bytes payload(100000);
    // The pattern repeats every 251 bytes, which doesn't divide a power-of-two buffer size, so
    // data shifted by such a size would not match.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i % 251);
    for (bool compress : {false, true}) {
        auto file = pack_savestate(2, payload, compress);
        ASSERT_TRUE(file.ok());
        // 18 is the full header with this creator: 4 magic, 2 version, 1 length, 9 creator, 1
        // marker and 1 flags. That puts the marker at 16, the flags at 17 and the payload at 18. A
        // creator string of another length moves all three, here and in the other tests that use
        // 18.
        EXPECT_EQ(file->size() >= 18, true);
        EXPECT_EQ((*file)[16], 2);
        EXPECT_EQ((*file)[17], compress ? 1 : 0);
        EXPECT_EQ(Bytes(file->begin() + 7, file->begin() + 16), Bytes({'1', '.', '0', '.', '0', '-', 'r', 'c', '3'}));
        auto back = unpack_savestate(*file, 2);
        ASSERT_TRUE(back.ok()) << back.error().to_string();
        EXPECT_EQ(*back, payload);
    }
}

TEST(Savestate, CompressedPayloadDecodesWithTheZstdCommand) {
    Bytes payload(5000, 0x5A);
    auto file = pack_savestate(3, payload, true);
    ASSERT_TRUE(file.ok());
    auto dir = test_support::scratch_dir("savestate-zstd");
    // Everything after the header must be an ordinary zstd file by itself, so the 18 header bytes
    // are dropped before the command-line tool sees it. The test needs that tool on the path.
    test_support::write_file(dir / "payload.zst", Bytes(file->begin() + 18, file->end()));
    ASSERT_EQ(test_support::run_command("zstd -q -d -f " + (dir / "payload.zst").string() + " -o " +
                                        (dir / "payload").string()),
              0);
    EXPECT_EQ(test_support::read_file(dir / "payload"), payload);
}

TEST(Savestate, AcceptsSeveralFramesAndAnyCreator) {
    // The creator is not valid UTF-8 and flag bit 1 is set as well as bit 0. Neither stops the
    // load: the creator only matters in the text of a refusal.
    Bytes file = header(16, {0xFF, 0xFE}, 5, 0x03);
    Bytes one = zstd_frame({1, 2, 3});
    Bytes two = zstd_frame({4, 5});
    file.insert(file.end(), one.begin(), one.end());
    file.insert(file.end(), two.begin(), two.end());
    EXPECT_EQ(*unpack_savestate(file, 5), (Bytes{1, 2, 3, 4, 5}));

    Bytes no_creator = header(16, {}, 1, 0xFE);  // only bit 0 means compressed
    no_creator.push_back(9);
    EXPECT_EQ(*unpack_savestate(no_creator, 1), Bytes{9});
    // A raw file that ends right after its header is a valid empty payload. The same header with
    // the compressed flag is refused, as the "empty compressed" case further down shows.
    EXPECT_TRUE(unpack_savestate(header(16, {}, 1, 0), 1)->empty());
}

// Both formats still read are told to the record decoders.
TEST(Savestate, PayloadCarriesItsFormatVersion) {
    // 16 and 18 are the two ends of the range that the refusal messages name, so this list and
    // those messages change together.
    for (std::uint16_t version : {16, 17, 18}) {
        const Bytes file = header(version, {}, 2, 0);
        auto payload = machines::state::unpack_savestate(file, 2);
        ASSERT_TRUE(payload) << version;
        EXPECT_EQ(payload->version, version);
    }
}

TEST(Savestate, RefusalsInCheckOrder) {
    // Six bytes are just enough to read the version. With 16 the file goes on to fail as
    // truncated, but with 19 the version is reported first, although that file is equally short.
    // Five bytes fail as bad magic even though the four letters are right.
    Bytes six = {'Q', 'R', 'S', 'V', 16, 0};
    Bytes newer = {'Q', 'R', 'S', 'V', 19, 0};
    Bytes older = header(15, {}, 2, 0);
    // States a creator of nine bytes but holds one, so the length must be checked against the file
    // before the creator is read.
    Bytes short_creator = {'Q', 'R', 'S', 'V', 16, 0, 9, '1'};
    Bytes next_file = pack_savestate(6, {}, false).value();
    Bytes plus3 = pack_savestate(5, {}, false).value();
    // 0xC3 alone is an unfinished UTF-8 sequence, and the message shows it as "?".
    Bytes foreign = header(16, {0xC3}, 6, 0);
    Bytes truncated_frame = header(16, {}, 2, 1);
    // The frame loses its last three bytes, so its header is intact and decoding starts before the
    // input runs out.
    Bytes frame = zstd_frame(Bytes(1000, 7));
    truncated_frame.insert(truncated_frame.end(), frame.begin(), frame.end() - 3);
    Bytes garbage = header(16, {}, 2, 1);
    garbage.insert(garbage.end(), {1, 2, 3, 4, 5, 6, 7, 8});

    struct Case {
        const char* what;
        Bytes file;
        std::uint8_t expected;
        std::string message;
    } cases[] = {
        {"five bytes", {'Q', 'R', 'S', 'V', 16}, 2, "not a Quorlan savestate (bad magic)"},
        {"bad magic", header(16, {}, 2, 0), 2, ""},
        {"six bytes", six, 2, "truncated savestate header"},
        {"newer", newer, 2,
         "savestate format v19 is newer — update Quorlan to load it (this build reads v16 to v18)"},
        {"older", older, 2,
         "savestate format v15 is older — the save/load format has changed since it was written (this build reads "
         "v16 to v18)"},
        {"creator runs past", short_creator, 2, "truncated savestate header"},
        {"marker 9", header(16, {}, 9, 0), 2, "savestate has unknown machine marker 9"},
        {"marker 0", header(16, {}, 0, 0), 2, "savestate has unknown machine marker 0"},
        {"next on 48k", next_file, 2,
         "savestate is for Spectrum Next (created by Quorlan 1.0.0-rc3), but the current machine is Spectrum 48K"},
        {"+3 on +2a", plus3, 4,
         "savestate is for Spectrum +3 (created by Quorlan 1.0.0-rc3), but the current machine is Spectrum +2A"},
        {"bad creator", foreign, 1,
         "savestate is for Spectrum Next (created by Quorlan ?), but the current machine is Spectrum 16K"},
        {"empty compressed", header(16, {}, 2, 1), 2, "the savestate is cut short: incomplete frame"},
        {"cut frame", truncated_frame, 2, "the savestate is cut short: incomplete frame"},
        {"not zstd", garbage, 2, "Unknown frame descriptor"},
    };
    // header() writes the correct magic, so the second case is spoilt here. The index is tied to
    // the table's order: a case inserted above it would be changed instead.
    cases[1].file[0] = 'X';
    cases[1].message = "not a Quorlan savestate (bad magic)";
    for (const Case& c : cases) {
        auto result = unpack_savestate(c.file, c.expected);
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().to_string(), c.message) << c.what;
    }
}

// Frames that end exactly where the decoder's output buffer fills (64 KiB,
// 1 MiB) and several frames of such sizes join into one payload.
TEST(Savestate, FramesEndingAtBufferBoundariesJoin) {
    const struct {
        const char* what;
        std::vector<std::size_t> frames;  // sizes of each frame's content
    } cases[] = {{"64 KiB", {64 << 10}}, {"1 MiB", {1 << 20}}, {"64 KiB + 192 KiB", {64 << 10, 192 << 10}},
                 {"three of 1 MiB", {1 << 20, 1 << 20, 1 << 20}}};
    for (const auto& c : cases) {
        Bytes file = header(16, {}, 2, 1);
        Bytes expected;
        for (std::size_t size : c.frames) {
            Bytes content(size);
            // The byte values run 0, 7, 14 and so on, wrapping at 256. Since expected is extended
            // only after this loop, its size here is the offset at which the frame's content
            // starts.
            for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>(i * 7 + expected.size());
            const Bytes frame = zstd_frame(content);
            file.insert(file.end(), frame.begin(), frame.end());
            expected.insert(expected.end(), content.begin(), content.end());
        }
        auto payload = unpack_savestate(file, 2);
        ASSERT_TRUE(payload.ok()) << c.what << ": " << payload.error().to_string();
        EXPECT_EQ(*payload, expected) << c.what;
    }
}

// A raw payload is the file's own bytes; a compressed one is decoded into a
// buffer sized from the frame header, which savestates written here carry.
TEST(Savestate, PayloadViewsRawFilesAndDecodesIntoOneBuffer) {
    const Bytes payload(300000, 0x42);
    const Bytes raw = pack_savestate(2, payload, false).value();
    auto viewed = machines::state::unpack_savestate(raw, 2);
    ASSERT_TRUE(viewed.ok());
    // Equal addresses prove that nothing was copied, so raw has to stay alive for as long as
    // viewed is used.
    EXPECT_EQ(viewed->bytes.data(), raw.data() + 18);
    EXPECT_EQ(viewed->bytes.size(), payload.size());

    const Bytes file = pack_savestate(2, payload, true).value();
    const std::span<const std::uint8_t> frame = std::span(file).subspan(18);
    // The frame header must state the content size, because the decoder takes its buffer size from
    // there.
    EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), payload.size());
    auto decoded = machines::state::unpack_savestate(file, 2);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->bytes.data(), decoded->decoded.data());
    EXPECT_TRUE(std::ranges::equal(decoded->bytes, payload));
}

// A first frame whose header states more than the cap is refused before any
// of it is decoded; a frame cut short after its header still is incomplete.
TEST(Savestate, StatedFrameSizesAreCheckedAgainstTheCap) {
    // Builds a compressed file holding only a frame header, with no blocks behind it. The stated
    // size is written low byte first: 4 GiB is 2^32, so only the fifth byte is 1.
    const auto stating = [](std::uint64_t size) {
        Bytes file = header(16, {}, 2, 1);
        file.insert(file.end(), {0x28, 0xB5, 0x2F, 0xFD, 0xE0});  // single segment, 8-byte content size
        for (int i = 0; i < 8; ++i) file.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
        return file;
    };
    const struct {
        const char* what;
        Bytes file;
        std::string message;
    } cases[] = {
        {"states the cap and one byte", stating((256u << 20) + 1), "savestate payload is larger than 268435456 bytes"},
        {"states 4 GiB", stating(std::uint64_t{4} << 30), "savestate payload is larger than 268435456 bytes"},
        {"states 64 MiB, holds nothing", stating(64u << 20), "the savestate is cut short: incomplete frame"},
        {"states 4 MiB, holds nothing", stating(4u << 20), "the savestate is cut short: incomplete frame"},
    };
    // The first two sizes are over the cap and fail on the statement alone. 64 MiB and 4 MiB pass
    // that check and fail because no data follows.
    for (const auto& c : cases) {
        auto refused = unpack_savestate(c.file, 2);
        ASSERT_FALSE(refused.ok()) << c.what;
        EXPECT_EQ(refused.error().to_string(), c.message) << c.what;
    }
}

TEST(Savestate, CompressedSavestatesCarryTheFrameChecksum) {
    const Bytes file = pack_savestate(2, Bytes(1000, 3), true).value();
    ASSERT_GT(file.size(), 22u);
    EXPECT_EQ(Bytes(file.begin() + 18, file.begin() + 22), (Bytes{0x28, 0xB5, 0x2F, 0xFD}));
    // Offset 22 is the frame's descriptor byte, right after the 18 header bytes and the 4 bytes of
    // zstd magic.
    EXPECT_NE(file[22] & 0x04, 0) << "frame header's checksum flag";

    Bytes damaged = file;
    // The checksum ends the frame, so flipping a bit there leaves the compressed blocks whole and
    // only the final comparison can fail.
    damaged[damaged.size() - 1] ^= 0x01;  // the checksum itself
    auto refused = unpack_savestate(damaged, 2);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), "Restored data doesn't match checksum");
}

// At most 256 MiB unpack, from any number of frames; a raw payload is held
// to the same cap.
TEST(Savestate, PayloadIsAtMost256MiB) {
    constexpr std::size_t cap = 256u << 20;
    const std::string refusal = "savestate payload is larger than 268435456 bytes";
    // Each frame unpacks to 64 MiB of zeros, so four reach the cap exactly while the file stays
    // small. One further byte in a fifth frame must then be refused, which shows that the total
    // counts and not each frame's size.
    const Bytes quarter = zstd_frame(Bytes(cap / 4, 0));
    Bytes file = header(16, {}, 3, 1);
    for (int i = 0; i < 4; ++i) file.insert(file.end(), quarter.begin(), quarter.end());
    auto loaded = unpack_savestate(file, 3);
    ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
    EXPECT_EQ(loaded->size(), cap);

    const Bytes one_more = zstd_frame({1});
    file.insert(file.end(), one_more.begin(), one_more.end());
    auto refused = unpack_savestate(file, 3);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), refusal);

    Bytes raw = header(16, {}, 3, 0);
    // The header comes on top of the cap, so the payload alone is one byte too long.
    raw.resize(raw.size() + cap + 1);
    refused = unpack_savestate(raw, 3);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), refusal);
}

// What is saved loads: a payload over the cap is refused when saving, raw or
// compressed, and the largest one saved loads back.
TEST(Savestate, OnlyWhatLoadsIsSaved) {
    constexpr std::size_t cap = 256u << 20;
    auto largest = pack_savestate(3, Bytes(cap, 0), false);
    ASSERT_TRUE(largest.ok()) << largest.error().to_string();
    // The file limit has to leave room for the header above a payload of full size, or the largest
    // raw savestate could be written but not read back.
    EXPECT_LE(largest->size(), machines::state::max_file_bytes);
    EXPECT_TRUE(unpack_savestate(*largest, 3).ok());
    for (const bool compress : {false, true}) {
        // Zeros would compress to far less than the cap, yet saving is refused in both modes, so
        // the limit applies to the size before compression.
        auto refused = pack_savestate(3, Bytes(cap + 1, 0), compress);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().to_string(), "the machine's state is 268435457 bytes, more than the 268435456 "
                                               "bytes a savestate is loaded with; nothing was saved");
    }
}

}  // namespace
