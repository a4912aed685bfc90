/*
 * Checks how tapes become timed level changes (edges) and how these are played, saved and
 * restored, and how the ROM loading trap is served from the same tapes. TAP and TZX blocks go into
 * a TapePlayer, which measures the whole tape at loading but makes edges only as playback or
 * peeking needs them. The tests compare these edges with counts and times worked out by hand, with
 * an independent reference, or with bytes decoded back from pulse lengths. Savestate tests write a
 * player's record, read it into a second player and expect both to go on alike. The remaining
 * tests cover the trap's block queue, and load_tape, which picks the format by extension and sets
 * up player, mode and trap blocks together.
 */
#include "spectrum/tape_player.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.hpp"
#include "support/tap_blocks.hpp"
#include "common/state_encoding.hpp"

namespace spectrum {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace spectrum::tzx;

// T-states per second. A pause of one second lasts this many, so the machine's clock changes a
// tape's duration but not the length of its data pulses.
constexpr std::uint64_t clock_48k = 3500000;
constexpr std::uint64_t clock_128k = 3546900;

// Reads standard-speed blocks back from the edges by pulse length, as the
// ROM's loader does: a run of 2168 T pilot pulses, sync 667 + 735, then bits
// of two equal pulses, 855 T for a 0 and 1710 T for a 1.
struct DecodedBlock {
    std::size_t pilot_pulses = 0;
    Bytes bytes;
};

// Turns edge times into pulse lengths, then looks for a pilot, two sync pulses and pairs of equal
// data pulses. It matches lengths exactly, which works because the edges are computed and not
// recorded.
std::vector<DecodedBlock> decode_standard_blocks(const std::deque<TapeEdge>& edges) {
    std::vector<std::uint64_t> pulses;
    std::uint64_t previous = 0;
    for (const TapeEdge& edge : edges) {
        pulses.push_back(edge.time - previous);
        previous = edge.time;
    }
    std::vector<DecodedBlock> blocks;
    std::size_t i = 0;
    while (i < pulses.size()) {
        // Skips what cannot start a block, such as the long pulse that a pause makes between two
        // blocks.
        if (pulses[i] != 2168) {
            ++i;
            continue;
        }
        DecodedBlock block;
        for (; i < pulses.size() && pulses[i] == 2168; ++i) ++block.pilot_pulses;
        // A pilot without its sync ends the decoding, and that block is not returned. A test then
        // sees too few blocks.
        if (i + 1 >= pulses.size() || pulses[i] != 667 || pulses[i + 1] != 735) break;
        i += 2;
        unsigned bits = 0;
        std::uint8_t byte = 0;
        // A bit needs two pulses of the same length, so a pause pulse or the end of the tape ends
        // the block. Bits short of a full byte are dropped.
        for (; i + 1 < pulses.size() && (pulses[i] == 855 || pulses[i] == 1710) && pulses[i + 1] == pulses[i]; i += 2) {
            byte = static_cast<std::uint8_t>((byte << 1) | (pulses[i] == 1710));
            if (++bits == 8) {
                block.bytes.push_back(byte);
                bits = 0;
            }
        }
        blocks.push_back(block);
    }
    return blocks;
}

// The level before the first edge counts as low, so the first edge must go high. An edge that
// repeats the current level would be no edge at all.
bool levels_alternate(const std::deque<TapeEdge>& edges) {
    bool level = false;
    for (const TapeEdge& edge : edges) {
        if (edge.level == level) return false;
        level = edge.level;
    }
    return true;
}

// Every edge of the tape, made at once.
std::deque<TapeEdge> all_edges(TapePlayer& player) {
    std::deque<TapeEdge> edges;
    // Looks ahead without playing: the player's position stays where it was. It does make the
    // edges, though, so afterwards the player holds all that are left.
    player.for_each_edge_before(UINT64_MAX, [&](const TapeEdge& edge) { edges.push_back(edge); });
    return edges;
}

// The bytes in the order they are on tape: flag, data, checksum.
Bytes block_bytes(const TapBlock& block) {
    Bytes bytes{block.flag};
    bytes.insert(bytes.end(), block.data.begin(), block.data.end());
    bytes.push_back(block.checksum);
    return bytes;
}

TEST(TapePlayerTap, HeaderBlockTimings) {
    TapePlayer player;
    ASSERT_TRUE(player.load_tap_blocks(std::vector<TapBlock>{TapBlock{0x00, Bytes(17, 0x20), 0x00}}, clock_48k));
    const auto edges = all_edges(player);
    // 8063 pilot pulses, 2 sync pulses, 304 data edges and one for the pause. The data is 19
    // bytes, as flag and checksum are played too, and each byte takes 16 edges, two for a bit.
    ASSERT_EQ(edges.size(), 8063u + 2 + 304 + 1);
    EXPECT_EQ(player.total_edges, edges.size());
    EXPECT_EQ(edges[0], (TapeEdge{2168, true}));
    // The pilot has an odd number of pulses, so it ends high. The two syncs and the even number of
    // data edges leave the level high again, and so the pause has a level to lower.
    EXPECT_EQ(edges[8062], (TapeEdge{2168 * 8063, true}));
    EXPECT_EQ(edges[8063], (TapeEdge{2168 * 8063 + 667, false}));
    EXPECT_EQ(edges[8064], (TapeEdge{2168 * 8063 + 667 + 735, true}));
    const TapeEdge last_data = edges[edges.size() - 2];
    EXPECT_EQ(edges.back(), (TapeEdge{last_data.time + clock_48k, false})) << "one second of pause";
    EXPECT_EQ(player.duration, edges.back().time);
    EXPECT_EQ(player.clock_hz, clock_48k);
    EXPECT_TRUE(levels_alternate(edges));
}

// pasmo's tapes, converted and read back by pulse length, give the file's bytes.
TEST(TapePlayerTap, PasmoTapeReadsBackFromTheEdges) {
    const auto dir = test_support::scratch_dir("tape-player-pasmo");
    test_support::write_text(dir / "prog.asm", "org 40000\nld hl,0x1234\nret\nds 300,0xA5\n");
    // Needs pasmo to be installed and on the path. With --tapbas the tape has a BASIC loader ahead
    // of the code, so headers and data blocks both occur.
    ASSERT_EQ(test_support::run_command("pasmo --tapbas " + (dir / "prog.asm").string() + " " +
                                        (dir / "prog.tap").string()),
              0);
    auto blocks = tap::parse(test_support::read_file(dir / "prog.tap"));
    ASSERT_TRUE(blocks);
    TapePlayer player;
    ASSERT_TRUE(player.load_tap_blocks(*blocks, clock_128k));
    const auto edges = all_edges(player);
    const auto decoded = decode_standard_blocks(edges);
    ASSERT_EQ(decoded.size(), blocks->size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        EXPECT_EQ(decoded[i].pilot_pulses, (*blocks)[i].flag < 0x80 ? 8063u : 3223u) << i;
        EXPECT_EQ(decoded[i].bytes, block_bytes((*blocks)[i])) << i;
    }
    EXPECT_TRUE(levels_alternate(edges));
}

// The edges of TAP blocks as the tape format defines them, worked out on
// their own: pilot, sync, data bits, then a second of pause ending low.
std::vector<TapeEdge> reference_edges(const std::vector<TapBlock>& blocks, std::uint64_t clock_hz) {
    std::vector<TapeEdge> edges;
    std::uint64_t t = 0;
    bool level = false;
    // Each pulse ends in an edge: the time moves on first, then the level flips.
    const auto pulse = [&](std::uint64_t length) {
        t += length;
        level = !level;
        edges.push_back({t, level});
    };
    for (const TapBlock& block : blocks) {
        for (int k = 0; k < (block.flag < 0x80 ? 8063 : 3223); ++k) pulse(2168);
        pulse(667);
        pulse(735);
        for (std::uint8_t byte : block_bytes(block)) {
            for (int bit = 7; bit >= 0; --bit) {
                const std::uint64_t length = (byte >> bit) & 1 ? 1710 : 855;
                pulse(length);
                pulse(length);
            }
        }
        t += clock_hz;
        // Both pilot lengths are odd and the rest of a block is even, so the level is high here
        // and the pause's edge is a real change.
        level = false;
        edges.push_back({t, false});
    }
    return edges;
}

// One frame of the 48K machine, about 20 ms at 3.5 MHz.
constexpr std::uint64_t frame_tstates = 69888;

// A header, a short data block and a block without data, of which only flag and checksum are
// played. They make 8370, 3338 and 3258 edges.
const std::vector<TapBlock> small_tape{
    TapBlock{0x00, {0x03, 'l', 'o', 'n', 'g', ' ', ' ', ' ', ' ', ' ', ' ', 0x05, 0x00, 0x00, 0x80, 0x00, 0x80}, 0xD9},
    TapBlock{0xFF, {0x00, 0x80, 0x7F, 0x5A, 0xA5}, 0x25},
    TapBlock{0xFF, {}, 0xFF},
};

// Played frame by frame as a machine does (the frame's edges handed on
// first, then each edge played at its time), the blocks made one at a time
// give the edges of the whole tape, crossing every block boundary.
TEST(TapePlayerTap, BlockByBlockPlaybackGivesTheWholeTapesEdges) {
    const auto reference = reference_edges(small_tape, clock_48k);
    TapePlayer player;
    ASSERT_TRUE(player.load_tap_blocks(small_tape, clock_48k));
    EXPECT_EQ(player.total_edges, reference.size());
    EXPECT_EQ(player.duration, reference.back().time);

    std::size_t next = 0;
    for (std::uint64_t base = 0; next < reference.size(); base += frame_tstates) {
        std::vector<TapeEdge> peeked;
        player.for_each_edge_before(base + frame_tstates, [&](const TapeEdge& edge) { peeked.push_back(edge); });
        // The limit is exclusive: an edge exactly at base + frame_tstates belongs to the next
        // frame.
        std::size_t end = next;
        while (end < reference.size() && reference[end].time < base + frame_tstates) ++end;
        ASSERT_EQ(peeked, std::vector<TapeEdge>(reference.begin() + next, reference.begin() + end)) << base;
        for (; next < end; ++next) {
            const TapeEdge& edge = reference[next];
            // One T-state early the edge must still be ahead. At its own time it must be played,
            // and advance returns the level it leaves.
            player.advance(edge.time - 1);
            ASSERT_EQ(player.edges_left(), reference.size() - next) << next;
            ASSERT_EQ(player.advance(edge.time), edge.level) << next;
            ASSERT_EQ(player.last_edge_time, edge.time) << next;
        }
        // Stops at the frame's last T-state, so that the next frame's first edge is not played
        // before it has been peeked at.
        player.advance(base + frame_tstates - 1);
    }
    EXPECT_EQ(player.edges_left(), 0u);
    EXPECT_FLOAT_EQ(player.progress(), 1.0f);
}

// The savestate record of a player: written, then read as format `version`.
Bytes record_of(const TapePlayer& player) {
    Bytes bytes;
    common::StateWriter out(bytes);
    player.serialize(out);
    return bytes;
}

common::Result<TapePlayer> restored(const Bytes& bytes, std::uint16_t version = common::StateReader::newest_format) {
    common::StateReader in(bytes, version);
    auto player = TapePlayer::deserialize(in);
    // Bytes left over count as a failure, which catches a reader that has fallen out of step with
    // the writer even when the values it read look plausible.
    if (player && in.remaining() != 0) return common::Error(std::to_string(in.remaining()) + " bytes left");
    return player;
}

std::vector<TapeEdge> rest_of(TapePlayer& player) {
    const auto edges = all_edges(player);
    return {edges.begin(), edges.end()};
}

// A TZX file of the given block bytes.
Bytes tzx_file(std::initializer_list<Bytes> blocks) {
    // Ten bytes: signature, end marker and version 1.20. The insertion test below cuts a file back
    // to this length to put in another block.
    Bytes file{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    for (const Bytes& block : blocks) file.insert(file.end(), block.begin(), block.end());
    return file;
}

Bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

// Fits blocks whose body is made of 16-bit words alone. Loop end and return have no body, so they
// pass an empty list.
Bytes tzx_block(std::uint8_t id, std::initializer_list<std::uint16_t> words) {
    Bytes block{id};
    for (std::uint16_t word : words) {
        const Bytes bytes = le16(word);
        block.insert(block.end(), bytes.begin(), bytes.end());
    }
    return block;
}

// A loop, a call sequence with two calls and a jump past the called blocks:
// 150 + 40 + 30 + 20 edges, each tone a block of its own.
const Bytes flow_tzx = tzx_file({
    tzx_block(0x24, {3}),                // 0: loop three times
    tzx_block(0x12, {100, 50}),          // 1
    tzx_block(0x25, {}),                 // 2: loop end
    tzx_block(0x26, {2, 2, 4}),          // 3: call blocks 5 and 7
    tzx_block(0x23, {5}),                // 4: jump to 9
    tzx_block(0x12, {200, 40}),          // 5
    tzx_block(0x27, {}),                 // 6: return
    tzx_block(0x12, {300, 30}),          // 7
    tzx_block(0x27, {}),                 // 8: return
    tzx_block(0x12, {400, 20}),          // 9
});

// A savestate holds the tape and where playback stands in it, with no more
// edges than were made: restored anywhere, in a TAP block, in a TZX loop or
// inside a call, the player goes on with the edges the tape has left.
TEST(TapePlayerState, RestoredPlayerGoesOnWithTheTapesEdges) {
    Bytes tap;
    for (const TapBlock& block : small_tape) test_support::append_tap_block(tap, block.flag, block.data);
    struct Case {
        const char* what;
        const char* extension;
        const Bytes& file;
        std::size_t played;
    };
    // The TAP's second block ends at edge 8370 + 3338 = 11708, so 11700 stops eight edges short of
    // it. In the TZX, 60 is ten edges into the second turn of 50, 170 is twenty into the first
    // call, 200 is ten into the second, and 230 is halfway through the last tone.
    const Case cases[] = {
        {"TAP, nothing played", "tap", tap, 0},
        {"TAP, into the first block's data", "tap", tap, 9000},
        {"TAP, near the second block's end", "tap", tap, 11700},
        {"TAP, into the last block", "tap", tap, 13000},
        {"TZX, in the loop's second turn", "tzx", flow_tzx, 60},
        {"TZX, in the first call", "tzx", flow_tzx, 170},
        {"TZX, in the second call", "tzx", flow_tzx, 200},
        {"TZX, after the jump", "tzx", flow_tzx, 230},
        {"TZX, played through", "tzx", flow_tzx, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reference = load_tape(c.extension, c.file, clock_48k, true);
        ASSERT_TRUE(reference) << reference.error().to_string();
        // Reading the edges makes them all, so this player serves as reference only. The one to be
        // saved is loaded afresh, or its record would hold the whole tape's edges.
        const std::vector<TapeEdge> edges = rest_of(reference->player);
        ASSERT_GE(edges.size(), c.played);

        auto tape = load_tape(c.extension, c.file, clock_48k, true);
        TapePlayer& player = tape->player;
        // With nothing played, the player is saved just as loading left it.
        if (c.played > 0) player.advance(edges[c.played - 1].time);
        const Bytes bytes = record_of(player);
        // An edge takes 9 bytes, 8 for its time and 1 for its level. The 51 bytes are the edge
        // count (8), the player's fields (42) and a tag; the final 100 leaves room for the place
        // on the tape and the counts stored with it.
        EXPECT_LT(bytes.size(), 51 + 9 * player.edges.size() + c.file.size() + 100) << "no edge beyond those made";
        auto back = restored(bytes);
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(back->edges_left(), edges.size() - c.played);
        EXPECT_FLOAT_EQ(back->progress(), player.progress());
        EXPECT_EQ(back->position, player.position);
        EXPECT_EQ(record_of(*back), bytes);
        // Comes last because it makes the remaining edges in the restored player, which would
        // change the record compared just above.
        EXPECT_EQ(rest_of(*back), std::vector<TapeEdge>(edges.begin() + c.played, edges.end()));
    }
}

// Records written before the tape itself was kept hold every edge still to
// play and end with the player's fields; they still load and play.
TEST(TapePlayerState, EarlierRecordsHoldingEveryEdgeStillLoad) {
    const std::vector<TapeEdge> edges{{100, true}, {300, false}, {700, true}};
    Bytes bytes;
    common::StateWriter out(bytes);
    out.count(edges.size());
    for (const TapeEdge& edge : edges) {
        out.u64(edge.time);
        out.boolean(edge.level);
    }
    // Five numbers, then two flags. The first is the total number of edges: five with three still
    // ahead means two have played, and hence the progress of 2/5.
    for (std::uint64_t field : {std::uint64_t{5}, clock_48k, std::uint64_t{700}, std::uint64_t{50}, std::uint64_t{60}}) {
        out.u64(field);
    }
    out.boolean(false);
    out.boolean(false);
    // Reads the bytes as format 16. The newest format would look for the tape after these fields.
    auto back = restored(bytes, 16);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->edges_left(), 3u);
    EXPECT_EQ(back->total_edges, 5u);
    EXPECT_FLOAT_EQ(back->progress(), 0.4f);
    EXPECT_TRUE(back->advance(150));
    EXPECT_EQ(rest_of(*back), std::vector<TapeEdge>(edges.begin() + 1, edges.end()));
}

// A place the tape cannot reach is refused, never walked.
TEST(TapePlayerState, PlacesOffTheTapeAreRefused) {
    auto tape = load_tape("tzx", flow_tzx, clock_48k, true);
    ASSERT_TRUE(tape);
    TapePlayer& player = tape->player;
    player.advance(150 * 100 + 20 * 200);  // inside the first call: block 5, called from block 3
    ASSERT_EQ(player.edges_left(), 240u - 170);
    const Bytes valid = record_of(player);
    ASSERT_TRUE(restored(valid));
    // The walk's place follows the player's fields, the tag, the format and the file.
    const std::size_t place = 8 + 9 * player.edges.size() + 42 + 1 + 4 + 8 + flow_tzx.size() + 1;
    // Overwrites eight bytes, lowest first, the order in which the record stores its numbers.
    const auto put = [](Bytes& bytes, std::size_t at, std::uint64_t value) {
        for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const struct {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        std::string reason;
    } cases[] = {
        {"block past the end", place, 11, "block 11 is not on the tape"},
        {"negative block", place, UINT64_MAX, "block -1 is not on the tape"},
        {"call from a jump block", place + 32, 4, "a call from block 4 at offset 1"},
        {"call past its offsets", place + 40, 3, "a call from block 3 at offset 3"},
        {"more edges made than the tape has", place + 57, 241, "241 of 240 edges made"},
    };
    for (const auto& c : cases) {
        // Each case damages its own copy, so one wrong field is refused at a time.
        Bytes bytes = valid;
        put(bytes, c.at, c.value);
        auto back = restored(bytes);
        ASSERT_FALSE(back) << c.what;
        EXPECT_EQ(back.error().to_string(), "savestate's tape stands where it cannot: " + c.reason) << c.what;
    }
}

// Real tapes of several megabytes load: 2,400 pairs of a header and a
// 6,912-byte block (16.6 MB, near 300 million edges), and a TZX of 500 such
// data blocks. Their savestates hold the tape and one block's edges at most.
TEST(TapePlayerState, LongTapesLoadAndSaveByTheirCurrentBlock) {
    Bytes tap;
    Bytes tzx = tzx_file({});
    const Bytes header(17, 0x20);
    for (int pair = 0; pair < 2400; ++pair) {
        Bytes screen(6912);
        for (std::size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<std::uint8_t>(i * 13 + pair);
        test_support::append_tap_block(tap, 0x00, header);
        test_support::append_tap_block(tap, 0xFF, screen);
        if (pair < 500) {
            // A standard TZX block: a pause of 1000 ms and the data length. The 6914 bytes are
            // those of the TAP block just appended, without its two length bytes.
            const Bytes standard = tzx_block(0x10, {1000, 6914});
            tzx.insert(tzx.end(), standard.begin(), standard.end());
            tzx.insert(tzx.end(), tap.end() - 6914, tap.end());
        }
    }
    // Pilot, sync, 16 edges a byte and the pause. A header has 19 bytes on tape and a screen 6914,
    // with flag and checksum. A pair makes 8370 + 113850 edges, and 2400 pairs make 293,328,000.
    const std::uint64_t header_edges = 8063 + 2 + 19 * 16 + 1;
    const std::uint64_t data_edges = 3223 + 2 + 6914 * 16 + 1;
    const struct {
        const char* extension;
        const Bytes& file;
        std::uint64_t edges;
    } cases[] = {
        {"tap", tap, 2400 * (header_edges + data_edges)},
        {"tzx", tzx, 500 * data_edges},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        auto tape = load_tape(c.extension, c.file, clock_48k, true);
        ASSERT_TRUE(tape) << tape.error().to_string();
        TapePlayer& player = tape->player;
        EXPECT_EQ(player.total_edges, c.edges);
        player.advance(200'000'000);  // into the second pair
        const Bytes bytes = record_of(player);
        // The tape (a TAP's blocks with counts 8 bytes longer) and one block's edges.
        EXPECT_LT(bytes.size(), c.file.size() + 8 * 4800 + 9 * data_edges + 200);
        auto back = restored(bytes);
        ASSERT_TRUE(back) << back.error().to_string();
        // Both players take the same steps from the same position, so a wrong place in the
        // restored one shows up as a different level or count later on.
        for (int i = 0; i < 3; ++i) {
            const std::uint64_t later = player.position + 50'000'000;
            EXPECT_EQ(back->advance(later), player.advance(later));
            EXPECT_EQ(back->edges_left(), player.edges_left());
        }
    }
}

// 20 blocks of 48 KB make about 16 million edges, nearly four times what one
// block may: the tape inserts, the trap loads every block, and real-time playback
// holds no more than a block's edges (and a frame's more) at any time. The
// first blocks are played frame by frame; the rest is measured only.
TEST(TapePlayerTap, LongTapeMakesEachBlockWhenPlaybackReachesIt) {
    constexpr std::size_t block_count = 20;
    constexpr std::size_t block_size = 48 * 1024;
    Bytes file;
    for (std::size_t b = 0; b < block_count; ++b) {
        Bytes data(block_size);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + b);
        test_support::append_tap_block(file, 0xFF, data);
    }
    auto tape = load_tape("tap", file, clock_48k, true);
    ASSERT_TRUE(tape) << tape.error().to_string();
    TapePlayer& player = tape->player;
    // 3226 edges of pilot, sync and pause, and 16 for each of 49154 bytes, make 789690. Twenty
    // blocks make 15,793,800, well past the 4194304 that a single block may have.
    const std::uint64_t block_edges = 3223 + 2 + (block_size + 2) * 16 + 1;
    EXPECT_EQ(player.total_edges, block_count * block_edges);
    EXPECT_GT(player.total_edges, max_tape_edges);
    EXPECT_TRUE(player.edges.empty()) << "nothing is made at insertion";

    TapeQueue queue{{tape->trap_blocks->begin(), tape->trap_blocks->end()}};
    for (std::size_t b = 0; b < block_count; ++b) {
        Bytes memory(0x10000);
        // From 0x4000, 48 KB reaches exactly to the top of memory. Each call takes the next block
        // off the queue, and the byte checked below differs from block to block.
        ASSERT_TRUE(serve_ld_bytes(queue, 0xFF, true, 0x4000, block_size,
                                   [&](std::uint16_t address, std::uint8_t byte) { memory[address] = byte; }))
            << b;
        EXPECT_EQ(memory[0x4000 + 1000], static_cast<std::uint8_t>(1000 * 7 + b)) << b;
    }

    // Two blocks, then 20 frames into the third one's pilot (about 100 frames long).
    const std::uint64_t after_two_blocks = player.total_edges - 2 * block_edges;
    std::size_t most_held = 0;
    int frames_after = 0;
    for (std::uint64_t base = 0; frames_after < 20; base += frame_tstates) {
        player.for_each_edge_before(base + frame_tstates, [](const TapeEdge&) {});
        most_held = std::max(most_held, player.edges.size());
        // Eight steps a frame, after the peek, so the edges held are counted when the whole frame
        // has been handed on and none of it played.
        for (std::uint64_t t = base; t < base + frame_tstates; t += frame_tstates / 8) player.advance(t);
        if (player.edges_left() <= after_two_blocks) ++frames_after;
    }
    EXPECT_LE(most_held, block_edges + frame_tstates / 855) << "a block and a frame's edges at most";
    EXPECT_LT(player.edges_left(), after_two_blocks);
    // Twenty frames hold about 645 pilot pulses of 2168 T, far fewer than 3223, so playback cannot
    // have left the pilot yet.
    EXPECT_GT(player.edges_left(), after_two_blocks - 3223) << "in the third block's pilot";
    EXPECT_LE(player.edges.size(), block_edges);
}

// How long pilot and sync last, in T-states; the tests below add data and pause to it.
constexpr std::uint64_t standard_lead_in(bool data_block) { return (data_block ? 3223 : 8063) * 2168 + 667 + 735; }

TEST(TapePlayerTzx, BlocksMakeTheirEdges) {
    GeneralizedData generalized;
    generalized.pilot_symbols = {{100}, {10, 20}};
    // Two repeats of symbol 1 give 4 edges in 60 T and one of symbol 0 gives an edge after 100 T.
    // Entry {5, 3} names a symbol that does not exist and {0, 0} repeats nothing.
    generalized.pilot_stream = {{1, 2}, {5, 3}, {0, 0}, {0, 1}};  // the second and third play nothing
    generalized.data_symbols = {{1, 2}, {3}, {}};
    generalized.bits_per_symbol = 2;
    generalized.data_symbol_count = 4;
    // The two symbols that play add 3 edges and 6 T, which makes 8 edges and 166 T for the whole
    // block.
    generalized.data_stream = {0b00011011};  // 0 1 2 3: symbol 2 is silent, 3 is out of range

    struct Case {
        const char* what;
        std::vector<TzxBlock> blocks;
        bool is_48k;
        std::size_t edges;
        std::uint64_t duration;
        bool stopped_early;
    };
    // The turbo row plays only the top three bits of 0xA0, 1 0 1, so 6 edges after 3 pilot and 2
    // sync pulses. A pause adds an edge only when the level is high: after two pulses it is
    // already low, and the duration ends at 14. Setting the level high makes an edge at time 0 and
    // setting it again makes none. In the call row, block 0 calls 2 and 4, then block 1 jumps to
    // 6, giving 10 + 20 + 30 T.
    const Case cases[] = {
        {"standard header, no pause", {StandardData{0, {0x00, 0x01}}}, false, 8063 + 2 + 32,
         standard_lead_in(false) + 15 * 2 * 855 + 2 * 1710, false},
        {"standard data block, pause", {StandardData{100, {0xFF}}}, false, 3223 + 2 + 16 + 1,
         standard_lead_in(true) + 16 * 1710 + 100 * clock_128k / 1000, false},
        {"empty standard block has a long pilot", {StandardData{0, {}}}, false, 8063 + 2, standard_lead_in(false),
         false},
        {"turbo with 3 used bits", {TurboData{1000, 100, 200, 300, 600, 3, 0, 3, {0xA0}}}, false, 3 + 2 + 6,
         3000 + 300 + 2 * 600 + 2 * 300 + 2 * 600, false},
        {"pure tone", {PureTone{100, 5}}, false, 5, 500, false},
        {"pulse sequence", {PulseSequence{{10, 20, 30}}}, false, 3, 60, false},
        {"pure data leaves the level low: no pause edge", {PureData{5, 7, 1, 1, {0x80}}}, false, 2, 14, false},
        {"pause lowers a high level", {PureTone{100, 1}, Pause{2}}, true, 2, 100 + 2 * clock_128k / 1000, false},
        {"direct recording plays nothing", {DirectRecording{79, 500, 8, {0xFF}}}, false, 0, 0, false},
        {"signal level set once", {SetSignalLevel{true}, SetSignalLevel{true}, PureTone{10, 1}}, false, 2, 10, false},
        {"generalized data", {generalized}, false, 8, 60 + 100 + 3 + 3, false},
        {"no stop on the 128K", {PureTone{10, 1}, StopIf48K{}, PureTone{10, 1}}, false, 2, 20, false},
        {"info blocks play nothing", {GroupStart{"g"}, GroupEnd{}, SelectBlock{}, EmulationInfo{}, Info{},
                                      Unrecognised{0x16}}, false, 0, 0, false},
        {"loop", {LoopStart{3}, PureTone{10, 1}, LoopEnd{}}, false, 3, 30, false},
        {"loop of 0 plays once", {LoopStart{0}, PureTone{10, 1}, LoopEnd{}}, false, 1, 10, false},
        {"nested loops", {LoopStart{2}, LoopStart{3}, PureTone{10, 1}, LoopEnd{}, LoopEnd{}}, false, 6, 60, false},
        {"loop end without start", {PureTone{10, 1}, LoopEnd{}, PureTone{10, 1}}, false, 2, 20, false},
        {"jump over a block", {Jump{2}, PureTone{10, 1}, PureTone{20, 1}}, false, 1, 20, false},
        {"call sequence and returns",
         {CallSequence{{2, 4}}, Jump{5}, PureTone{10, 1}, Return{}, PureTone{20, 1}, Return{}, PureTone{30, 1}}, false,
         3, 60, false},
    };
    for (const Case& c : cases) {
        TapePlayer player;
        auto converted = player.load_tzx_blocks(c.blocks, clock_128k, c.is_48k);
        ASSERT_TRUE(converted) << c.what << ": " << converted.error().to_string();
        EXPECT_EQ(player.total_edges, c.edges) << c.what;
        EXPECT_EQ(player.duration, c.duration) << c.what;
        EXPECT_EQ(player.stopped_early, c.stopped_early) << c.what;
        const auto edges = all_edges(player);
        EXPECT_EQ(edges.size(), c.edges) << c.what << ": the edges made match the measure";
        // Measuring and making are checked against each other: the total known at loading must
        // equal the edges that come out later.
        EXPECT_EQ(edges.empty() ? 0 : edges.back().time, c.duration) << c.what;
        EXPECT_TRUE(levels_alternate(edges)) << c.what;
    }
}

// A stop block holds playback where it stands until it is passed; the tape
// is measured to its end.
TEST(TapePlayerTzx, StopBlocksHoldPlaybackUntilPassed) {
    const struct {
        const char* what;
        TzxBlock stop;
        bool is_48k;
    } cases[] = {
        {"pause 0", Pause{0}, false},
        {"stop on the 48K", StopIf48K{}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TapePlayer player;
        // A stop takes no tape time and makes no edge, so the tones on either side of it end at 10
        // and 20.
        ASSERT_TRUE(player.load_tzx_blocks(std::vector<TzxBlock>{PureTone{10, 1}, c.stop, PureTone{10, 1}}, clock_48k,
                                           c.is_48k));
        EXPECT_EQ(player.total_edges, 2u);
        EXPECT_EQ(player.duration, 20u);
        EXPECT_TRUE(player.stopped_early);
        EXPECT_FALSE(player.advance(9));
        EXPECT_FALSE(player.stop_reached);
        // The stop takes hold as soon as the edge before it has played, and no later time gets
        // past it.
        EXPECT_TRUE(player.advance(10));
        EXPECT_TRUE(player.stop_reached) << "the edges before the stop have played";
        EXPECT_TRUE(player.advance(1000));
        EXPECT_TRUE(player.stop_reached) << "nothing plays past the stop";
        EXPECT_EQ(player.progress(), 0.5f);
        // Passing the stop only releases playback. The edge behind it plays at the next advance,
        // and as it was due at 20 it plays at once.
        player.pass_stop();
        EXPECT_FALSE(player.stop_reached);
        EXPECT_FALSE(player.advance(1000)) << "the block after the stop, due at 20, plays";
        EXPECT_FALSE(player.stop_reached);
        EXPECT_EQ(player.progress(), 1.0f);
    }
}

TEST(TapePlayerTzx, StandardBlocksReadBackFromTheEdges) {
    const Bytes header{0x00, 0x03, 'n', 'a', 'm', 'e'};
    const Bytes data{0xFF, 0x00, 0x80, 0x7F, 0x5A};
    TapePlayer player;
    // TZX data already contains flag and checksum, so the decoded bytes are compared with the
    // whole vector and the first byte picks the pilot length. The second block has no pause, hence
    // no closing edge, and the decoder must cope with pulses that end in the last bit.
    ASSERT_TRUE(player.load_tzx_blocks(std::vector<TzxBlock>{StandardData{1000, header}, StandardData{0, data}},
                                       clock_48k, true));
    const auto decoded = decode_standard_blocks(all_edges(player));
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].pilot_pulses, 8063u);
    EXPECT_EQ(decoded[0].bytes, header);
    EXPECT_EQ(decoded[1].pilot_pulses, 3223u);
    EXPECT_EQ(decoded[1].bytes, data);
}

TEST(TapePlayerTzx, FlowAndLimitErrors) {
    // Each sequence calls the block right after it and none returns, so block 32 would open the
    // 33rd level.
    std::vector<TzxBlock> deep_calls(33, CallSequence{{1}});
    struct Case {
        const char* what;
        std::vector<TzxBlock> blocks;
        std::string message;
    };
    // The jump to itself makes no edges, so it is the number of blocks played that stops it. In
    // the edge limit row 262144 bytes alone reach 4194304, and the two sync pulses pass it. In the
    // last row 128 turns of 65535 edges still fit into 8388608, and the 129th does not.
    const Case cases[] = {
        {"jump to itself", {Jump{0}}, "TZX plays more than 4194304 blocks"},
        {"jump off the front", {PureTone{10, 1}, Jump{-2}}, "0x23 Jump from block 1 by -2 leaves the tape"},
        {"jump off the end", {Jump{1}}, "0x23 Jump from block 0 by 1 leaves the tape"},
        {"empty call sequence", {CallSequence{}}, "0x26 CallSequence at block 0 calls nothing"},
        {"call off the tape", {CallSequence{{5}}}, "0x26 CallSequence from block 0 by 5 leaves the tape"},
        {"later call off the tape", {CallSequence{{1, 9}}, Return{}},
         "0x26 CallSequence from block 0 by 9 leaves the tape"},
        {"return without call", {PureTone{10, 1}, Return{}},
         "0x27 Return at block 1 with no call sequence to return to"},
        {"33 nested calls", deep_calls, "TZX nests call sequences more than 32 deep"},
        {"one block over the edge limit", {PureTone{10, 1}, TurboData{1000, 100, 200, 300, 600, 0, 0, 8, Bytes(262144)}},
         "TZX block 1 generates more than 4194304 tape edges"},
        // Edges of no length all fall at one instant, however many blocks make them.
        {"a loop of tones of zero-length pulses", {LoopStart{65535}, PureTone{0, 65535}, LoopEnd{}},
         "TZX block 1 crowds more than 8388608 tape edges into one second"},
    };
    for (const Case& c : cases) {
        TapePlayer player;
        auto converted = player.load_tzx_blocks(c.blocks, clock_48k, true);
        ASSERT_FALSE(converted) << c.what;
        EXPECT_EQ(converted.error().to_string(), c.message) << c.what;
        // A refused tape leaves nothing behind from the blocks measured before the error.
        EXPECT_EQ(player.total_edges, 0u) << c.what;
        EXPECT_EQ(player.duration, 0u) << c.what;
    }
}

// The limit guards each block visit: a turbo block of 14 pilot pulses, 2 sync
// pulses and 262143 bytes makes exactly 4194304 edges; one more pilot pulse
// passes the limit. Loops of smaller blocks may make far more in all.
TEST(TapePlayerTzx, EdgeLimitGuardsEachBlock) {
    struct Case {
        const char* what;
        std::vector<TzxBlock> blocks;
        std::uint64_t edges;  // 0: refused
    };
    // In the last row 65534 is even, so the tone ends low and the pause adds no edge; an odd count
    // would add one on each turn. The 13,106,800 edges are more than one second may hold, but the
    // pauses spread them over 200 seconds.
    const Case cases[] = {
        {"a block at the limit", {PureTone{10, 1}, TurboData{1000, 100, 200, 300, 600, 14, 0, 8, Bytes(262143)}},
         1 + max_tape_edges},
        {"a block past the limit", {PureTone{10, 1}, TurboData{1000, 100, 200, 300, 600, 15, 0, 8, Bytes(262143)}}, 0},
        {"65535 visits of 65535 edges", {LoopStart{65535}, PureTone{1, 65535}, LoopEnd{}}, 65535ull * 65535},
        {"zero-length pulses a second apart", {LoopStart{200}, PureTone{0, 65534}, Pause{1000}, LoopEnd{}},
         200ull * 65534},
    };
    for (const Case& c : cases) {
        TapePlayer player;
        auto converted = player.load_tzx_blocks(c.blocks, clock_48k, true);
        if (c.edges == 0) {
            ASSERT_FALSE(converted) << c.what;
            EXPECT_EQ(converted.error().to_string(), "TZX block 1 generates more than 4194304 tape edges") << c.what;
            EXPECT_EQ(player.total_edges, 0u) << c.what;
            EXPECT_EQ(player.edges_left(), 0u) << c.what;
            continue;
        }
        ASSERT_TRUE(converted) << c.what << ": " << converted.error().to_string();
        EXPECT_EQ(player.total_edges, c.edges) << c.what;
        EXPECT_TRUE(player.edges.empty()) << c.what << ": nothing is made before playback";
    }
}

// Repeating a long generalized block whose symbols make no edges must cost
// little: nearly four million visits of a block of a million silent symbols.
TEST(TapePlayerTzx, SilentGeneralizedBlocksRepeatCheaply) {
    // Symbols exist but have no pulses, and the bits 0x55 use both of them in turn. The pilot adds
    // 65,535,000 repeats of an empty symbol, so doing the work again on each visit would take far
    // too long.
    GeneralizedData silent;
    silent.data_symbols = {{}, {}};
    silent.bits_per_symbol = 1;
    silent.data_symbol_count = 1 << 20;
    silent.data_stream = Bytes((1 << 20) / 8, 0x55);
    silent.pilot_symbols = {{}};
    silent.pilot_stream = std::vector<PilotEntry>(1000, PilotEntry{0, 65535});
    TapePlayer player;
    // The two loops play the silent block 65535 * 30 = 1,966,050 times. With the loop blocks
    // counted that is 4,063,171 visits, just under the limit of 4194304 blocks.
    ASSERT_TRUE(player.load_tzx_blocks(
        std::vector<TzxBlock>{LoopStart{65535}, LoopStart{30}, silent, LoopEnd{}, LoopEnd{}}, clock_48k, true));
    EXPECT_EQ(player.total_edges, 0u);
}

TEST(TapePlayerPlayback, AdvancePlaysDueEdgesOnly) {
    TapePlayer player;
    ASSERT_TRUE(player.load_tzx_blocks(std::vector<TzxBlock>{PureTone{100, 3}}, clock_48k, true));

    EXPECT_FALSE(player.advance(99));
    // Here `edges` holds the edges made and not yet played. The tone has been made in full
    // although none of it is due.
    EXPECT_EQ(player.edges.size(), 3u);
    EXPECT_TRUE(player.advance(100));
    EXPECT_EQ(player.last_edge_time, 100u);
    EXPECT_EQ(player.position, 100u);

    std::vector<TapeEdge> peeked;
    // The edge at 300 is left out, because the limit itself is not included.
    player.for_each_edge_before(300, [&](const TapeEdge& edge) { peeked.push_back(edge); });
    EXPECT_EQ(peeked, (std::vector<TapeEdge>{{200, false}}));
    EXPECT_EQ(player.edges.size(), 2u) << "peeking plays nothing";

    // Plays the edges at 200 and 300 in one call and returns the level after the last. The
    // position goes on to 1000 while the last edge time stays at 300.
    EXPECT_TRUE(player.advance(1000));
    EXPECT_TRUE(player.edges.empty());
    EXPECT_EQ(player.last_edge_time, 300u);
    EXPECT_EQ(player.position, 1000u);
}

TEST(TapePlayerPlayback, ResumingContinuesFromThePosition) {
    TapePlayer player;
    ASSERT_TRUE(player.load_tzx_blocks(std::vector<TzxBlock>{PureTone{100, 3}}, clock_48k, true));
    player.advance(150);  // stopped at tape time 150, one edge played
    const std::uint64_t resumed_at = 900000;
    // The result is the machine time at which the tape would have started to be at position 150
    // now: 900000 - 150 = 899850. Tape time is then machine time less this start.
    const std::uint64_t start = player.start_to_resume_at(resumed_at);
    player.advance(resumed_at + 49 - start);
    EXPECT_EQ(player.edges.size(), 2u) << "tape time 199: the edge at 200 is still ahead";
    EXPECT_FALSE(player.advance(resumed_at + 50 - start));
    EXPECT_EQ(player.edges.size(), 1u);
    // The position is now 200, so 100 - 200 would fall below zero; the result stops at 0 and does
    // not wrap round to a huge start.
    EXPECT_EQ(player.start_to_resume_at(100), 0u) << "never before the machine's start";
}

TEST(TapeQueueTrap, NextBlockChecksFlagAndChecksum) {
    TapeQueue queue;
    queue.blocks = {TapBlock{0x00, {1, 2}, 0x03}, TapBlock{0xFF, {0x10}, 0xEF}, TapBlock{0xFF, {0x10}, 0x00},
                    TapBlock{0xFF, {0x20}, 0xDF}};
    // Each call takes the front block off the queue whether it fits or not, so the calls below
    // meet the blocks one after another. A checksum is the exclusive or of flag and data, as in
    // 0xFF ^ 0x10 = 0xEF.
    EXPECT_EQ(queue.next_block(0xFF, true), std::nullopt) << "wrong flag drops the block";
    EXPECT_EQ(queue.next_block(0xFF, true), Bytes{0x10});
    EXPECT_EQ(queue.next_block(0xFF, true), std::nullopt) << "bad checksum drops the block";
    // An empty result and no result differ: a verify that matched returns no bytes but still
    // counts as a success.
    EXPECT_EQ(queue.next_block(0xFF, false), Bytes{}) << "a verify gets an empty string";
    EXPECT_EQ(queue.next_block(0xFF, true), std::nullopt) << "empty queue";
}

TEST(TapeQueueTrap, LdBytesStoresAtMostTheAskedLength) {
    struct Case {
        const char* what;
        TapBlock block;
        std::uint8_t flag;
        bool load;
        std::uint16_t address;
        std::uint16_t length;
        std::vector<std::pair<std::uint16_t, std::uint8_t>> stored;
        // Set when the load succeeded. A block that is too short stores its bytes and then fails,
        // while one that is too long is cut to the length asked for and succeeds.
        bool carry;
    };
    const Case cases[] = {
        {"exact length", {0xFF, {1, 2, 3}, 0xFF}, 0xFF, true, 0x8000, 3, {{0x8000, 1}, {0x8001, 2}, {0x8002, 3}}, true},
        {"longer block is cut", {0xFF, {1, 2, 3}, 0xFF}, 0xFF, true, 0x8000, 2, {{0x8000, 1}, {0x8001, 2}}, true},
        {"short block loads what it has and fails", {0xFF, {1, 2}, 0xFC}, 0xFF, true, 0x8000, 3,
         {{0x8000, 1}, {0x8001, 2}}, false},
        {"addresses wrap", {0xFF, {1, 2}, 0xFC}, 0xFF, true, 0xFFFF, 2, {{0xFFFF, 1}, {0x0000, 2}}, true},
        {"verify stores nothing", {0xFF, {1, 2}, 0xFC}, 0xFF, false, 0x8000, 2, {}, true},
        {"wrong flag", {0x00, {1, 2}, 0x03}, 0xFF, true, 0x8000, 2, {}, false},
    };
    for (const Case& c : cases) {
        TapeQueue queue;
        queue.blocks = {c.block};
        std::vector<std::pair<std::uint16_t, std::uint8_t>> stored;
        const bool carry = serve_ld_bytes(queue, c.flag, c.load, c.address, c.length,
                                          [&](std::uint16_t address, std::uint8_t byte) { stored.emplace_back(address, byte); });
        EXPECT_EQ(carry, c.carry) << c.what;
        EXPECT_EQ(stored, c.stored) << c.what;
        // The block is used up in every case, even when the flag is wrong or only part of it was
        // wanted.
        EXPECT_TRUE(queue.blocks.empty()) << c.what;
    }
}

TEST(TapeInsertion, LoadTapeByExtension) {
    const Bytes tap{0x03, 0x00, 0xFF, 0x42, 0xBD};
    auto on_48k = load_tape("tap", tap, clock_48k, true);
    ASSERT_TRUE(on_48k);
    EXPECT_EQ(on_48k->mode, TapeMode::Fast);
    EXPECT_FALSE(on_48k->playing);
    ASSERT_TRUE(on_48k->trap_blocks);
    EXPECT_EQ(*on_48k->trap_blocks, (std::vector<TapBlock>{{0xFF, {0x42}, 0xBD}}));
    EXPECT_EQ(on_48k->player.total_edges, 3223u + 2 + 48 + 1);
    // A TAP starts by itself on the 128K, but on the 48K it waits.
    EXPECT_TRUE(load_tape("tap", tap, clock_128k, false)->playing);

    // After the ten header bytes comes one pure tone, block 0x12, of 4 pulses of 100 T. The trap
    // cannot supply a tone, so this tape can only be played in real time.
    const Bytes tzx{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20, 0x12, 100, 0, 4, 0};
    auto real = load_tape("tzx", tzx, clock_128k, false);
    ASSERT_TRUE(real);
    EXPECT_EQ(real->mode, TapeMode::Real);
    EXPECT_TRUE(real->playing);
    EXPECT_FALSE(real->trap_blocks) << "the trap queue is left alone";
    EXPECT_TRUE(real->player.real_time_only());
    EXPECT_EQ(real->player.total_edges, 4u);
    EXPECT_EQ(real->player.clock_hz, clock_128k);

    // Standard-speed blocks, a text and a pause: the trap can take them all.
    const Bytes standard{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1,    20,   0x30, 2,    'h',  'i', 0x10,
                         0xE8, 3,   3,   0,   0xFF, 0x42, 0xBD, 0x20, 0xF4, 1,    0x10, 0,    0,   2,    0,
                         0x00, 0x00};
    auto trapped = load_tape("tzx", standard, clock_48k, true);
    ASSERT_TRUE(trapped);
    EXPECT_EQ(trapped->mode, TapeMode::Real);
    EXPECT_FALSE(trapped->player.real_time_only());
    ASSERT_TRUE(trapped->trap_blocks);
    EXPECT_EQ(*trapped->trap_blocks, (std::vector<TapBlock>{{0xFF, {0x42}, 0xBD}, {0x00, {}, 0x00}}));

    struct Failure {
        const char* extension;
        Bytes bytes;
        std::string message;
    };
    Bytes looping = tzx;
    looping.resize(10);
    // A jump by 0 straight after the header, which would never end. The limit on blocks played
    // refuses it at loading.
    looping.insert(looping.end(), {0x23, 0x00, 0x00});
    const Failure failures[] = {
        {"bin", tap, "unsupported tape format: .bin"},
        {"", tap, "unsupported tape format: ."},
        {"tap", {0x01}, "TAP file truncated: missing block length at offset 0"},
        {"tzx", tap, "TZX file too short (5 bytes)"},
        {"tzx", looping, "TZX plays more than 4194304 blocks"},
    };
    for (const Failure& f : failures) {
        auto loaded = load_tape(f.extension, f.bytes, clock_48k, true);
        ASSERT_FALSE(loaded) << f.message;
        EXPECT_EQ(loaded.error().to_string(), f.message);
    }
}

TEST(TapeInsertion, ExtensionAndNameOfThePath) {
    struct Case {
        const char* path;
        std::string extension;
        std::optional<std::string> name;
    };
    // The extension is what follows the last dot, in lower case, while the name keeps its case. A
    // name that only starts with a dot has no extension. A path that ends in no file name, or
    // whose name is not valid UTF-8, gives no name.
    const Case cases[] = {
        {"/games/Manic.TAP", "tap", "Manic.TAP"},
        {"tapes/a.b.Tzx", "tzx", "a.b.Tzx"},
        {"tape.bin", "bin", "tape.bin"},
        {"noext", "", "noext"},
        {"dir/.tap", "", ".tap"},
        {"trailing.", "", "trailing."},
        {"dir/..", "", std::nullopt},
        {"dir/", "", std::nullopt},
        {"bad\xFF.tap", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tape_extension(c.path), c.extension) << c.path;
        EXPECT_EQ(tape_file_name(c.path), c.name) << c.path;
    }
}

TEST(TapePlayerPlayback, ProgressAndSecondsLeft) {
    TapePlayer player;
    EXPECT_EQ(player.progress(), 0.0f) << "nothing converted";
    EXPECT_EQ(player.seconds_left(), 0.0f);
    // 200 pulses of 35000 T are 7,000,000 T, two seconds at 3.5 MHz. After 50 of them a quarter
    // has played and 1.5 seconds are left; time beyond the end must not take progress above 1 or
    // the seconds below 0.
    ASSERT_TRUE(player.load_tzx_blocks(std::vector<TzxBlock>{PureTone{35000, 200}}, clock_48k, true));

    struct Step {
        std::uint64_t tape_time;
        float progress;
        float seconds_left;
    };
    for (const Step step : {Step{0, 0.0f, 2.0f}, Step{35000 * 50, 0.25f, 1.5f}, Step{35000 * 400, 1.0f, 0.0f}}) {
        player.advance(step.tape_time);
        EXPECT_FLOAT_EQ(player.progress(), step.progress) << step.tape_time;
        EXPECT_FLOAT_EQ(player.seconds_left(), step.seconds_left) << step.tape_time;
    }
}

}  // namespace
}  // namespace spectrum
