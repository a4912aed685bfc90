// Savestate record decoders: the processor element and the shared device
// records read one after another, as a machine payload holds them. Every
// record that decodes must encode back to exactly the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/state_values.hpp"
#include "machines/ula_counters.hpp"
#include "machines/ula_port.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/tape_player.hpp"
#include "z80/cpu_state.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Payload {
    std::span<const std::uint8_t> input;
    common::StateReader in{input};

    std::size_t position() const { return input.size() - in.remaining(); }

    // Decodes one record; when it decodes, checks that `encode` writes back
    // the bytes it came from, or, for a record read in an earlier form
    // (`upgrades`), bytes that decode and encode to themselves. False once
    // the payload stops decoding.
    template <typename Decode, typename Encode>
    bool record(Decode&& decode, Encode&& encode, bool upgrades = false) {
        const std::size_t start = position();
        auto value = decode(in);
        if (!value.ok()) return false;
        const Bytes out = encoded(*value, encode);
        const auto consumed = input.subspan(start, position() - start);
        if (std::equal(out.begin(), out.end(), consumed.begin(), consumed.end())) return true;
        if (!upgrades) std::abort();
        common::StateReader again(out);
        auto upgraded = decode(again);
        if (!upgraded.ok() || again.remaining() != 0 || encoded(*upgraded, encode) != out) std::abort();
        return true;
    }

    template <typename Value, typename Encode>
    static Bytes encoded(const Value& value, Encode& encode) {
        Bytes out;
        common::StateWriter writer(out);
        encode(value, writer);
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr machines::UlaTiming kTimings[] = {machines::kUlaTiming48K, machines::kUlaTiming128K,
                                                       machines::kUlaTimingPlus2A};
    const machines::UlaTiming& timing = kTimings[data[0] % 3];
    Payload p{std::span(data + 1, size - 1)};

    p.record([](auto& in) { return z80::Cpu::deserialize(in); },
             [](const z80::CpuElement& e, auto& out) { e.cpu.serialize(out, e.int_active, e.frame_ts); }) &&
        p.record([](auto& in) { return machines::UlaPort::deserialize(in); },
                 [](const machines::UlaPort& port, auto& out) { port.serialize(out); }) &&
        // Earlier timings of a model are read as today's.
        p.record([&](auto& in) { return machines::decode_counter_record(in, timing); },
                 [](const machines::UlaCounters& c, auto& out) { machines::encode_counter_record(c, out); },
                 true) &&
        p.record([](auto& in) { return common::decode_flags8(in); },
                 [](const common::Flags8& flags, auto& out) { common::encode_flags8(flags, out); }) &&
        p.record([](auto& in) { return spectrum::Ay::deserialize(in); },
                 [](const spectrum::Ay& ay, auto& out) { ay.serialize(out); }) &&
        p.record([](auto& in) { return spectrum::TapePlayer::deserialize(in); },
                 [](const spectrum::TapePlayer& player, auto& out) { player.serialize(out); }) &&
        p.record([](auto& in) { return common::decode_option_string(in); },
                 [](const auto& name, auto& out) { common::encode_option_string(name, out); }) &&
        p.record([](auto& in) { return common::decode_option_path(in); },
                 [](const auto& path, auto& out) {
                     if (!common::encode_option_path(path, out).ok()) std::abort();
                 }) &&
        p.record([](auto& in) { return spectrum::TapeQueue::deserialize(in); },
                 [](const spectrum::TapeQueue& queue, auto& out) { queue.serialize(out); }) &&
        p.record([](auto& in) { return common::decode_option_u8(in); },
                 [](const auto& value, auto& out) { common::encode_option_u8(value, out); }) &&
        p.record([](auto& in) { return common::decode_fixed_array(in); },
                 [](const common::Page16K& page, auto& out) { out.bytes(page); });
    return 0;
}
