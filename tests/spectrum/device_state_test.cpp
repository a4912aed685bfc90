// Savestate records of the AY and the tape deck.
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "spectrum/ay.hpp"
#include "spectrum/tape_player.hpp"

namespace spectrum {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Shared by the AY and tape tests, which put a 2 into a byte that holds a boolean.
const std::string kBadBool = "invalid value 2 for a boolean (expected 0 or 1)";

template <typename Record>
Bytes encode(const Record& record) {
    // The writer fills this vector through a reference, so it has to be declared first.
    Bytes out;
    common::StateWriter w(out);
    record.serialize(w);
    return out;
}

template <typename Record>
common::Result<Record> decode(const Bytes& bytes) {
    common::StateReader in(bytes);
    return Record::deserialize(in);
}

// Overwrites eight existing bytes, lowest byte first. For 80.0, whose bits are 0x4054000000000000,
// the last two bytes become 0x54 and 0x40.
void put_f64(Bytes& bytes, std::size_t at, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Offsets within the AY record.
constexpr std::size_t kSelected = 16;
// These positions depend on the order in which Ay::serialize writes its fields. The last fraction
// starts at 66 and takes eight bytes, which gives the record's 74. A field added or moved in the
// record shifts the offsets after it.
constexpr std::size_t kToneHighB = 24;
constexpr std::size_t kEnvelopeStep = 37;
constexpr std::size_t kEnvelopeVolume = 38;
constexpr std::size_t kTstatesPerSample = 42;
constexpr std::size_t kAccumulator = 50;
constexpr std::size_t kTickFraction = 58;
constexpr std::size_t kEnvelopeFraction = 66;

// A chip mid-way through tones, noise and a repeating envelope.
Ay sounding_chip() {
    Ay ay;
    // Mixer value 0x30 leaves the three tones on and noise on channel A alone. Volumes 0x10 and
    // 0x17 have bit 4 set, so channels B and C follow the envelope, and shape 0x0E keeps it
    // repeating.
    const std::pair<std::uint8_t, std::uint8_t> writes[] = {
        {0, 0x40}, {2, 0x90}, {3, 0x01}, {6, 0x0B}, {7, 0x30}, {8, 0x0F}, {9, 0x10}, {10, 0x17}, {11, 0x30}, {13, 0x0E},
    };
    for (const auto& [reg, value] : writes) {
        ay.select_register(reg);
        ay.write_register(value);
    }
    ay.advance(12345);
    // Samples are not part of the record. If they stayed here, the original would hold more of
    // them than its restored copy, and the comparison after a further frame would fail.
    ay.discard_frame();
    return ay;
}

TEST(AyState, RoundTripKeepsTheChipSoundingTheSame) {
    Ay original = sounding_chip();
    const Bytes bytes = encode(original);
    ASSERT_EQ(bytes.size(), 74u);
    auto restored = decode<Ay>(bytes);
    ASSERT_TRUE(restored.ok()) << restored.error().to_string();
    EXPECT_EQ(encode(*restored), bytes);
    for (const auto& samples : restored->channel_samples) EXPECT_TRUE(samples.empty());

    original.advance(70908);
    restored->advance(70908);
    EXPECT_EQ(restored->channel_samples, original.channel_samples);
    // Equal samples could still hide a differing counter, so the states after the extra frame are
    // compared too.
    EXPECT_EQ(encode(*restored), encode(original));
}

TEST(AyState, MalformedRecordsAreRefused) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        std::string error;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case damages one part of a valid record. The accumulator case first sets the sample
    // period to 80, because that period is the accumulator's upper bound. NaN needs its own case
    // since comparisons with it are false, so a test for values below 1 or above the maximum would
    // let it pass.
    const Case cases[] = {
        {"tone output", [](Bytes& b) { b[kToneHighB] = 2; }, kBadBool},
        {"register index", [](Bytes& b) { b[kSelected] = 16; }, "AY register index 16 is out of range (0 to 15)"},
        {"envelope step", [](Bytes& b) { b[kEnvelopeStep] = 32; }, "AY envelope step 32 is out of range (0 to 31)"},
        {"envelope volume", [](Bytes& b) { b[kEnvelopeVolume] = 255; },
         "AY envelope volume 255 is out of range (0 to 31)"},
        {"no T-states per sample", [](Bytes& b) { put_f64(b, kTstatesPerSample, 0.0); },
         "AY T-states per sample 0 is out of range (1 to 3546900)"},
        {"endless sample", [](Bytes& b) { put_f64(b, kTstatesPerSample, 1e300); },
         "AY T-states per sample 1e+300 is out of range (1 to 3546900)"},
        {"NaN T-states per sample", [&](Bytes& b) { put_f64(b, kTstatesPerSample, nan); },
         "AY T-states per sample nan is out of range (1 to 3546900)"},
        {"accumulator past a sample", [](Bytes& b) { put_f64(b, kTstatesPerSample, 80.0), put_f64(b, kAccumulator, 80.0); },
         "AY T-state accumulator 80 is out of range (0 to below 80)"},
        {"negative tick fraction", [](Bytes& b) { put_f64(b, kTickFraction, -0.5); },
         "AY tick fraction -0.5 is out of range (0 to below 1)"},
        {"envelope fraction", [](Bytes& b) { put_f64(b, kEnvelopeFraction, 1.0); },
         "AY envelope tick fraction 1 is out of range (0 to below 1)"},
        {"cut inside the last fraction", [](Bytes& b) { b.resize(b.size() - 3); },
         "unexpected end of input: 3 more bytes needed"},
    };
    for (const Case& c : cases) {
        Bytes bytes = encode(sounding_chip());
        c.spoil(bytes);
        auto ay = decode<Ay>(bytes);
        ASSERT_FALSE(ay.ok()) << c.what;
        EXPECT_EQ(ay.error().to_string(), c.error) << c.what;
    }
}

// The fields, and a tag saying no tape follows.
TEST(TapeState, AnEmptyPlayerTakesFiftyOneBytes) {
    const Bytes bytes = encode(TapePlayer{});
    ASSERT_EQ(bytes.size(), 51u);
    // The record opens with an eight-byte edge count, zero here.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), Bytes(8, 0));
}

TEST(TapeState, PlayerRoundTripsMidTape) {
    // The last value is the TAP checksum, the XOR of the flag and the data: 0xFB here.
    const TapBlock block{0xFF, {1, 2, 3, 4}, 0xFF ^ 1 ^ 2 ^ 3 ^ 4};
    TapePlayer player;
    ASSERT_TRUE(player.load_tap_blocks({block}, 3500000));
    player.advance(player.duration / 2);
    // Set by hand so that the round trip carries a flag that differs from its default.
    player.stopped_early = true;
    ASSERT_FALSE(player.edges.empty());

    const Bytes bytes = encode(player);
    // Each edge takes nine bytes, eight for its time and one for its level. What goes beyond them
    // and the 51 fixed bytes is the tape itself.
    EXPECT_GT(bytes.size(), 51 + 9 * player.edges.size()) << "the tape follows the edges made";
    auto back = decode<TapePlayer>(bytes);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(back->edges, player.edges);
    EXPECT_EQ(back->position, player.position);
    EXPECT_EQ(back->level, player.level);
    EXPECT_EQ(encode(*back), bytes);
}

TEST(TapeState, MalformedPlayersAreRefused) {
    TapePlayer player;
    player.edges = {{100, true}, {200, false}};
    const Bytes valid = encode(player);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        std::string error;
    };
    // 0x80, 0x96, 0x98 is 10,000,000 with the low byte first. The error gives the shortfall for
    // the whole list, so the count is checked against the bytes left before edges are read one by
    // one. Byte 16 is the first edge's level, after the count and that edge's time. Cutting 11
    // bytes removes the last three and the eight-byte field before them.
    const Case cases[] = {
        {"ten million edges stated", [](Bytes& b) { b[0] = 0x80, b[1] = 0x96, b[2] = 0x98; },
         "unexpected end of input: " + std::to_string(10'000'000ull * 9 - (valid.size() - 8)) +
             " more bytes needed"},
        {"edge level", [](Bytes& b) { b[16] = 2; }, kBadBool},
        {"stopped_48k", [](Bytes& b) { b[b.size() - 2] = 2; }, kBadBool},
        {"cut inside the fields", [](Bytes& b) { b.resize(b.size() - 11); },
         "unexpected end of input: 8 more bytes needed"},
    };
    for (const Case& c : cases) {
        Bytes bytes = valid;
        c.spoil(bytes);
        auto back = decode<TapePlayer>(bytes);
        ASSERT_FALSE(back.ok()) << c.what;
        EXPECT_EQ(back.error().to_string(), c.error) << c.what;
    }
}

TEST(TapeState, QueueRoundTripsAndRefusesShortBlocks) {
    TapeQueue queue;
    // 0x42 is not the XOR of the first block's flag and data, which is 0. The record keeps
    // checksums as they are given.
    queue.blocks = {{0x00, {3, 'a', 'b'}, 0x42}, {0xFF, {}, 0xFF}};
    const Bytes bytes = encode(queue);
    EXPECT_EQ(bytes.size(), 8 + (1 + 8 + 3 + 1) + (1 + 8 + 0 + 1));
    auto back = decode<TapeQueue>(bytes);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(back->blocks, queue.blocks);

    Bytes long_data = bytes;
    long_data[9] = 0xFF;  // first block's data count
    EXPECT_EQ(decode<TapeQueue>(long_data).error().to_string(),
              "unexpected end of input: " + std::to_string(0xFF - (bytes.size() - 17)) + " more bytes needed");
    Bytes many_blocks = bytes;
    // The smallest block takes 10 bytes, so four need at least 40. With 23 bytes left after the
    // count, 17 are lacking.
    many_blocks[0] = 4;
    EXPECT_EQ(decode<TapeQueue>(many_blocks).error().to_string(), "unexpected end of input: 17 more bytes needed");
}

}  // namespace
}  // namespace spectrum
