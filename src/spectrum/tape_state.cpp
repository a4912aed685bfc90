#include "common/state_values.hpp"
#include "spectrum/tape_player.hpp"

namespace spectrum {
namespace {

constexpr std::size_t kEdgeBytes = 9;        // time, level
constexpr std::size_t kMinTapBlockBytes = 10;  // flag, data count, checksum

}  // namespace

void TapePlayer::serialize(common::StateWriter& out) const {
    const auto write = [&out](const EdgeQueue& list) {
        for (const TapeEdge& edge : list) {
            out.u64(edge.time);
            out.boolean(edge.level);
        }
    };
    out.count(edges_left());
    write(edges);
    if (rest) {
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
    return common::decoded(in, std::move(player));
}

void TapeQueue::serialize(common::StateWriter& out) const {
    out.count(blocks.size());
    for (const TapBlock& block : blocks) {
        out.u8(block.flag);
        out.bytes(block.data);
        out.u8(block.checksum);
    }
}

common::Result<TapeQueue> TapeQueue::deserialize(common::StateReader& in) {
    TapeQueue queue;
    const std::uint64_t count = in.count(kMinTapBlockBytes);
    for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
        TapBlock block;
        block.flag = in.u8();
        block.data = in.bytes();
        block.checksum = in.u8();
        queue.blocks.push_back(std::move(block));
    }
    return common::decoded(in, std::move(queue));
}

}  // namespace spectrum
