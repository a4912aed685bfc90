/*
 * Turns TAP or TZX blocks into timed level changes, one block at a time. A Program holds the
 * blocks with their pulse totals and does not change once built; a cursor holds the place, time,
 * level, loops and calls; a Walk moves the cursor over the Program. The tape is first walked from
 * start to end without an edge list, which yields its totals and refuses tapes that break a limit,
 * and next_block then walks it again to make edges. Both walks must agree, so the pulses counted
 * for a block have to equal those made for it. A savestate keeps the tape and the cursor, and
 * loading one measures the tape anew before the cursor is accepted.
 */
#include "spectrum/tape_signal.hpp"

#include <bit>
#include <type_traits>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include <fmt/format.h>

namespace spectrum {

// Filled in by from_tap or from_tzx and constant from measuring on; whatever changes during
// playback lives in the cursor.
struct TapeSignal::Program {
    // The pulses a block plays before its pause: how many, and their total length.
    struct BlockPulses {
        std::uint64_t count = 0;
        std::uint64_t time = 0;

        BlockPulses operator+(const BlockPulses& other) const { return {count + other.count, time + other.time}; }
    };

    // The symbols a generalized data block really plays, worked out once so
    // that each visit costs only the edges it makes.
    struct GeneralizedPlan {
        // Holds just the entries and symbols that make pulses, so the indices in both lists are
        // valid for the block's symbol tables.
        std::vector<tzx::PilotEntry> pilot;
        std::vector<std::uint8_t> data;
    };

    std::variant<std::vector<TapBlock>, std::vector<TzxBlock>> blocks;
    std::uint64_t clock_hz = 0;
    bool is_48k = false;
    // Stays empty for a TAP, whose pulses pulses_of works out on demand. For a TZX it runs
    // parallel to the block list.
    std::vector<BlockPulses> pulses;  // per TZX block: the pulses before its pause
    // Per generalized data block, by ascending block index.
    std::vector<std::pair<std::size_t, GeneralizedPlan>> plans;
    std::vector<std::uint8_t> tzx_file;  // the TZX file the blocks came from, when known
    bool real_time_only = false;         // a TZX block the ROM trap cannot serve

    bool is_tap() const { return std::holds_alternative<std::vector<TapBlock>>(blocks); }
    std::string_view format() const { return is_tap() ? "TAP" : "TZX"; }
    std::size_t block_count() const {
        return std::visit([](const auto& list) { return list.size(); }, blocks);
    }
    // A TAP block is visited once in a walk: its pulses are worked out then.
    BlockPulses pulses_of(std::size_t index) const;
    // The binary search relies on `plans` being in ascending order. `index` must name a
    // generalized data block, because the result is dereferenced without a check for a miss.
    const GeneralizedPlan& plan_of(std::size_t index) const {
        return std::lower_bound(plans.begin(), plans.end(), index,
                                [](const auto& plan, std::size_t i) { return plan.first < i; })
            ->second;
    }
};

namespace {

using BlockPulses = TapeSignal::Program::BlockPulses;
using GeneralizedPlan = TapeSignal::Program::GeneralizedPlan;

constexpr std::uint16_t pilot_pulse = 2168;
constexpr std::uint16_t header_pilot_count = 8063;
constexpr std::uint16_t data_pilot_count = 3223;
constexpr std::uint16_t sync1_pulse = 667;
constexpr std::uint16_t sync2_pulse = 735;
constexpr std::uint16_t zero_pulse = 855;
constexpr std::uint16_t one_pulse = 1710;
constexpr std::uint16_t tap_pause_ms = 1000;

// A header pilot of 8063 pulses of 2168 T-states gives a count of 8063 and a time of 17,480,584.
BlockPulses tone_pulses(std::uint64_t length, std::uint64_t count) { return {count, length * count}; }

BlockPulses sequence_pulses(std::span<const std::uint16_t> lengths) {
    BlockPulses pulses{lengths.size(), 0};
    for (std::uint16_t length : lengths) pulses.time += length;
    return pulses;
}

// The bits a data stream plays: all 8 of every byte but the last, `used_bits`
// of the last (none above 8), most significant first.
unsigned played_bits(std::size_t byte, std::size_t size, std::uint8_t used_bits) {
    // Two bytes with used_bits 3 play 8 bits and then 3. With used_bits above 8 the last byte
    // plays nothing. Writing byte + 1 < size, rather than size - 1, cannot wrap for an empty
    // stream.
    return byte + 1 < size ? 8 : (used_bits <= 8 ? used_bits : 0);
}

// Works out by counting set bits what data_bits would make pulse by pulse; both take the bits per
// byte from played_bits, which keeps them in agreement.
BlockPulses data_pulses(std::span<const std::uint8_t> bytes, std::uint8_t used_bits, std::uint16_t zero,
                        std::uint16_t one) {
    std::uint64_t bits = 0;
    std::uint64_t ones = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned played = played_bits(i, bytes.size(), used_bits);
        // Keeps the top `played` bits: for 3, 0xFF00 shifted right is 0x1FE0, whose low byte is
        // 0xE0. For 8 the mask is 0xFF and for 0 it is 0x00.
        const auto mask = static_cast<std::uint8_t>(0xFF00u >> played);
        bits += played;
        ones += static_cast<std::uint64_t>(std::popcount(static_cast<std::uint8_t>(bytes[i] & mask)));
    }
    // Each bit is two equal pulses. The byte 0xA0 with 3 used bits plays 1, 0, 1: with pulses of
    // 855 and 1710 that is 6 pulses lasting 2 * (2 * 1710 + 855) = 8550.
    return {2 * bits, 2 * (ones * one + (bits - ones) * zero)};
}

// Must describe the same pulses as EdgeWriter::standard_block: pilot, two sync pulses, then the
// data.
BlockPulses standard_pulses(std::span<const std::span<const std::uint8_t>> parts, bool data_block) {
    BlockPulses pulses = tone_pulses(pilot_pulse, data_block ? data_pilot_count : header_pilot_count) +
                         BlockPulses{2, sync1_pulse + sync2_pulse};
    // Every part plays its last byte in full, so cutting a block into flag, data and checksum
    // gives the same pulses as one joined stream.
    for (auto part : parts) pulses = pulses + data_pulses(part, 8, zero_pulse, one_pulse);
    return pulses;
}

// A TAP block's bytes as the tape plays them: flag, data, checksum.
template <typename Use>
auto with_tap_parts(const TapBlock& block, Use&& use) {
    // The spans refer to these local arrays, so `use` must be done with them when it returns and
    // must not keep them.
    const std::uint8_t flag[] = {block.flag};
    const std::uint8_t checksum[] = {block.checksum};
    const std::span<const std::uint8_t> parts[] = {flag, block.data, checksum};
    return use(std::span<const std::span<const std::uint8_t>>(parts), block.flag >= 0x80);
}

// An empty block has no flag byte to test and counts as a header, with the long pilot.
bool is_data_block(const tzx::StandardData& block) { return !block.data.empty() && block.data.front() >= 0x80; }

// Reads the pilot entries and the packed data symbols once and drops those that play nothing, so
// that neither the counting nor the making of pulses has to check them again.
GeneralizedPlan plan_generalized(const tzx::GeneralizedData& block) {
    GeneralizedPlan plan;
    for (const tzx::PilotEntry& entry : block.pilot_stream) {
        // The range test has to come first, since the last condition indexes the table with the
        // symbol.
        if (entry.symbol < block.pilot_symbols.size() && entry.repetitions > 0 &&
            !block.pilot_symbols[entry.symbol].empty()) {
            plan.pilot.push_back(entry);
        }
    }
    const std::uint64_t bits = block.bits_per_symbol;
    // data_stream must hold data_symbol_count * bits_per_symbol bits; they are read without a
    // bounds check.
    for (std::uint64_t j = 0; j < block.data_symbol_count; ++j) {
        std::uint32_t index = 0;
        for (std::uint64_t b = 0; b < bits; ++b) {
            const std::uint64_t bit = j * bits + b;
            // Symbols are packed most significant bit first and may straddle bytes. With 2 bits
            // per symbol, symbol 5 is made of bits 10 and 11, which are byte 1 shifted right by 5
            // and by 4.
            index = (index << 1) | ((block.data_stream[bit / 8] >> (7 - bit % 8)) & 1);
        }
        if (index < block.data_symbols.size() && !block.data_symbols[index].empty()) {
            plan.data.push_back(static_cast<std::uint8_t>(index));
        }
    }
    return plan;
}

// Multiplies a pilot symbol by its repetitions where the walk plays it that many times; the totals
// are the same.
BlockPulses generalized_pulses(const tzx::GeneralizedData& block, const GeneralizedPlan& plan) {
    BlockPulses pulses;
    for (const tzx::PilotEntry& entry : plan.pilot) {
        const BlockPulses symbol = sequence_pulses(block.pilot_symbols[entry.symbol]);
        pulses = pulses + BlockPulses{symbol.count * entry.repetitions, symbol.time * entry.repetitions};
    }
    for (std::uint8_t symbol : plan.data) pulses = pulses + sequence_pulses(block.data_symbols[symbol]);
    return pulses;
}

// The pulses of a TZX block, for the blocks that play any but generalized data.
struct TzxPulses {
    // A standard block passes its bytes as a single part, since the flag and the checksum are
    // already in its data.
    BlockPulses operator()(const tzx::StandardData& b) const {
        const std::span<const std::uint8_t> parts[] = {b.data};
        return standard_pulses(parts, is_data_block(b));
    }
    BlockPulses operator()(const tzx::TurboData& b) const {
        return tone_pulses(b.pilot_pulse, b.pilot_count) + BlockPulses{2, std::uint64_t{b.sync1_pulse} + b.sync2_pulse} +
               data_pulses(b.data, b.used_bits, b.zero_pulse, b.one_pulse);
    }
    BlockPulses operator()(const tzx::PureTone& b) const { return tone_pulses(b.pulse, b.count); }
    BlockPulses operator()(const tzx::PulseSequence& b) const { return sequence_pulses(b.pulses); }
    BlockPulses operator()(const tzx::PureData& b) const {
        return data_pulses(b.data, b.used_bits, b.zero_pulse, b.one_pulse);
    }
    template <typename Block>
    BlockPulses operator()(const Block&) const {
        // Covers blocks without pulses. Generalized data would land here too and count as silent,
        // so from_tzx deals with it before visiting. Pauses and level changes are left out because
        // the walk applies them itself.
        return {};
    }
};

}  // namespace

TapeSignal::Program::BlockPulses TapeSignal::Program::pulses_of(std::size_t index) const {
    if (is_tap()) return with_tap_parts(std::get<std::vector<TapBlock>>(blocks)[index], standard_pulses);
    return pulses[index];
}

namespace {

// Makes edges from the cursor's running time and level; with no edge list it
// only counts them.
class EdgeWriter {
public:
    // Keeps a reference to the cursor, so every change is seen at once by the walk and by whoever
    // owns the cursor.
    EdgeWriter(TapeCursor& cursor, EdgeQueue* edges, std::uint64_t clock_hz)
        : cursor_(cursor), edges_(edges), clock_hz_(clock_hz) {}

    bool level() const { return cursor_.level; }

    // Needs an edge list, unlike the other methods; play() calls it only when edges are being
    // made.
    void reserve(std::uint64_t more) { edges_->reserve_more(static_cast<std::size_t>(more)); }

    // The one place where edges are made singly: it stamps the current time and keeps level, last
    // edge and count in step, with or without a list. It does not test whether the level really
    // changes; callers that need that do so first.
    void edge(bool level) {
        if (edges_ != nullptr) edges_->push_back(TapeEdge{cursor_.time, level});
        cursor_.level = level;
        cursor_.last_edge = cursor_.time;
        ++cursor_.made;
    }

    void pulse(std::uint64_t length) {
        // Time moves on before the level flips, so an edge marks the end of its pulse: from time
        // 1000 at low level, a pulse of 855 gives an edge to high at 1855.
        cursor_.time += length;
        edge(!cursor_.level);
    }

    void tone(std::uint16_t length, std::uint64_t count) {
        for (std::uint64_t k = 0; k < count; ++k) pulse(length);
    }

    void pulses(std::span<const std::uint16_t> lengths) {
        for (std::uint16_t length : lengths) pulse(length);
    }

    // Two equal pulses per bit.
    void data_bits(std::span<const std::uint8_t> bytes, std::uint8_t used_bits, std::uint16_t zero,
                   std::uint16_t one) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const unsigned bits = played_bits(i, bytes.size(), used_bits);
            for (unsigned b = 0; b < bits; ++b) {
                // Shifting left by b brings the bit to be played to the top, so bit 7 goes first.
                const std::uint16_t length = (bytes[i] << b) & 0x80 ? one : zero;
                pulse(length);
                pulse(length);
            }
        }
    }

    // A standard-speed block: pilot (short for data blocks), sync, data.
    void standard_block(std::span<const std::span<const std::uint8_t>> parts, bool data_block) {
        tone(pilot_pulse, data_block ? data_pilot_count : header_pilot_count);
        pulse(sync1_pulse);
        pulse(sync2_pulse);
        for (auto part : parts) data_bits(part, 8, zero_pulse, one_pulse);
    }

    // Counts pulses worked out beforehand, as `pulses` would make them.
    void skip(const BlockPulses& pulses) {
        // Without pulses the last edge must stay where it is; going on would move it to the
        // current time, which a pause without an edge may have carried further.
        if (pulses.count == 0) return;
        cursor_.time += pulses.time;
        cursor_.last_edge = cursor_.time;
        cursor_.made += pulses.count;
        // Each pulse flips the level, so an even count leaves it as it was and an odd one inverts
        // it.
        if (pulses.count % 2 != 0) cursor_.level = !cursor_.level;
    }

    // Silence of `ms` milliseconds, ending with the level low.
    void pause(std::uint16_t ms) {
        if (ms == 0) return;
        // Multiplied in 64 bits before dividing, so rates that are no multiple of 1000 lose less
        // than one T-state. At 3,500,000 Hz, 1000 ms is 3,500,000 T-states.
        cursor_.time += std::uint64_t{ms} * clock_hz_ / 1000;
        // The edge falls at the end of the pause, not at its start. When the level is already low,
        // only time passes and no edge is made.
        if (cursor_.level) edge(false);
    }

private:
    TapeCursor& cursor_;
    EdgeQueue* edges_;
    std::uint64_t clock_hz_;
};

// Visits one block at a time, following the TZX flow control. Without an
// edge list it measures: each block's pulses are counted from the program
// instead of made.
class Walk {
public:
    using Next = std::optional<std::int64_t>;  // none: the tape stops here

    // The cursor stays with the caller and holds all progress, so a new Walk can take over
    // wherever an earlier one left off.
    Walk(const TapeSignal::Program& program, TapeCursor& cursor, EdgeQueue* edges)
        : program_(program), cursor_(cursor), writer_(cursor, edges, program.clock_hz), measuring_(edges == nullptr) {}

    // Plays the block at the cursor and moves to the one it names as next. Reaching the end is a
    // step of its own: it sets `ended` and makes nothing. On an error the index stays at the
    // failing block.
    common::Result<void> step() {
        if (cursor_.index >= block_count()) {
            cursor_.ended = true;
            return common::success();
        }
        auto next = std::visit([this](const auto& blocks) { return visit(blocks); }, program_.blocks);
        if (!next) return next.take_error();
        if (*next) {
            cursor_.index = **next;
        } else {
            // The index is left on the stop block; getting past it is up to the cursor's
            // pass_stop.
            cursor_.stopped = true;
        }
        return common::success();
    }

    common::Result<Next> operator()(const tzx::StandardData& b) {
        play([&] {
            const std::span<const std::uint8_t> parts[] = {b.data};
            writer_.standard_block(parts, is_data_block(b));
        });
        // Kept outside play(), because the counted pulses leave out the pause; it is applied alike
        // when measuring and when making.
        writer_.pause(b.pause);
        return following();
    }
    common::Result<Next> operator()(const tzx::TurboData& b) {
        play([&] {
            writer_.tone(b.pilot_pulse, b.pilot_count);
            writer_.pulse(b.sync1_pulse);
            writer_.pulse(b.sync2_pulse);
            writer_.data_bits(b.data, b.used_bits, b.zero_pulse, b.one_pulse);
        });
        writer_.pause(b.pause);
        return following();
    }
    common::Result<Next> operator()(const tzx::PureTone& b) {
        play([&] { writer_.tone(b.pulse, b.count); });
        return following();
    }
    common::Result<Next> operator()(const tzx::PulseSequence& b) {
        play([&] { writer_.pulses(b.pulses); });
        return following();
    }
    common::Result<Next> operator()(const tzx::PureData& b) {
        play([&] { writer_.data_bits(b.data, b.used_bits, b.zero_pulse, b.one_pulse); });
        writer_.pause(b.pause);
        return following();
    }
    common::Result<Next> operator()(const tzx::GeneralizedBlock& held) {
        const tzx::GeneralizedData& b = *held;
        // The order here, pilot entries and then data symbols, follows the plan that
        // generalized_pulses has counted. The plan is looked up only when edges are made.
        play([&] {
            const GeneralizedPlan& plan = program_.plan_of(static_cast<std::size_t>(index()));
            for (const tzx::PilotEntry& pilot : plan.pilot) {
                for (std::uint32_t r = 0; r < pilot.repetitions; ++r) writer_.pulses(b.pilot_symbols[pilot.symbol]);
            }
            for (std::uint8_t symbol : plan.data) writer_.pulses(b.data_symbols[symbol]);
        });
        writer_.pause(b.pause);
        return following();
    }
    common::Result<Next> operator()(const tzx::Pause& b) {
        // A pause of zero length is a stop, not an empty pause: no next block is given.
        if (b.duration == 0) return Next{};
        writer_.pause(b.duration);
        return following();
    }
    common::Result<Next> operator()(const tzx::SetSignalLevel& b) {
        // Takes no tape time: the edge falls at the current time, and none is made when the level
        // already matches.
        if (b.level != writer_.level()) writer_.edge(b.level);
        return following();
    }
    common::Result<Next> operator()(const tzx::StopIf48K&) {
        // The same tape thus stops or runs on depending on the machine it was loaded for, in
        // measuring as in playback.
        if (program_.is_48k) return Next{};
        return following();
    }
    common::Result<Next> operator()(const tzx::Jump& b) {
        // Offsets count from the jump itself: block 5 with -2 goes to block 3. The position just
        // past the last block is refused as a target. An offset that leads back forever is ended
        // by the limit on block visits.
        const std::int64_t target = index() + b.offset;
        if (!on_tape(target)) {
            return common::Error(fmt::format("0x23 Jump from block {} by {} leaves the tape", index(), b.offset));
        }
        return Next{target};
    }
    common::Result<Next> operator()(const tzx::LoopStart& b) {
        // The loop returns to the block after this one. Zero repetitions are taken as one, because
        // the count is decremented before it is tested and would wrap from zero.
        cursor_.loops.push_back(TapeCursor::Loop{index() + 1, b.repetitions == 0 ? 1u : b.repetitions});
        return following();
    }
    common::Result<Next> operator()(const tzx::LoopEnd&) {
        auto& loops = cursor_.loops;
        // A loop end without an open loop is passed over, not treated as an error.
        if (loops.empty()) return following();
        // The body has already played once when this is reached. With 3 repetitions the count goes
        // 3, 2, 1, 0: two returns to the start, then on, making three passes.
        if (--loops.back().remaining == 0) {
            loops.pop_back();
            return following();
        }
        return Next{loops.back().start};
    }
    common::Result<Next> operator()(const tzx::CallSequence& b) {
        // Needed before front() below, which must not be used on an empty list.
        if (b.offsets.empty()) {
            return common::Error(fmt::format("0x26 CallSequence at block {} calls nothing", index()));
        }
        // Each open call holds an entry on the stack, so a sequence that keeps calling itself is
        // stopped here.
        if (cursor_.calls.size() >= max_tzx_call_depth) {
            return common::Error(fmt::format("TZX nests call sequences more than {} deep", max_tzx_call_depth));
        }
        auto target = call_target(index(), b.offsets.front());
        if (!target) return target.take_error();
        // `next` is the index of the offset to take at the coming Return; offset 0 is being used
        // now.
        cursor_.calls.push_back(TapeCursor::Call{index(), 1});
        return Next{*target};
    }
    common::Result<Next> operator()(const tzx::Return&) {
        if (cursor_.calls.empty()) {
            return common::Error(
                fmt::format("0x27 Return at block {} with no call sequence to return to", index()));
        }
        TapeCursor::Call& call = cursor_.calls.back();
        const auto& blocks = std::get<std::vector<TzxBlock>>(program_.blocks);
        // The cast holds because entries are pushed by a call sequence only, and those from a
        // savestate are checked by unreachable().
        const auto& offsets = std::get<tzx::CallSequence>(blocks[static_cast<std::size_t>(call.block)]).offsets;
        // A call sequence at block 10 with offsets 4 and 7 plays from block 14, at the first
        // Return goes to block 17, and at the second carries on at block 11.
        if (call.next == offsets.size()) {
            // Worked out before the pop, which destroys the entry that `call` refers to.
            const std::int64_t after = call.block + 1;
            cursor_.calls.pop_back();
            return Next{after};
        }
        const std::int16_t offset = offsets[call.next++];
        // The offset counts from the calling block, not from the Return.
        auto target = call_target(call.block, offset);
        if (!target) return target.take_error();
        return Next{*target};
    }
    // Blocks that make no edges and change no flow.
    template <typename Block>
    common::Result<Next> operator()(const Block&) {
        return following();
    }

private:
    // Visits are not counted for a TAP: it has no flow control, so the index only rises and the
    // walk is sure to end.
    common::Result<Next> visit(const std::vector<TapBlock>& blocks) {
        const TapBlock& block = blocks[static_cast<std::size_t>(index())];
        play([&] { with_tap_parts(block, [&](auto parts, bool data_block) { writer_.standard_block(parts, data_block); }); });
        writer_.pause(tap_pause_ms);
        return following();
    }
    common::Result<Next> visit(const std::vector<TzxBlock>& blocks) {
        // Bounds tapes that jump or call in circles, which would otherwise keep the measuring walk
        // going forever.
        if (cursor_.visits == max_tzx_block_visits) {
            return common::Error(fmt::format("TZX plays more than {} blocks", max_tzx_block_visits));
        }
        ++cursor_.visits;
        return std::visit(*this, blocks[static_cast<std::size_t>(index())]);
    }

    // The block's pulses: made, or counted when measuring.
    template <typename Make>
    void play(Make&& make) {
        // The count serves both ways: measuring adds it to the cursor directly, and making uses it
        // to reserve room before the pulses are written.
        const BlockPulses pulses = program_.pulses_of(static_cast<std::size_t>(index()));
        if (measuring_) {
            writer_.skip(pulses);
        } else {
            writer_.reserve(pulses.count + 1);  // and the pause's edge
            make();
        }
    }

    std::int64_t index() const { return cursor_.index; }
    std::int64_t block_count() const { return static_cast<std::int64_t>(program_.block_count()); }
    Next following() const { return Next{index() + 1}; }
    // Excludes block_count() itself, although following() may yield it; step() reads that index as
    // the end of the tape.
    bool on_tape(std::int64_t target) const { return target >= 0 && target < block_count(); }
    common::Result<std::int64_t> call_target(std::int64_t from, std::int16_t offset) const {
        // Used for the first call and for each Return; `from` is the calling block in both cases.
        const std::int64_t target = from + offset;
        if (!on_tape(target)) {
            return common::Error(fmt::format("0x26 CallSequence from block {} by {} leaves the tape", from, offset));
        }
        return target;
    }

    const TapeSignal::Program& program_;
    TapeCursor& cursor_;
    EdgeWriter writer_;
    bool measuring_;
};

}  // namespace

// Leaves the per-block pulses and the plans empty, since both serve TZX blocks only.
common::Result<TapeSignal> TapeSignal::from_tap(std::vector<TapBlock> blocks, std::uint64_t clock_hz) {
    auto program = std::make_shared<Program>();
    program->blocks = std::move(blocks);
    program->clock_hz = clock_hz;
    return measured(std::move(program));
}

common::Result<TapeSignal> TapeSignal::from_tzx(std::vector<TzxBlock> blocks, std::uint64_t clock_hz, bool is_48k,
                                                std::vector<std::uint8_t> file) {
    auto program = std::make_shared<Program>();
    program->tzx_file = std::move(file);
    program->pulses.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (const auto* generalized = std::get_if<tzx::GeneralizedBlock>(&blocks[i])) {
            // Appending in index order keeps `plans` sorted for the search in plan_of.
            program->plans.emplace_back(i, plan_generalized(**generalized));
            program->pulses.push_back(generalized_pulses(**generalized, program->plans.back().second));
        } else {
            program->pulses.push_back(std::visit(TzxPulses{}, blocks[i]));
        }
    }
    // Has to come before the blocks are moved into the program on the next line.
    program->real_time_only = !std::all_of(blocks.begin(), blocks.end(), trap_can_serve);
    program->blocks = std::move(blocks);
    program->clock_hz = clock_hz;
    program->is_48k = is_48k;
    return measured(std::move(program));
}

// Walks the whole tape with a throwaway cursor and returns a signal only if every step succeeds
// and the edge limits hold. Playback relies on this walk for having no failing step later.
common::Result<TapeSignal> TapeSignal::measured(std::shared_ptr<const Program> program) {
    TapeCursor cursor;
    Walk walk(*program, cursor, nullptr);
    // The edges of the blocks that started within a second of `second_start`.
    std::uint64_t second_start = 0;
    std::uint64_t second_edges = 0;
    bool stops = false;
    while (!cursor.ended) {
        // Measured on past a stop, as playback goes on after it.
        if (cursor.pass_stop()) stops = true;
        const std::int64_t index = cursor.index;
        const std::uint64_t before = cursor.made;
        const std::uint64_t start = cursor.time;
        if (auto stepped = walk.step(); !stepped) return stepped.take_error();
        const std::uint64_t made = cursor.made - before;
        // next_block returns after the first block that makes edges, so this also bounds how many
        // edges one call adds to the queue.
        if (made > max_tape_edges) {
            return common::Error(fmt::format("{} block {} generates more than {} tape edges", program->format(), index,
                                             max_tape_edges));
        }
        // Windows open at block starts and do not slide. At 3,500,000 Hz, blocks starting at 0 and
        // 2,000,000 share one, and a block starting at 3,600,000 opens the next. A block counts in
        // full where it starts, however long it plays.
        if (start - second_start >= program->clock_hz) {
            second_start = start;
            second_edges = 0;
        }
        second_edges += made;
        if (second_edges > max_second_edges) {
            return common::Error(fmt::format("{} block {} crowds more than {} tape edges into one second",
                                             program->format(), index, max_second_edges));
        }
    }
    // The duration is the time of the last edge, so a closing pause that makes no edge is not part
    // of it.
    return TapeSignal(std::move(program), TapeTotals{cursor.made, cursor.last_edge, stops});
}

bool TapeSignal::next_block(EdgeQueue& edges) {
    const std::uint64_t before = cursor_.made;
    Walk walk(*program_, cursor_, &edges);
    // The tape was walked the same way when it was measured, so no step fails.
    while (!cursor_.ended && !cursor_.stopped && cursor_.made == before) {
        if (!walk.step()) cursor_.ended = true;
    }
    return cursor_.made != before;
}

void TapeSignal::pass_stop() { cursor_.pass_stop(); }

// Says whether a block may appear on a tape the trap reads. The trap takes standard blocks in file
// order, so jumps, loops and calls are not in the list, and neither are blocks with pulses of
// their own such as turbo data or pure tones.
bool trap_can_serve(const TzxBlock& block) {
    return std::visit(
        [](const auto& b) {
            using Block = std::decay_t<decltype(b)>;
            // Two bytes are the least that can hold both a flag and a checksum.
            if constexpr (std::is_same_v<Block, tzx::StandardData>) return b.data.size() >= 2;
            return std::is_same_v<Block, tzx::DirectRecording> || std::is_same_v<Block, tzx::Pause> ||
                   std::is_same_v<Block, tzx::GroupStart> || std::is_same_v<Block, tzx::GroupEnd> ||
                   std::is_same_v<Block, tzx::SelectBlock> || std::is_same_v<Block, tzx::StopIf48K> ||
                   std::is_same_v<Block, tzx::EmulationInfo> || std::is_same_v<Block, tzx::Info> ||
                   std::is_same_v<Block, tzx::Unrecognised>;
        },
        block);
}

bool TapeSignal::real_time_only() const { return program_->real_time_only; }

// A TAP can be written out from its blocks, while a TZX needs the bytes it was read from.
bool TapeSignal::has_file() const { return program_->is_tap() || !program_->tzx_file.empty(); }

// The order and widths of the fields must match deserialize. For a TZX the file itself is written
// and parsed again on loading, so has_file() must hold. Pulse counts, plans and totals are left
// out because they are rebuilt from the tape.
void TapeSignal::serialize(common::StateWriter& out) const {
    const Program& program = *program_;
    if (program.is_tap()) {
        out.variant(static_cast<std::uint32_t>(TapeFormat::Tap));
        write_tap_blocks(out, std::get<std::vector<TapBlock>>(program.blocks));
    } else {
        out.variant(static_cast<std::uint32_t>(TapeFormat::Tzx));
        out.bytes(program.tzx_file);
    }
    out.boolean(program.is_48k);
    out.i64(cursor_.index);
    out.u64(cursor_.visits);
    out.count(cursor_.loops.size());
    for (const TapeCursor::Loop& loop : cursor_.loops) {
        out.i64(loop.start);
        out.u32(loop.remaining);
    }
    out.count(cursor_.calls.size());
    for (const TapeCursor::Call& call : cursor_.calls) {
        out.i64(call.block);
        out.u64(call.next);
    }
    out.u64(cursor_.time);
    out.boolean(cursor_.level);
    out.u64(cursor_.made);
    out.u64(cursor_.last_edge);
    // The cursor's `ended` is not written: with the index past the last block, the next step sets
    // it again.
    out.boolean(cursor_.stopped);
}

namespace {

// These sizes have to match what serialize writes for each entry: 8 + 4 bytes for a loop, 8 + 8
// for a call.
constexpr std::size_t kLoopBytes = 12;  // start, remaining
constexpr std::size_t kCallBytes = 16;  // block, next offset

// Why a walk could not stand at `cursor` on this tape; none when it could.
std::optional<std::string> unreachable(const TapeSignal::Program& program, const TapeCursor& cursor,
                                       const TapeTotals& totals) {
    const auto count = static_cast<std::int64_t>(program.block_count());
    const auto on_tape = [count](std::int64_t index) { return index >= 0 && index < count; };
    // An index equal to the block count is allowed: the walk stands there after the last block,
    // before the step that marks the end.
    if (cursor.index < 0 || cursor.index > count) return fmt::format("block {} is not on the tape", cursor.index);
    if (cursor.visits > max_tzx_block_visits) return fmt::format("{} block visits", cursor.visits);
    if (cursor.made > totals.edges) return fmt::format("{} of {} edges made", cursor.made, totals.edges);
    if (cursor.last_edge > cursor.time) return std::string("the last edge lies after the tape time");
    // Must precede the check of the calls, which reads the program's blocks as TZX blocks.
    if (program.is_tap() && (!cursor.loops.empty() || !cursor.calls.empty())) {
        return std::string("a TAP has no loops or calls");
    }
    for (const TapeCursor::Loop& loop : cursor.loops) {
        // A start equal to the block count is allowed, as a loop start in the last block records
        // it. Zero turns are refused because the loop end would decrement them and wrap.
        if (loop.start < 0 || loop.start > count || loop.remaining == 0) {
            return fmt::format("a loop from block {} with {} turns", loop.start, loop.remaining);
        }
    }
    if (cursor.calls.size() > max_tzx_call_depth) return fmt::format("{} nested calls", cursor.calls.size());
    for (const TapeCursor::Call& call : cursor.calls) {
        const tzx::CallSequence* sequence = nullptr;
        if (on_tape(call.block)) {
            const auto& block = std::get<std::vector<TzxBlock>>(program.blocks)[static_cast<std::size_t>(call.block)];
            sequence = std::get_if<tzx::CallSequence>(&block);
        }
        // `next` may equal the number of offsets: the last one has been taken and the coming
        // Return leaves the sequence. The block must be a call sequence because Return casts it to
        // one.
        if (sequence == nullptr || call.next > sequence->offsets.size()) {
            return fmt::format("a call from block {} at offset {}", call.block, call.next);
        }
    }
    return std::nullopt;
}

}  // namespace

// Reads the whole record first, then rebuilds and measures the tape for the given clock, and only
// then checks the saved cursor against it.
common::Result<TapeSignal> TapeSignal::deserialize(common::StateReader& in, std::uint64_t clock_hz) {
    const std::uint32_t format = in.variant(2);
    std::vector<TapBlock> tap_blocks;
    std::vector<std::uint8_t> tzx_file;
    if (format == static_cast<std::uint32_t>(TapeFormat::Tap)) {
        tap_blocks = read_tap_blocks(in);
    } else {
        tzx_file = in.bytes();
    }
    const bool is_48k = in.boolean();
    TapeCursor cursor;
    cursor.index = in.i64();
    cursor.visits = in.u64();
    const std::uint64_t loops = in.count(kLoopBytes);
    for (std::uint64_t i = 0; i < loops && in.ok(); ++i) {
        const std::int64_t start = in.i64();
        cursor.loops.push_back(TapeCursor::Loop{start, in.u32()});
    }
    const std::uint64_t calls = in.count(kCallBytes);
    for (std::uint64_t i = 0; i < calls && in.ok(); ++i) {
        const std::int64_t block = in.i64();
        cursor.calls.push_back(TapeCursor::Call{block, static_cast<std::size_t>(in.u64())});
    }
    cursor.time = in.u64();
    cursor.level = in.boolean();
    cursor.made = in.u64();
    cursor.last_edge = in.u64();
    cursor.stopped = in.boolean();
    // One check covers all reads above; nothing read so far has been used to build the tape.
    if (!in.ok()) return in.error();

    // Going through from_tap or from_tzx applies the same limits as a fresh load. The TZX file is
    // parsed before it is moved into the signal that keeps it.
    auto signal = [&]() -> common::Result<TapeSignal> {
        if (format == static_cast<std::uint32_t>(TapeFormat::Tap)) return from_tap(std::move(tap_blocks), clock_hz);
        auto blocks = tzx::parse(tzx_file);
        if (!blocks) return blocks.take_error();
        return from_tzx(std::move(*blocks), clock_hz, is_48k, std::move(tzx_file));
    }();
    if (!signal) return signal.take_error().context("savestate's tape");
    if (auto reason = unreachable(*signal->program_, cursor, signal->totals_)) {
        return common::Error(fmt::format("savestate's tape stands where it cannot: {}", *reason));
    }
    // Replaces the cursor only once it is known to fit, so later steps can index blocks, loops and
    // calls without checking again.
    signal->cursor_ = std::move(cursor);
    return signal;
}

}  // namespace spectrum
