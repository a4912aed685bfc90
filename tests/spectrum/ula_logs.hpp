#pragma once
// Log entries shaped like the ULA port's records, for the renderer's tests.

#include <cstdint>

namespace spectrum::testing {

struct Border {
    std::uint32_t tstate;
    std::uint8_t colour;
};

struct Write {
    std::uint32_t t_state;
    std::uint16_t offset;
    std::uint8_t bank;
    std::uint8_t value;
};

}  // namespace spectrum::testing
