/*
 * Writes the tape player and the queue of tape blocks to a savestate and reads them back, in the
 * same field order both ways. What the player has yet to play is stored either wholly as edges, or
 * as the edges in hand followed by the walk that makes the rest. Both deserializers end by passing
 * the reader and the finished object to decoded.
 */
#include "common/state_values.hpp"
#include "spectrum/tape_player.hpp"

namespace spectrum {
namespace {

constexpr std::size_t kEdgeBytes = 9;        // time, level
constexpr std::size_t kMinTapBlockBytes = 10;  // flag, data count, checksum
// Savestates before this format held every edge still to play, not the tape.
constexpr std::uint16_t kFirstFormatWithTape = 17;

}  // namespace

void TapePlayer::serialize(common::StateWriter& out) const {
    const auto write = [&out](const EdgeQueue& list) {
        for (const TapeEdge& edge : list) {
            out.u64(edge.time);
            out.boolean(edge.level);
        }
    };
    // Only a walk that has a file is stored as such; one without is flattened into edges below,
    // and an ended one adds nothing.
    const bool rest_to_make = rest && !rest->ended();
    const bool rest_as_tape = rest_to_make && rest->has_file();
    // The count precedes the edges, so it must match what follows: the edges in hand alone when
    // the walk is stored, otherwise also those made from the copy.
    out.count(rest_as_tape ? edges.size() : edges_left());
    write(edges);
    if (rest_to_make && !rest_as_tape) {
        // The blocks still to come, made one at a time on a copy of the walk.
        TapeSignal to_come = *rest;
        EdgeQueue block;
        while (to_come.next_block(block)) {
            write(block);
            block.clear();
        }
    }
    out.u64(total_edges);
    out.u64(clock_hz);
    out.u64(duration);
    out.u64(last_edge_time);
    out.u64(position);
    out.boolean(level);
    out.boolean(stopped_early);
    out.option_tag(rest_as_tape);
    if (rest_as_tape) rest->serialize(out);
}

common::Result<TapePlayer> TapePlayer::deserialize(common::StateReader& in) {
    TapePlayer player;
    const std::uint64_t count = in.count(kEdgeBytes);
    for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
        TapeEdge edge;
        edge.time = in.u64();
        edge.level = in.boolean();
        player.edges.push_back(edge);
    }
    player.total_edges = in.u64();
    player.clock_hz = in.u64();
    player.duration = in.u64();
    player.last_edge_time = in.u64();
    player.position = in.u64();
    player.level = in.boolean();
    player.stopped_early = in.boolean();
    // The version is tested first because older savestates have no tag here to read. The walk is
    // rebuilt with clock_hz, which must therefore be read before it.
    if (in.format_version() >= kFirstFormatWithTape && in.option_tag() && in.ok()) {
        auto rest = TapeSignal::deserialize(in, player.clock_hz);
        if (!rest) return rest.take_error();
        player.rest = std::move(*rest);
    }
    return common::decoded(in, std::move(player));
}

// A failed read ends the loop, yet the list is still returned, perhaps with a half-read last
// block, so the caller has to consult the reader.
std::vector<TapBlock> read_tap_blocks(common::StateReader& in) {
    std::vector<TapBlock> blocks;
    const std::uint64_t count = in.count(kMinTapBlockBytes);
    blocks.reserve(count);
    for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
        TapBlock block;
        block.flag = in.u8();
        block.data = in.bytes();
        block.checksum = in.u8();
        blocks.push_back(std::move(block));
    }
    return blocks;
}

void TapeQueue::serialize(common::StateWriter& out) const { write_tap_blocks(out, blocks); }

common::Result<TapeQueue> TapeQueue::deserialize(common::StateReader& in) {
    std::vector<TapBlock> blocks = read_tap_blocks(in);
    TapeQueue queue;
    queue.blocks.assign(std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
    return common::decoded(in, std::move(queue));
}

}  // namespace spectrum
