#pragma once
// The tape deck: a tape converted once into a time-ordered list of EAR level
// changes for real-time playback, and the queue of TAP blocks that the ROM's
// LD-BYTES trap takes from.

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
#include "spectrum/tzx.hpp"

namespace spectrum {

// One level change of the tape signal.
struct TapeEdge {
    std::uint64_t time = 0;  // T-states since the start of the tape
    bool level = false;      // EAR level from `time` on

    bool operator==(const TapeEdge&) const = default;
};

// A conversion stops with an error beyond these: both kinds of tape are held
// to max_tape_edges, a TZX tape also to its block visits and call depth.
inline constexpr std::uint64_t max_tape_edges = 4194304;
inline constexpr std::uint64_t max_tzx_block_visits = 4194304;
inline constexpr std::size_t max_tzx_call_depth = 32;

struct TapePlayer {
    std::deque<TapeEdge> edges;        // not yet played, ascending by time
    std::uint64_t total_edges = 0;     // produced by the last conversion
    std::uint64_t clock_hz = 0;        // T-states per second of the loading machine
    std::uint64_t duration = 0;        // time of the last edge produced
    std::uint64_t last_edge_time = 0;  // time of the last edge played
    std::uint64_t position = 0;        // current tape time
    bool level = false;                // current EAR level
    bool stopped_early = false;        // the TZX conversion ended at a stop block

    // Resets the player and converts TAP blocks: each one a standard-speed
    // block followed by a one-second pause. On failure the edges made so far
    // stay, with zero totals.
    common::Result<void> load_tap_blocks(std::span<const TapBlock> blocks, std::uint64_t clock_hz);

    // Resets the player and converts TZX blocks, following the tape's flow
    // control. On failure the edges made so far stay, with zero totals.
    common::Result<void> load_tzx_blocks(std::span<const TzxBlock> blocks, std::uint64_t clock_hz, bool is_48k);

    // Plays every edge due by `tape_time` and returns the EAR level.
    bool advance(std::uint64_t tape_time) {
        position = tape_time;
        while (!edges.empty() && edges.front().time <= tape_time) {
            level = edges.front().level;
            last_edge_time = edges.front().time;
            edges.pop_front();
        }
        return level;
    }

    // Calls visit(edge) for each unplayed edge before `end`, in order, without playing it.
    template <typename Visit>
    void for_each_edge_before(std::uint64_t end, Visit&& visit) const {
        for (const TapeEdge& edge : edges) {
            if (edge.time >= end) break;
            visit(edge);
        }
    }

    // Fraction of the converted edges already played (0 when more remain than were made).
    float progress() const;
    // Seconds of tape left after the furthest point reached (0 when none or unknown).
    float seconds_left() const;

    // The tape start that makes tape time continue from `position` at machine
    // time `now`, so the tape stands still while it is stopped.
    std::uint64_t start_to_resume_at(std::uint64_t now) const { return now - std::min(position, now); }

    // Savestate record: the unplayed edges oldest first (u64 count, then time
    // and level each), then the fields above in order (50 bytes + 9 per edge).
    void serialize(common::StateWriter& out) const;
    static common::Result<TapePlayer> deserialize(common::StateReader& in);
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
    std::optional<std::vector<TapBlock>> trap_blocks;  // replaces the queue; none leaves it alone
    TapePlayer player;
};

// Parses and converts a tape file by its lower-cased extension ("tap" or "tzx").
common::Result<LoadedTape> load_tape(std::string_view extension, std::span<const std::uint8_t> bytes,
                                     std::uint64_t clock_hz, bool is_48k);

// The lower-cased extension of the path's final component; empty when it has
// none or it is not valid text.
std::string tape_extension(const std::filesystem::path& path);

// The path's final component as text; none when absent or not valid text.
std::optional<std::string> tape_file_name(const std::filesystem::path& path);

}  // namespace spectrum
