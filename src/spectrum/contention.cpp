#include "spectrum/contention.hpp"

namespace spectrum {
namespace {

// Lines outside the contended ones never wait, and the contended ones share
// one pattern: the waits are written where that pattern has them (few
// enough steps for a compiler's constant evaluation).
template <const ContentionTiming& T>
constexpr std::array<std::uint8_t, T.tstates_per_frame()> delays_of_frame() {
    std::array<std::uint8_t, T.tstates_per_frame()> delays{};
    constexpr std::uint32_t first_line = ContentionTiming::kFirstContendedLine * T.tstates_per_line;
    for (std::uint32_t p = 0; p < T.tstates_per_line; ++p) {
        const std::uint8_t delay = delay_in_frame<T>(first_line + p);
        if (delay == 0) continue;
        for (std::uint32_t line = 0; line < ContentionTiming::kContendedLines; ++line) {
            delays[first_line + line * T.tstates_per_line + p] = delay;
        }
    }
    return delays;
}

}  // namespace

constinit const std::array<std::uint8_t, kContention48K.tstates_per_frame()> kFrameDelays48K =
    delays_of_frame<kContention48K>();
constinit const std::array<std::uint8_t, kContention128K.tstates_per_frame()> kFrameDelays128K =
    delays_of_frame<kContention128K>();
constinit const std::array<std::uint8_t, kContentionPlus2A.tstates_per_frame()> kFrameDelaysPlus2A =
    delays_of_frame<kContentionPlus2A>();

}  // namespace spectrum
