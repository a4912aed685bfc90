#pragma once
// NextZXOS booting up to the point where a program can be loaded: it settles
// in its menu (the PC ends 50 frames in a row at one address), ENTER is held
// for 8 frames to open the browser, and it settles again. A bound on the
// frames ends the wait regardless.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "machines/machine.hpp"

namespace frontend::nexload {

inline constexpr std::uint32_t kIdleRepeats = 50;
inline constexpr std::uint32_t kEnterFrames = 8;
inline constexpr std::uint32_t kDefaultBootFrames = 1300;

struct BootWatch {
    enum class Stage : std::uint8_t { FirstIdle, EnterHeld, SecondIdle };
    enum class Outcome : std::uint8_t { Booting, Idle, OutOfFrames };

    std::uint32_t bound = kDefaultBootFrames;
    Stage stage = Stage::FirstIdle;
    std::uint32_t stage_frames = 0;
    std::uint32_t frames = 0;   // boot frames counted so far
    std::uint32_t repeats = 0;  // frames in a row that ended at last_pc
    std::uint16_t last_pc = 0;

    bool enter_held() const { return stage == Stage::EnterHeld; }
    // The keyboard of the next boot frame: no key down, or ENTER alone.
    std::array<std::uint8_t, 8> keyboard() const;
    // Counts one frame that ended at `pc`; the bound is checked first.
    Outcome frame_ended(std::uint16_t pc);

    bool operator==(const BootWatch&) const = default;
};

// The bound on boot frames when none is given: kDefaultBootFrames at 28 MHz,
// twice that for each halving of the CPU-speed cap, as the boot's work
// takes that much longer.
std::uint32_t default_boot_frames(std::optional<std::uint8_t> max_speed);

// The warning for a boot that reached its bound of `frames`.
std::string never_idle_warning(std::uint32_t frames);

// Runs boot frames on the machine until the watch ends, logging the warning
// under frontend::headless when the bound ends it. Returns the frames run, or
// none when `stop` was found set before a frame.
std::optional<std::uint32_t> boot_until_idle(machines::Machine& machine, std::uint32_t bound,
                                             const std::atomic<bool>* stop = nullptr);

}  // namespace frontend::nexload
