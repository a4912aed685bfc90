#include "spectrum/contention.hpp"

namespace spectrum {
namespace {

template <const ContentionTiming& T>
constexpr std::array<std::uint8_t, T.tstates_per_frame()> delays_of_frame() {
    std::array<std::uint8_t, T.tstates_per_frame()> delays{};
    for (std::uint32_t f = 0; f < delays.size(); ++f) delays[f] = delay_in_frame<T>(f);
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
