/*
 * These tests fix the byte layout of the ULA's two saved records, the port's and the beam
 * counters'. Each record is encoded, decoded and encoded again, and equal bytes show that nothing
 * stored was lost. Malformed records are made by spoiling a good one at fixed offsets, so adding
 * or moving a field means changing those offsets along with the expected error texts.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "machines/ula_counters.hpp"
#include "machines/ula_port.hpp"

namespace machines {
namespace {

using Bytes = std::vector<std::uint8_t>;
const std::string kBadBool = "invalid value 2 for a boolean (expected 0 or 1)";

Bytes encode(const UlaPort& port) {
    Bytes out;
    common::StateWriter w(out);
    port.serialize(w);
    return out;
}

Bytes encode(const UlaCounters& counters) {
    Bytes out;
    common::StateWriter w(out);
    encode_counter_record(counters, w);
    return out;
}

TEST(UlaPortState, EncodesTwelveBytesAndRestartsTheLogs) {
    UlaPort port;
    port.write(1000, 0x1F);  // border 7, MIC and EAR set
    port.ear_in = true;
    // This entry is there to be lost: the record has no room for the logs, and decoding must give
    // an empty attribute log.
    port.attribute_log.push_back({5, 0, 5, 0x47});
    // In order: border, MIC, EAR, ear_in, then the eight keyboard rows, which read 0xFF until one
    // is changed.
    EXPECT_EQ(encode(port), (Bytes{7, 1, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    port.keyboard[3] = 0xFE;
    const Bytes bytes = encode(port);
    common::StateReader in(bytes);
    auto back = UlaPort::deserialize(in);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(encode(*back), bytes);
    // The next frame draws the restored border from its first T-state.
    EXPECT_EQ(back->border_log, (std::vector<BorderChange>{{0, 7}}));
    EXPECT_TRUE(back->attribute_log.empty());
}

TEST(UlaPortState, MalformedRecordsAreRefused) {
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        std::string error;
    };
    const Case cases[] = {
        {"border colour", 0, 8, "border colour 8 is out of range (0 to 7)"},
        {"mic", 1, 2, kBadBool},
        {"ear", 2, 2, kBadBool},
        {"ear_in", 3, 2, kBadBool},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh valid record, so the spoilt byte is the only thing that
        // can be refused.
        Bytes bytes = encode(UlaPort{});
        bytes[c.at] = c.value;
        common::StateReader in(bytes);
        EXPECT_EQ(UlaPort::deserialize(in).error().to_string(), c.error) << c.what;
    }
    // The first four zeros are a valid border and three valid booleans, so reading gets as far as
    // the keyboard. One of its eight bytes is present and seven are missing.
    const Bytes cut(5, 0);
    common::StateReader in(cut);
    EXPECT_EQ(UlaPort::deserialize(in).error().to_string(), "unexpected end of input: 7 more bytes needed");
}

TEST(UlaCounterState, RoundTripsEachModelMidFrame) {
    for (const UlaTiming& timing : {kUlaTiming48K, kUlaTiming128K, kUlaTimingPlus2A}) {
        UlaCounters counters;
        counters.reset(timing);
        // Advancing by a whole frame and a part of the next makes the frame count 1 and leaves the
        // beam mid-frame, so the stored fields are not just their reset values.
        counters.advance(timing.tstates_per_frame() + 12345);
        const Bytes bytes = encode(counters);
        ASSERT_EQ(bytes.size(), 27u);
        EXPECT_EQ(bytes[0] | bytes[1] << 8, counters.hc);  // hc first

        common::StateReader in(bytes);
        auto back = decode_counter_record(in, timing);
        ASSERT_TRUE(back.ok()) << back.error().to_string();
        EXPECT_EQ(back->hc, counters.hc);
        EXPECT_EQ(back->vc, counters.vc);
        EXPECT_EQ(back->frame, 1u);
        EXPECT_EQ(back->timing, timing);
        EXPECT_EQ(back->last_advance_from, counters.last_advance_from);
        EXPECT_EQ(encode(*back), bytes);
    }
}

// Earlier versions saved the INT point a few T-states earlier; such records
// load with today's timing, on their own model only.
TEST(UlaCounterState, EarlierInterruptPointLoadsAsToday) {
    struct Case {
        const UlaTiming& model;
        std::uint16_t earlier_int_hc;
    } const cases[] = {{kUlaTiming48K, 116}, {kUlaTiming128K, 128}};
    for (const Case& c : cases) {
        UlaCounters counters;
        counters.reset(c.model);
        // Only the INT point differs from the model's timing: on the 48K 116 instead of 122.
        // Decoding must replace it, so the comparison below is with the model and not with what
        // was saved.
        counters.timing.int_hc = c.earlier_int_hc;
        const Bytes bytes = encode(counters);
        common::StateReader in(bytes);
        auto back = decode_counter_record(in, c.model);
        ASSERT_TRUE(back.ok()) << back.error().to_string();
        EXPECT_EQ(back->timing, c.model);
        // The first reader has already consumed the bytes, so the other model needs a new one.
        common::StateReader elsewhere(bytes);
        EXPECT_FALSE(decode_counter_record(elsewhere, kUlaTimingPlus2A).ok());
    }
}

TEST(UlaCounterState, MalformedRecordsAreRefused) {
    UlaCounters counters;
    counters.reset(kUlaTiming48K);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        std::string error;
    };
    // The timing must match the model exactly, and the beam must lie inside its frame. On the 48K
    // hc ends at 447 and vc at 311, so 0x01C0 (448) and 0x0138 (312) are the first values outside.
    // The cut leaves two of the four bytes of last_advance_from, which starts at offset 23.
    const Case cases[] = {
        {"another model's timing", [](Bytes& b) {
             UlaCounters other;
             other.reset(kUlaTiming128K);
             b = encode(other);
         },
         "ULA timing 455/310/134/1/64/136 is not this model's 447/311/122/0/60/128"},
        {"interrupt line", [](Bytes& b) { b[14] = 1; },
         "ULA timing 447/311/122/1/60/128 is not this model's 447/311/122/0/60/128"},
        {"hc beyond the line", [](Bytes& b) { b[0] = 0xC0, b[1] = 0x01; },
         "ULA beam position 448,0 lies outside the frame"},
        {"vc beyond the frame", [](Bytes& b) { b[2] = 0x38, b[3] = 0x01; },
         "ULA beam position 0,312 lies outside the frame"},
        {"frame_complete", [](Bytes& b) { b[22] = 2; }, kBadBool},
        {"cut inside last_advance_from", [](Bytes& b) { b.resize(25); },
         "unexpected end of input: 2 more bytes needed"},
    };
    for (const Case& c : cases) {
        Bytes bytes = encode(counters);
        c.spoil(bytes);
        common::StateReader in(bytes);
        EXPECT_EQ(decode_counter_record(in, kUlaTiming48K).error().to_string(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace machines
