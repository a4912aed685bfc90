/*
 * Builds the table behind `packed_rgb` at compile time, so it is ready before other static objects
 * are initialised.
 */
#include "next/picture.hpp"

namespace next {

constinit const std::array<std::uint32_t, 512> kPackedRgb = [] {
    std::array<std::uint32_t, 512> table;
    for (unsigned v = 0; v < 512; ++v) {
        const spectrum::Rgb c = spectrum::rgb333(v);
        table[v] = c.r | (std::uint32_t{c.g} << 8) | (std::uint32_t{c.b} << 16);
    }
    return table;
}();

}  // namespace next
