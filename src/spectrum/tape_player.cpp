#include "spectrum/tape_player.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace spectrum {
namespace {

constexpr std::uint16_t pilot_pulse = 2168;
constexpr std::uint16_t header_pilot_count = 8063;
constexpr std::uint16_t data_pilot_count = 3223;
constexpr std::uint16_t sync1_pulse = 667;
constexpr std::uint16_t sync2_pulse = 735;
constexpr std::uint16_t zero_pulse = 855;
constexpr std::uint16_t one_pulse = 1710;
constexpr std::uint16_t tap_pause_ms = 1000;

// Appends edges from a running time and level; refuses any edge past `limit`.
class EdgeWriter {
public:
    EdgeWriter(std::deque<TapeEdge>& edges, std::uint64_t clock_hz, std::uint64_t limit)
        : edges_(edges), clock_hz_(clock_hz), limit_(limit) {}

    bool level() const { return level_; }

    [[nodiscard]] bool edge(bool level) {
        if (edges_.size() >= limit_) return false;
        edges_.push_back(TapeEdge{time_, level});
        level_ = level;
        return true;
    }

    [[nodiscard]] bool pulse(std::uint64_t length) {
        time_ += length;
        return edge(!level_);
    }

    [[nodiscard]] bool tone(std::uint16_t length, std::uint64_t count) {
        for (std::uint64_t k = 0; k < count; ++k) {
            if (!pulse(length)) return false;
        }
        return true;
    }

    [[nodiscard]] bool pulses(std::span<const std::uint16_t> lengths) {
        for (std::uint16_t length : lengths) {
            if (!pulse(length)) return false;
        }
        return true;
    }

    // Two equal pulses per bit, most significant bit first; all 8 bits of
    // every byte but the last, `used_bits` of the last (none above 8).
    [[nodiscard]] bool data_bits(std::span<const std::uint8_t> bytes, std::uint8_t used_bits, std::uint16_t zero,
                                 std::uint16_t one) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const unsigned bits = i + 1 < bytes.size() ? 8 : (used_bits <= 8 ? used_bits : 0);
            for (unsigned b = 0; b < bits; ++b) {
                const std::uint16_t length = (bytes[i] << b) & 0x80 ? one : zero;
                if (!pulse(length) || !pulse(length)) return false;
            }
        }
        return true;
    }

    // A standard-speed block: pilot (short for data blocks), sync, data.
    [[nodiscard]] bool standard_block(std::span<const std::span<const std::uint8_t>> parts, bool data_block) {
        if (!tone(pilot_pulse, data_block ? data_pilot_count : header_pilot_count)) return false;
        if (!pulse(sync1_pulse) || !pulse(sync2_pulse)) return false;
        for (auto part : parts) {
            if (!data_bits(part, 8, zero_pulse, one_pulse)) return false;
        }
        return true;
    }

    // Silence of `ms` milliseconds, ending with the level low.
    [[nodiscard]] bool pause(std::uint16_t ms) {
        if (ms == 0) return true;
        time_ += std::uint64_t{ms} * clock_hz_ / 1000;
        return !level_ || edge(false);
    }

private:
    std::deque<TapeEdge>& edges_;
    std::uint64_t clock_hz_;
    std::uint64_t limit_;
    std::uint64_t time_ = 0;
    bool level_ = false;
};

// The symbols a generalized data block really plays, worked out once so that
// each later visit costs only the edges it makes.
struct GeneralizedPlan {
    std::vector<tzx::PilotEntry> pilot;
    std::vector<std::uint8_t> data;
};

GeneralizedPlan plan_generalized(const tzx::GeneralizedData& block) {
    GeneralizedPlan plan;
    for (const tzx::PilotEntry& entry : block.pilot_stream) {
        if (entry.symbol < block.pilot_symbols.size() && entry.repetitions > 0 &&
            !block.pilot_symbols[entry.symbol].empty()) {
            plan.pilot.push_back(entry);
        }
    }
    const std::uint64_t bits = block.bits_per_symbol;
    for (std::uint64_t j = 0; j < block.data_symbol_count; ++j) {
        std::uint32_t index = 0;
        for (std::uint64_t b = 0; b < bits; ++b) {
            const std::uint64_t bit = j * bits + b;
            index = (index << 1) | ((block.data_stream[bit / 8] >> (7 - bit % 8)) & 1);
        }
        if (index < block.data_symbols.size() && !block.data_symbols[index].empty()) {
            plan.data.push_back(static_cast<std::uint8_t>(index));
        }
    }
    return plan;
}

common::Error too_many_edges(std::string_view format = "TZX") {
    return common::Error(fmt::format("{} generates more than {} tape edges", format, max_tape_edges));
}

// Walks the TZX blocks by index with loops, jumps and call sequences.
class TzxConverter {
public:
    using Next = std::optional<std::int64_t>;  // none: the tape stops here

    TzxConverter(std::span<const TzxBlock> blocks, EdgeWriter& writer, bool is_48k)
        : blocks_(blocks), writer_(writer), is_48k_(is_48k) {}

    // Runs to the end of the tape or a stop block; true when stopped early.
    common::Result<bool> run() {
        const auto count = static_cast<std::int64_t>(blocks_.size());
        std::uint64_t visits = 0;
        std::int64_t index = 0;
        while (index < count) {
            if (visits == max_tzx_block_visits) {
                return common::Error(fmt::format("TZX plays more than {} blocks", max_tzx_block_visits));
            }
            ++visits;
            index_ = index;
            auto next = std::visit(*this, blocks_[static_cast<std::size_t>(index)]);
            if (!next) return next.take_error();
            if (!*next) return true;
            index = **next;
        }
        return false;
    }

    common::Result<Next> operator()(const tzx::StandardData& b) {
        const bool data_block = !b.data.empty() && b.data.front() >= 0x80;
        const std::span<const std::uint8_t> parts[] = {b.data};
        if (!writer_.standard_block(parts, data_block) || !writer_.pause(b.pause)) return too_many_edges();
        return following();
    }
    common::Result<Next> operator()(const tzx::TurboData& b) {
        if (!writer_.tone(b.pilot_pulse, b.pilot_count) || !writer_.pulse(b.sync1_pulse) ||
            !writer_.pulse(b.sync2_pulse) || !writer_.data_bits(b.data, b.used_bits, b.zero_pulse, b.one_pulse) ||
            !writer_.pause(b.pause)) {
            return too_many_edges();
        }
        return following();
    }
    common::Result<Next> operator()(const tzx::PureTone& b) {
        if (!writer_.tone(b.pulse, b.count)) return too_many_edges();
        return following();
    }
    common::Result<Next> operator()(const tzx::PulseSequence& b) {
        if (!writer_.pulses(b.pulses)) return too_many_edges();
        return following();
    }
    common::Result<Next> operator()(const tzx::PureData& b) {
        if (!writer_.data_bits(b.data, b.used_bits, b.zero_pulse, b.one_pulse) || !writer_.pause(b.pause)) {
            return too_many_edges();
        }
        return following();
    }
    common::Result<Next> operator()(const tzx::GeneralizedData& b) {
        auto [entry, fresh] = plans_.try_emplace(index_);
        if (fresh) entry->second = plan_generalized(b);
        const GeneralizedPlan& plan = entry->second;
        for (const tzx::PilotEntry& pilot : plan.pilot) {
            for (std::uint32_t r = 0; r < pilot.repetitions; ++r) {
                if (!writer_.pulses(b.pilot_symbols[pilot.symbol])) return too_many_edges();
            }
        }
        for (std::uint8_t symbol : plan.data) {
            if (!writer_.pulses(b.data_symbols[symbol])) return too_many_edges();
        }
        if (!writer_.pause(b.pause)) return too_many_edges();
        return following();
    }
    common::Result<Next> operator()(const tzx::Pause& b) {
        if (b.duration == 0) return Next{};
        if (!writer_.pause(b.duration)) return too_many_edges();
        return following();
    }
    common::Result<Next> operator()(const tzx::SetSignalLevel& b) {
        if (b.level != writer_.level() && !writer_.edge(b.level)) return too_many_edges();
        return following();
    }
    common::Result<Next> operator()(const tzx::StopIf48K&) {
        if (is_48k_) return Next{};
        return following();
    }
    common::Result<Next> operator()(const tzx::Jump& b) {
        const std::int64_t target = index_ + b.offset;
        if (!on_tape(target)) {
            return common::Error(fmt::format("0x23 Jump from block {} by {} leaves the tape", index_, b.offset));
        }
        return Next{target};
    }
    common::Result<Next> operator()(const tzx::LoopStart& b) {
        loops_.push_back(Loop{index_ + 1, b.repetitions == 0 ? 1u : b.repetitions});
        return following();
    }
    common::Result<Next> operator()(const tzx::LoopEnd&) {
        if (loops_.empty()) return following();
        if (--loops_.back().remaining == 0) {
            loops_.pop_back();
            return following();
        }
        return Next{loops_.back().start};
    }
    common::Result<Next> operator()(const tzx::CallSequence& b) {
        if (b.offsets.empty()) {
            return common::Error(fmt::format("0x26 CallSequence at block {} calls nothing", index_));
        }
        if (calls_.size() >= max_tzx_call_depth) {
            return common::Error(fmt::format("TZX nests call sequences more than {} deep", max_tzx_call_depth));
        }
        auto target = call_target(index_, b.offsets.front());
        if (!target) return target.take_error();
        calls_.push_back(Call{index_, 1});
        return Next{*target};
    }
    common::Result<Next> operator()(const tzx::Return&) {
        if (calls_.empty()) {
            return common::Error(
                fmt::format("0x27 Return at block {} with no call sequence to return to", index_));
        }
        Call& call = calls_.back();
        const auto& offsets = std::get<tzx::CallSequence>(blocks_[static_cast<std::size_t>(call.block)]).offsets;
        if (call.next == offsets.size()) {
            const std::int64_t after = call.block + 1;
            calls_.pop_back();
            return Next{after};
        }
        const std::int16_t offset = offsets[call.next++];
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
    struct Loop {
        std::int64_t start;
        std::uint32_t remaining;
    };
    struct Call {
        std::int64_t block;
        std::size_t next;  // index of the offset to follow at the next return
    };

    Next following() const { return Next{index_ + 1}; }
    bool on_tape(std::int64_t index) const {
        return index >= 0 && index < static_cast<std::int64_t>(blocks_.size());
    }
    common::Result<std::int64_t> call_target(std::int64_t from, std::int16_t offset) const {
        const std::int64_t target = from + offset;
        if (!on_tape(target)) {
            return common::Error(fmt::format("0x26 CallSequence from block {} by {} leaves the tape", from, offset));
        }
        return target;
    }

    std::span<const TzxBlock> blocks_;
    EdgeWriter& writer_;
    bool is_48k_;
    std::int64_t index_ = 0;
    std::vector<Loop> loops_;
    std::vector<Call> calls_;
    std::unordered_map<std::int64_t, GeneralizedPlan> plans_;
};

void reset(TapePlayer& player, std::uint64_t clock_hz) {
    player.edges.clear();
    player.total_edges = 0;
    player.clock_hz = clock_hz;
    player.duration = 0;
    player.last_edge_time = 0;
    player.position = 0;
    player.level = false;
    player.stopped_early = false;
}

void set_totals(TapePlayer& player) {
    player.total_edges = player.edges.size();
    player.duration = player.edges.empty() ? 0 : player.edges.back().time;
}

// The final component as it is stored in the path, none for "", "." and "..".
std::optional<std::string> final_component(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

}  // namespace

common::Result<void> TapePlayer::load_tap_blocks(std::span<const TapBlock> blocks, std::uint64_t rate) {
    reset(*this, rate);
    EdgeWriter writer(edges, rate, max_tape_edges);
    for (const TapBlock& block : blocks) {
        const std::uint8_t flag[] = {block.flag};
        const std::uint8_t checksum[] = {block.checksum};
        const std::span<const std::uint8_t> parts[] = {flag, block.data, checksum};
        if (!writer.standard_block(parts, block.flag >= 0x80) || !writer.pause(tap_pause_ms)) {
            return too_many_edges("TAP");
        }
    }
    set_totals(*this);
    return common::success();
}

common::Result<void> TapePlayer::load_tzx_blocks(std::span<const TzxBlock> blocks, std::uint64_t rate, bool is_48k) {
    reset(*this, rate);
    EdgeWriter writer(edges, rate, max_tape_edges);
    auto stopped = TzxConverter(blocks, writer, is_48k).run();
    if (!stopped) return stopped.take_error();
    stopped_early = *stopped;
    set_totals(*this);
    return common::success();
}

std::optional<std::vector<std::uint8_t>> TapeQueue::next_block(std::uint8_t expected_flag, bool load) {
    if (blocks.empty()) return std::nullopt;
    TapBlock block = std::move(blocks.front());
    blocks.pop_front();
    if (block.flag != expected_flag) return std::nullopt;
    std::uint8_t sum = block.flag;
    for (std::uint8_t byte : block.data) sum ^= byte;
    if (sum != block.checksum) return std::nullopt;
    if (!load) return std::vector<std::uint8_t>{};
    return std::move(block.data);
}

common::Result<LoadedTape> load_tape(std::string_view extension, std::span<const std::uint8_t> bytes,
                                     std::uint64_t clock_hz, bool is_48k) {
    LoadedTape tape;
    if (extension == "tap") {
        auto blocks = tap::parse(bytes);
        if (!blocks) return blocks.take_error();
        if (auto converted = tape.player.load_tap_blocks(*blocks, clock_hz); !converted) {
            return converted.take_error();
        }
        tape.mode = TapeMode::Fast;
        tape.playing = !is_48k;
        tape.trap_blocks = std::move(*blocks);
        return tape;
    }
    if (extension == "tzx") {
        auto blocks = tzx::parse(bytes);
        if (!blocks) return blocks.take_error();
        auto converted = tape.player.load_tzx_blocks(*blocks, clock_hz, is_48k);
        if (!converted) return converted.take_error();
        tape.mode = TapeMode::Real;
        tape.playing = true;
        return tape;
    }
    return common::Error(fmt::format("unsupported tape format: .{}", extension));
}

std::string tape_extension(const std::filesystem::path& path) {
    const auto name = final_component(path);
    if (!name || !common::is_utf8(*name)) return {};
    const auto dot = name->rfind('.');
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
    const std::uint64_t remaining = edges.size();
    if (total_edges == 0 || remaining > total_edges) return 0.0f;
    return static_cast<float>(static_cast<double>(total_edges - remaining) / static_cast<double>(total_edges));
}

float TapePlayer::seconds_left() const {
    const std::uint64_t reached = std::max(position, last_edge_time);
    if (duration == 0 || clock_hz == 0 || duration <= reached) return 0.0f;
    return static_cast<float>(static_cast<double>(duration - reached) / static_cast<double>(clock_hz));
}

}  // namespace spectrum
