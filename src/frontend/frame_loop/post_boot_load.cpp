#include <utility>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "frontend/boot_state/boot_state.hpp"
#include "frontend/frame_loop/phases.hpp"
#include "frontend/nexload/nexload.hpp"

namespace frontend::frame_loop {
namespace {

// NextZXOS counts as settled once this many frames in a row end at one PC.
constexpr std::uint32_t kIdleRepeats = 50;
// Frames ENTER is held once NextZXOS first settles.
constexpr std::uint32_t kEnterFrames = 8;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::frame_loop");
    return instance;
}

const common::log::Logger& headless_logger() {
    static const common::log::Logger instance = common::log::get("frontend::headless");
    return instance;
}

// Caches the booted state, releases the keys and loads the program; the
// pending load is gone afterwards whatever happened.
void inject(FrameLoop& loop, std::uint32_t boot_frames) {
    const PendingLoad pending = *std::exchange(loop.pending_load, std::nullopt);
    machines::Machine& machine = *loop.machine;
    if (loop.boot_cache_key) {
        if (auto state = machine.save_state(false)) boot_state::store(*loop.boot_cache_key, *state);
    }
    machine.set_keyboard(session::kAllKeysUp);
    const cli::options::Args& args = loop.args;
    const std::string shown = common::utf8_lossy(pending.path.native());
    auto loaded = nexload::nexload_load(machine, pending.path, args.load_with, args.load_rest,
                                        static_cast<nexload::Route>(args.nex_route));
    if (!loaded) {
        logger()->error("--load: loading {} failed: {}", shown, loaded.error().to_string());
        return;
    }
    logger()->info("--load: loaded {} after {} boot frames", shown, boot_frames);
}

}  // namespace

void poll_nexload_status(FrameLoop& loop) { nexload::report_status(*loop.machine, loop.nexload_status); }

void advance_pending_load(FrameLoop& loop) {
    if (!loop.pending_load) return;
    PendingLoad& pending = *loop.pending_load;
    const std::uint16_t pc = loop.machine->pc();
    ++pending.frames;
    if (pending.frames >= pending.bound) {
        headless_logger()->warn(
            "--nex: NextZXOS never went idle in {} frames; injecting anyway — if the program renders with the browser "
            "behind it, that is why",
            pending.frames);
        inject(loop, pending.frames);
        return;
    }

    bool idle = false;
    if (pc == pending.last_pc) {
        ++pending.repeats;
        idle = pending.repeats >= kIdleRepeats;
    } else {
        pending.last_pc = pc;
        pending.repeats = 0;
    }
    switch (pending.phase) {
        case 0:
            if (idle) {
                pending.phase = 1;
                pending.phase_frames = 0;
                pending.repeats = 0;
            }
            break;
        case 1:
            if (++pending.phase_frames >= kEnterFrames) {
                pending.phase = 2;
                pending.repeats = 0;
            }
            break;
        default:
            if (idle) inject(loop, pending.frames);
            break;
    }
}

}  // namespace frontend::frame_loop
