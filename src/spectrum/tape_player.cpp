/*
 * Feeds a tape to two consumers: real-time playback, which drains level changes from an edge queue
 * refilled block by block, and the ROM trap, which takes whole TAP blocks from a queue of its own.
 * load_tape prepares both from one file, leaving out the trap's part when a TZX holds a block it
 * cannot serve. Once the trap has read a block, pass_tap_block moves playback over the same
 * stretch, so that the two stay in step.
 */
#include "spectrum/tape_player.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace spectrum {
namespace {

// Resets the player to the tape `signal` measured, or to nothing.
common::Result<void> take(TapePlayer& player, common::Result<TapeSignal> signal, std::uint64_t clock_hz) {
    // Reset before the result is looked at, so a failed load leaves an empty player that knows
    // only its clock rate.
    player = TapePlayer{};
    player.clock_hz = clock_hz;
    if (!signal) return signal.take_error();
    // A reference into the signal: everything needed is read before the signal is moved into
    // `rest`.
    const TapeTotals& totals = signal->totals();
    player.total_edges = totals.edges;
    player.duration = totals.duration;
    player.stopped_early = totals.stopped_early;
    player.rest = std::move(*signal);
    return common::success();
}

// The standard-speed blocks of a TZX tape as TAP blocks; none when the tape
// holds a block the trap cannot serve.
std::optional<std::vector<TapBlock>> trap_blocks_of(const std::vector<TzxBlock>& blocks) {
    std::vector<TapBlock> taps;
    for (const TzxBlock& block : blocks) {
        // One such block rejects the whole tape, while pauses, groups and the like are merely
        // skipped below.
        if (!trap_can_serve(block)) return std::nullopt;
        const auto* standard = std::get_if<tzx::StandardData>(&block);
        if (standard == nullptr) continue;
        const auto& data = standard->data;
        // trap_can_serve has made sure of at least two bytes, so the flag and the checksum are
        // distinct.
        taps.push_back(TapBlock{data.front(), std::vector<std::uint8_t>(data.begin() + 1, data.end() - 1), data.back()});
    }
    return taps;
}

// The final component as it is stored in the path, none for "", "." and "..".
std::optional<std::string> final_component(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

}  // namespace

common::Result<void> TapePlayer::load_tap_blocks(std::vector<TapBlock> blocks, std::uint64_t rate) {
    return take(*this, TapeSignal::from_tap(std::move(blocks), rate), rate);
}

common::Result<void> TapePlayer::load_tzx_blocks(std::vector<TzxBlock> blocks, std::uint64_t rate, bool is_48k,
                                                  std::vector<std::uint8_t> file) {
    return take(*this, TapeSignal::from_tzx(std::move(blocks), rate, is_48k, std::move(file)), rate);
}

void TapePlayer::pass_tap_block() {
    // A TAP block closes with its pause: one second without an edge.
    std::uint64_t previous = last_edge_time;
    for (;;) {
        // With no edge left to make, the tape either stands at a stop block, which is passed, or
        // has ended.
        if (edges.empty() && !make_next_block()) {
            if (!rest || !rest->at_stop()) return;
            pass_stop();
            continue;
        }
        const TapeEdge edge = edges.front();
        edges.pop_front();
        level = edge.level;
        last_edge_time = edge.time;
        position = std::max(position, edge.time);
        // The pause lasts 1000 ms, which is clock_hz T-states, while the longest pulse of a TAP
        // block is 2168; the first gap this wide is therefore the block's end.
        if (edge.time - previous >= clock_hz) return;
        previous = edge.time;
    }
}

std::optional<std::vector<std::uint8_t>> TapeQueue::next_block(std::uint8_t expected_flag, bool load) {
    if (blocks.empty()) return std::nullopt;
    TapBlock block = std::move(blocks.front());
    // Removed before the checks, so a refused block is not offered again.
    blocks.pop_front();
    if (block.flag != expected_flag) return std::nullopt;
    std::uint8_t sum = block.flag;
    for (std::uint8_t byte : block.data) sum ^= byte;
    // The checksum is the XOR of the flag and the data: flag 0xFF with data 0x01 and 0x02 gives
    // 0xFC.
    if (sum != block.checksum) return std::nullopt;
    // Present but empty, which the caller can tell from a refused block.
    if (!load) return std::vector<std::uint8_t>{};
    return std::move(block.data);
}

common::Result<std::vector<TapBlock>> tzx_trap_blocks(std::span<const std::uint8_t> bytes) {
    auto blocks = tzx::parse(bytes);
    if (!blocks) return blocks.take_error();
    auto trap_blocks = trap_blocks_of(*blocks);
    if (!trap_blocks) {
        return common::Error("TZX holds blocks the ROM trap cannot load, and the 16K loads tapes by the ROM trap only");
    }
    return std::move(*trap_blocks);
}

common::Result<LoadedTape> load_tape(std::string_view extension, std::span<const std::uint8_t> bytes,
                                     std::uint64_t clock_hz, bool is_48k) {
    LoadedTape tape;
    if (extension == "tap") {
        auto blocks = tap::parse(bytes);
        if (!blocks) return blocks.take_error();
        if (auto converted = tape.player.load_tap_blocks(std::move(*blocks), clock_hz); !converted) {
            return converted.take_error();
        }
        tape.mode = TapeMode::Fast;
        tape.playing = !is_48k;
        // The player owns the blocks it plays; the trap takes a second reading,
        // made only once the tape is known to be good.
        tape.trap_blocks = std::move(*tap::parse(bytes));
        return tape;
    }
    if (extension == "tzx") {
        auto blocks = tzx::parse(bytes);
        if (!blocks) return blocks.take_error();
        // Taken while `blocks` still holds them; the next statement moves them away.
        auto trap_blocks = trap_blocks_of(*blocks);
        auto converted = tape.player.load_tzx_blocks(std::move(*blocks), clock_hz, is_48k,
                                                     std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        if (!converted) return converted.take_error();
        tape.mode = TapeMode::Real;
        tape.playing = true;
        tape.trap_blocks = std::move(trap_blocks);
        return tape;
    }
    return common::Error(fmt::format("unsupported tape format: .{}", extension));
}

std::string tape_extension(const std::filesystem::path& path) {
    const auto name = final_component(path);
    if (!name || !common::is_utf8(*name)) return {};
    const auto dot = name->rfind('.');
    // A dot in first place starts a name, not an extension: ".tap" gives none, while "Game.TAP"
    // gives "tap" and "a.b.tzx" gives "tzx".
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = name->substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

std::optional<std::string> tape_file_name(const std::filesystem::path& path) {
    auto name = final_component(path);
    if (!name || !common::is_utf8(*name)) return std::nullopt;
    return name;
}

float TapePlayer::progress() const {
    const std::uint64_t remaining = edges_left();
    // Guards the unsigned subtraction. With 200 edges in all and 50 left, the result is 0.75.
    if (total_edges == 0 || remaining > total_edges) return 0.0f;
    return static_cast<float>(static_cast<double>(total_edges - remaining) / static_cast<double>(total_edges));
}

float TapePlayer::seconds_left() const {
    // advance() sets `position` to the time it is given, which may lie before an edge that
    // pass_tap_block has already played.
    const std::uint64_t reached = std::max(position, last_edge_time);
    // A tape of 7,000,000 T-states reached at 3,500,000 leaves one second at 3,500,000 Hz.
    if (duration == 0 || clock_hz == 0 || duration <= reached) return 0.0f;
    return static_cast<float>(static_cast<double>(duration - reached) / static_cast<double>(clock_hz));
}

}  // namespace spectrum
