#pragma once
// The interrupt state the instruction step keeps beside the CPU: the INT
// pulse's hold counter, the line interrupt's previous condition, the
// per-source counters and the tracking of "inside an interrupt handler".

#include <array>
#include <cstdint>

namespace machines::spectrum_next {

// Classes of an accepted interrupt's source, as script events carry them.
namespace interrupt_class {
inline constexpr std::uint8_t ula_or_other = 0;
inline constexpr std::uint8_t ctc = 1;
inline constexpr std::uint8_t line = 2;
}  // namespace interrupt_class

struct InterruptState {
    bool requested = false;         // a line, ULA or CTC source is active this step
    std::uint32_t hold = 0;         // CPU cycles the INT pulse still lasts
    bool line_memory = false;       // the line condition of the previous step
    std::array<std::uint64_t, 3> counters{};  // steps with the line, ULA and CTC source active
    std::uint8_t im_copy = 0;       // the CPU's interrupt mode at the start of the step
    bool im2_daisy = true;          // hardware IM2 vectors in use
    bool isr_pending = false;       // an interrupt was accepted in this step
    bool isr_active = false;
    std::uint16_t isr_sp = 0;       // SP after the acknowledge's push
};

inline constexpr std::uint32_t kIntPulseCycles = 32;

}  // namespace machines::spectrum_next
