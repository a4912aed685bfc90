#pragma once
// A tape's signal made one block at a time. The whole tape is walked once
// without making edges, to check its flow and limits and to measure it; the
// edges of a block are made only when playback reaches it, so memory follows
// the largest block, not the tape.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "common/result.hpp"
#include "common/state_encoding.hpp"
#include "spectrum/tape.hpp"
#include "spectrum/tzx.hpp"

namespace spectrum {

// One level change of the tape signal.
struct TapeEdge {
    std::uint64_t time = 0;  // T-states since the start of the tape
    bool level = false;      // EAR level from `time` on

    bool operator==(const TapeEdge&) const = default;
};

// Edges waiting to be played, oldest first. Its storage is kept when it runs
// empty, so that the next block's edges need no allocation unless it is the
// largest yet.
class EdgeQueue {
public:
    EdgeQueue() = default;
    EdgeQueue(std::initializer_list<TapeEdge> edges) : edges_(edges) {}

    bool empty() const { return head_ == edges_.size(); }
    std::size_t size() const { return edges_.size() - head_; }
    const TapeEdge& front() const { return edges_[head_]; }
    const TapeEdge& back() const { return edges_.back(); }
    const TapeEdge& operator[](std::size_t i) const { return edges_[head_ + i]; }
    auto begin() const { return edges_.begin() + static_cast<std::ptrdiff_t>(head_); }
    auto end() const { return edges_.end(); }

    void pop_front() {
        if (++head_ == edges_.size()) clear();
    }
    void push_back(const TapeEdge& edge) { edges_.push_back(edge); }
    void clear() {
        edges_.clear();
        head_ = 0;
    }
    // Makes room for `more` edges at the back, dropping the played ones. The
    // storage at least doubles when it grows, so that the many small blocks
    // of a frame cost no more than their edges.
    void reserve_more(std::size_t more) {
        edges_.erase(edges_.begin(), begin());
        head_ = 0;
        const std::size_t needed = edges_.size() + more;
        if (needed > edges_.capacity()) edges_.reserve(std::max(needed, 2 * edges_.capacity()));
    }

    bool operator==(const EdgeQueue& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

private:
    std::vector<TapeEdge> edges_;
    std::size_t head_ = 0;  // the first edge not yet played
};

// A tape is refused beyond these: one block (one visit of a TZX block) makes
// at most max_tape_edges edges, as many as the player holds at once; the
// blocks starting within one second of tape time make at most
// max_second_edges together, so that no instant of tape (pulses of no
// length) holds the emulation for long, while a second of 1 T pulses
// followed by a block at the limit still plays; a TZX tape is also held to
// its block visits and call depth.
inline constexpr std::uint64_t max_tape_edges = 4194304;
inline constexpr std::uint64_t max_second_edges = 2 * max_tape_edges;
// The largest TZX the reader takes plays each of its blocks once.
inline constexpr std::uint64_t max_tzx_block_visits = tzx::max_blocks;
inline constexpr std::size_t max_tzx_call_depth = 32;

// What the whole tape makes.
struct TapeTotals {
    std::uint64_t edges = 0;
    std::uint64_t duration = 0;  // time of the last edge, 0 when none
    bool stopped_early = false;  // a TZX stop block stops the tape
};

// Where a walk over the blocks stands: the block to visit next, the TZX
// loops and calls open, the running time and level, the edges made.
struct TapeCursor {
    struct Loop {
        std::int64_t start;
        std::uint32_t remaining;
    };
    struct Call {
        std::int64_t block;
        std::size_t next;  // index of the offset to follow at the next return
    };

    std::int64_t index = 0;
    std::uint64_t visits = 0;
    std::vector<Loop> loops;
    std::vector<Call> calls;
    std::uint64_t time = 0;
    bool level = false;
    std::uint64_t made = 0;       // edges made (or counted) so far
    std::uint64_t last_edge = 0;  // time of the last of them
    bool ended = false;
    bool stopped = false;  // at a stop block (`index`), which playback has not passed

    // Steps past the stop block it stands at; false when at none.
    bool pass_stop() {
        if (!stopped) return false;
        stopped = false;
        ++index;
        return true;
    }
};

enum class TapeFormat : std::uint32_t { Tap = 0, Tzx = 1 };

// Whether the ROM trap can stand in for the block: a standard-speed block
// holding a flag and a checksum, or a block that plays nothing and changes
// no flow.
bool trap_can_serve(const TzxBlock& block);

// Savestate encoding of TAP blocks: u64 count, then each block's flag,
// counted data and checksum.
template <typename Blocks>
void write_tap_blocks(common::StateWriter& out, const Blocks& blocks) {
    out.count(blocks.size());
    for (const TapBlock& block : blocks) {
        out.u8(block.flag);
        out.bytes(block.data);
        out.u8(block.checksum);
    }
}
std::vector<TapBlock> read_tap_blocks(common::StateReader& in);

class TapeSignal {
public:
    // TAP blocks: each a standard-speed block followed by a one-second pause.
    static common::Result<TapeSignal> from_tap(std::vector<TapBlock> blocks, std::uint64_t clock_hz);
    // TZX blocks, following the tape's flow control. `file` is the TZX file
    // they were read from, kept for savestates; without it a savestate holds
    // the tape's edges instead.
    static common::Result<TapeSignal> from_tzx(std::vector<TzxBlock> blocks, std::uint64_t clock_hz, bool is_48k,
                                               std::vector<std::uint8_t> file = {});

    const TapeTotals& totals() const { return totals_; }
    // Edges not yet appended by `next_block`.
    std::uint64_t edges_to_come() const { return totals_.edges - cursor_.made; }
    bool ended() const { return cursor_.ended; }
    // The walk stands at a stop block: `next_block` makes nothing until
    // `pass_stop`. The tape stops at `stop_time`, when the edges before
    // the block have played.
    bool at_stop() const { return cursor_.stopped; }
    std::uint64_t stop_time() const { return cursor_.time; }
    void pass_stop();
    // A TZX tape holding a block the ROM trap cannot serve.
    bool real_time_only() const;

    // Appends the edges of the next block that makes any, visiting the
    // silent blocks before it; false when the tape has ended or stands at a
    // stop block.
    bool next_block(EdgeQueue& edges);

    // Whether `serialize` can write the tape itself (not one made from TZX
    // blocks alone).
    bool has_file() const;
    // Savestate record of the blocks still to make: the tape (u32 format,
    // then the TAP blocks or the TZX file), the 48K flag, then the walk's
    // place (block index, visits, open loops and calls, time, level, edges
    // made, time of the last, stop flag). Needs `has_file`.
    void serialize(common::StateWriter& out) const;
    // Reads the tape again and takes up the walk where it stood; a place the
    // tape could not have reached is refused.
    static common::Result<TapeSignal> deserialize(common::StateReader& in, std::uint64_t clock_hz);

    struct Program;  // the blocks and what is worked out once per block

private:
    TapeSignal(std::shared_ptr<const Program> program, TapeTotals totals)
        : program_(std::move(program)), totals_(totals) {}
    static common::Result<TapeSignal> measured(std::shared_ptr<const Program> program);

    std::shared_ptr<const Program> program_;
    TapeTotals totals_;
    TapeCursor cursor_;
};

}  // namespace spectrum
