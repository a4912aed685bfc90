#pragma once
// The tape deck: a tape's EAR level changes made block by block as real-time
// playback reaches them, and the queue of TAP blocks that the ROM's LD-BYTES
// trap takes from.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/state_encoding.hpp"
#include "spectrum/tape.hpp"
#include "spectrum/tape_signal.hpp"
#include "spectrum/tzx.hpp"

namespace spectrum {

struct TapePlayer {
    EdgeQueue edges;                   // made and not yet played, ascending by time
    std::uint64_t total_edges = 0;     // made by the whole tape
    std::uint64_t clock_hz = 0;        // T-states per second of the loading machine
    std::uint64_t duration = 0;        // time of the tape's last edge
    std::uint64_t last_edge_time = 0;  // time of the last edge played
    std::uint64_t position = 0;        // current tape time
    bool level = false;                // current EAR level
    bool stopped_early = false;        // the TZX tape holds a stop block that stops it
    // Playback has reached a stop block: the deck stops here until
    // `pass_stop`. Not saved: the next advance finds it again.
    bool stop_reached = false;
    // Playback has played the tape's last edge: the deck stops at the end.
    // Not saved either.
    bool end_reached = false;
    // The blocks whose edges are still to be made after `edges`; none when
    // `edges` holds all the rest.
    std::optional<TapeSignal> rest;

    // Resets the player and takes TAP blocks: each one a standard-speed
    // block followed by a one-second pause. On failure the player stays empty.
    common::Result<void> load_tap_blocks(std::vector<TapBlock> blocks, std::uint64_t clock_hz);

    // Resets the player and takes TZX blocks, following the tape's flow
    // control; `file` is the TZX file they were read from, which savestates
    // keep. On failure the player stays empty.
    common::Result<void> load_tzx_blocks(std::vector<TzxBlock> blocks, std::uint64_t clock_hz, bool is_48k,
                                         std::vector<std::uint8_t> file = {});

    // Plays every edge due by `tape_time` and returns the EAR level; sets
    // `stop_reached` when the tape stands at a stop block by then, and
    // `end_reached` when it has played to its end.
    bool advance(std::uint64_t tape_time) {
        position = tape_time;
        for (;;) {
            while (!edges.empty() && edges.front().time <= tape_time) {
                level = edges.front().level;
                last_edge_time = edges.front().time;
                edges.pop_front();
            }
            if (!edges.empty()) return level;
            if (!make_next_block()) {
                stop_reached = rest && rest->at_stop() && tape_time >= rest->stop_time();
                end_reached = ended();
                return level;
            }
        }
    }

    // Moves playback past the stop block it stands at, if any.
    void pass_stop() {
        stop_reached = false;
        if (rest) rest->pass_stop();
    }

    // Plays the rest of the current TAP block at once, up to the edge that
    // ends its pause: the ROM trap has read the block. The trap reads on
    // past stop blocks.
    void pass_tap_block();

    // Calls visit(edge) for each unplayed edge before `end`, in order, without
    // playing it; makes the blocks that reach before `end`.
    template <typename Visit>
    void for_each_edge_before(std::uint64_t end, Visit&& visit) {
        while ((edges.empty() || edges.back().time < end) && make_next_block()) {
        }
        for (const TapeEdge& edge : edges) {
            if (edge.time >= end) break;
            visit(edge);
        }
    }

    // Every edge of the tape has played.
    bool ended() const { return edges.empty() && (!rest || rest->ended()); }

    // A TZX tape with blocks the ROM trap cannot serve: it loads in real time only.
    bool real_time_only() const { return rest && rest->real_time_only(); }

    // Edges not yet played, made or still to be made.
    std::uint64_t edges_left() const { return edges.size() + (rest ? rest->edges_to_come() : 0); }

    // Fraction of the tape's edges already played (0 when more remain than were made).
    float progress() const;
    // Seconds of tape left after the furthest point reached (0 when none or unknown).
    float seconds_left() const;

    // The tape start that makes tape time continue from `position` at machine
    // time `now`, so the tape stands still while it is stopped.
    std::uint64_t start_to_resume_at(std::uint64_t now) const { return now - std::min(position, now); }

    // Savestate record: the unplayed edges made so far, oldest first (u64
    // count, then time and level each), the fields above in order, then, as
    // an option, `rest` (its tape and its place). A `rest` that cannot keep
    // its tape writes its edges into the list instead, as records of format
    // 16 held every edge still to play.
    void serialize(common::StateWriter& out) const;
    static common::Result<TapePlayer> deserialize(common::StateReader& in);

private:
    // Appends the next block's edges; false when the tape has no more.
    bool make_next_block() { return rest && !rest->ended() && rest->next_block(edges); }
};

// TAP blocks waiting for the ROM trap.
struct TapeQueue {
    std::deque<TapBlock> blocks;

    // Takes the front block: none when the queue is empty or the block's flag
    // or checksum is wrong (the block is dropped); else its data for a load,
    // an empty string for a verify.
    std::optional<std::vector<std::uint8_t>> next_block(std::uint8_t expected_flag, bool load);

    // Savestate record: u64 block count, then each block's flag, data and checksum.
    void serialize(common::StateWriter& out) const;
    static common::Result<TapeQueue> deserialize(common::StateReader& in);
};

// The ROM's LD-BYTES served from the queue: stores at most `length` bytes of
// the next block through store(address, byte) from `address` on (wrapping at
// 0xFFFF) and returns the carry flag the ROM would leave: set when the block
// matched and, for a load, held at least `length` bytes.
template <typename Store>
bool serve_ld_bytes(TapeQueue& queue, std::uint8_t flag, bool load, std::uint16_t address, std::uint16_t length,
                    Store&& store) {
    const auto bytes = queue.next_block(flag, load);
    if (!bytes) return false;
    const std::size_t count = std::min<std::size_t>(bytes->size(), length);
    for (std::size_t k = 0; k < count; ++k) store(static_cast<std::uint16_t>(address + k), (*bytes)[k]);
    return !load || bytes->size() >= length;
}

enum class TapeMode : std::uint32_t { Fast = 0, Real = 1 };

// A tape file converted for a machine, to be installed only as a whole.
struct LoadedTape {
    TapeMode mode = TapeMode::Fast;
    bool playing = false;
    // Replaces the queue; none leaves it alone. A TZX tape gives its
    // standard-speed blocks when the trap can serve all it plays.
    std::optional<std::vector<TapBlock>> trap_blocks;
    TapePlayer player;
};

// The blocks of a TZX file the ROM trap takes on the 16K, which has no
// real-time tape: its standard-speed blocks, or an error when it holds a
// block the trap cannot serve.
common::Result<std::vector<TapBlock>> tzx_trap_blocks(std::span<const std::uint8_t> bytes);

// Parses and converts a tape file by its lower-cased extension ("tap" or "tzx").
common::Result<LoadedTape> load_tape(std::string_view extension, std::span<const std::uint8_t> bytes,
                                     std::uint64_t clock_hz, bool is_48k);

// The lower-cased extension of the path's final component; empty when it has
// none or it is not valid text.
std::string tape_extension(const std::filesystem::path& path);

// The path's final component as text; none when absent or not valid text.
std::optional<std::string> tape_file_name(const std::filesystem::path& path);

}  // namespace spectrum
