// Decoding the processor and shared device records of a 128K-sized payload,
// with a tape part-played (the argument: edges still queued).
#include <array>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/state_values.hpp"
#include "machines/ula_counters.hpp"
#include "machines/ula_port.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/tape_player.hpp"
#include "z80/cpu_state.hpp"

namespace {

// The records follow one another in the order in which BM_DecodeRecords128K reads them. A record
// added, removed or moved here needs the same change there, or the later reads start at the wrong
// byte.
std::vector<std::uint8_t> payload(std::size_t tape_edges) {
    std::vector<std::uint8_t> out;
    common::StateWriter w(out);
    z80::Cpu{}.serialize(w, false, 12345);
    std::vector<std::uint8_t> rom(4 * 16384, 0xF3), ram(8 * 16384, 0x00);
    w.bytes(rom);
    w.bytes(ram);
    machines::UlaPort{}.serialize(w);
    machines::UlaCounters counters;
    counters.reset(machines::kUlaTiming128K);
    machines::encode_counter_record(counters, w);
    spectrum::Ay{}.serialize(w);
    common::encode_flags8({}, w);
    spectrum::TapePlayer player;
    // The edges are 855 apart and alternate in level: 1000 low, 1855 high, 2710 low.
    for (std::size_t i = 0; i < tape_edges; ++i) player.edges.push_back({1000 + 855 * i, (i & 1) != 0});
    player.serialize(w);
    common::encode_option_string("game.tzx", w);
    (void)common::encode_option_path(std::filesystem::path("/tapes/game.tzx"), w);
    return out;
}

void BM_DecodeRecords128K(benchmark::State& state) {
    const auto bytes = payload(static_cast<std::size_t>(state.range(0)));
    // The same sizes as payload() writes, 64 KB and 128 KB. They are allocated once, so the loop
    // pays for copying into them but not for making them.
    std::vector<std::uint8_t> rom(4 * 16384), ram(8 * 16384);
    for (auto _ : state) {
        // A new reader per iteration starts again at the first byte.
        common::StateReader in(bytes);
        auto cpu = z80::Cpu::deserialize(in);
        in.exact_bytes(rom);
        in.exact_bytes(ram);
        auto ula = machines::UlaPort::deserialize(in);
        auto counters = machines::decode_counter_record(in, machines::kUlaTiming128K);
        auto ay = spectrum::Ay::deserialize(in);
        auto joystick = common::decode_flags8(in);
        auto player = spectrum::TapePlayer::deserialize(in);
        auto name = common::decode_option_string(in);
        auto path = common::decode_option_path(in);
        // Asked once, after the last record, and not after each read.
        if (!in.ok()) state.SkipWithError("payload did not decode");
        benchmark::DoNotOptimize(player);
        benchmark::DoNotOptimize(ram.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
// Without edges the fixed records are measured alone; the difference to the run with 20000 is the
// cost of the tape's queue.
BENCHMARK(BM_DecodeRecords128K)->Arg(0)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
