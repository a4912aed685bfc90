/*
 * Runs a machine frame by frame until its boot has settled, judging only by the PC at the end of
 * each frame. boot_until_idle alternates the two halves of BootWatch: keyboard() gives the keys
 * for the next frame, then frame_ended() takes that frame's PC and moves the stage on, so the
 * calls must keep this order.
 */
#include "frontend/nexload/boot_watch.hpp"

#include <fmt/format.h>

#include "common/log.hpp"

namespace frontend::nexload {
namespace {

constexpr std::size_t kEnterRow = 6;  // half-row of ENTER, L, K, J, H (port 0xBFFE)
constexpr std::uint8_t kEnterBit = 0x01;

const common::log::Logger& headless_logger() {
    static const common::log::Logger instance = common::log::get("frontend::headless");
    return instance;
}

}  // namespace

std::array<std::uint8_t, 8> BootWatch::keyboard() const {
    std::array<std::uint8_t, 8> rows{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // A key that is down reads as 0, so ENTER clears its bit: the row goes from 0xFF to 0xFE.
    if (enter_held()) rows[kEnterRow] &= static_cast<std::uint8_t>(~kEnterBit);
    return rows;
}

BootWatch::Outcome BootWatch::frame_ended(std::uint16_t pc) {
    ++frames;
    if (frames >= bound) return Outcome::OutOfFrames;
    bool idle = false;
    if (pc == last_pc) {
        ++repeats;
        idle = repeats >= kIdleRepeats;
    } else {
        last_pc = pc;
        repeats = 0;
    }
    switch (stage) {
        case Stage::FirstIdle:
            if (idle) {
                stage = Stage::EnterHeld;
                stage_frames = 0;
                repeats = 0;
            }
            break;
        case Stage::EnterHeld:
            if (++stage_frames >= kEnterFrames) {
                stage = Stage::SecondIdle;
                // The frames with ENTER down were counted too; without this reset they would
                // shorten the second settling.
                repeats = 0;
            }
            break;
        case Stage::SecondIdle:
            if (idle) return Outcome::Idle;
            break;
    }
    return Outcome::Booting;
}

std::uint32_t default_boot_frames(std::optional<std::uint8_t> max_speed) {
    // The low two bits of the cap set the shift: 3 or no cap gives 1300 frames, 2 gives 2600, 1
    // gives 5200 and 0 gives 10400.
    return kDefaultBootFrames << (3 - (max_speed.value_or(3) & 3));
}

std::string never_idle_warning(std::uint32_t frames) {
    return fmt::format(
        "--nex: NextZXOS never went idle in {} frames; injecting anyway — if the program renders with the browser "
        "behind it, that is why",
        frames);
}

std::optional<std::uint32_t> boot_until_idle(machines::Machine& machine, std::uint32_t bound,
                                             const std::atomic<bool>* stop) {
    BootWatch watch{.bound = bound};
    for (;;) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return std::nullopt;
        machine.set_keyboard(watch.keyboard());
        machine.run_frame();
        switch (watch.frame_ended(machine.pc())) {
            case BootWatch::Outcome::Booting:
                continue;
            case BootWatch::Outcome::OutOfFrames:
                headless_logger()->warn("{}", never_idle_warning(watch.frames));
                return watch.frames;
            case BootWatch::Outcome::Idle:
                return watch.frames;
        }
    }
}

}  // namespace frontend::nexload
