/*
 * Waits for the machine to finish booting, then loads the program that was queued for it. The
 * frame loop calls in after each run of the machine, and a boot watch kept inside the pending load
 * judges from the program counter whether to go on waiting. Once the waiting ends, the load is
 * tried a single time.
 */
#include <utility>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "frontend/boot_state/boot_state.hpp"
#include "frontend/frame_loop/desktop_requests.hpp"
#include "frontend/frame_loop/phases.hpp"
#include "frontend/nexload/boot_watch.hpp"
#include "frontend/nexload/nexload.hpp"

namespace frontend::frame_loop {
namespace {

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
    // Emptied before the load is tried, so a failure is reported once and not repeated on the next
    // pass.
    const PendingLoad pending = *std::exchange(loop.pending_load, std::nullopt);
    machines::Machine& machine = *loop.machine;
    // Saved before the program goes in, so the cached state holds the booted system alone; if
    // saving fails, the load still goes on.
    if (loop.boot_cache_key) {
        if (auto state = machine.save_state(false)) boot_state::store(*loop.boot_cache_key, *state);
    }
    machine.set_keyboard(session::kAllKeysUp);
    const run::Args& args = loop.args;
    const std::string shown = common::utf8_lossy(pending.path.native());
    auto loaded = nexload::nexload_load(machine, pending.path, args.load_with, args.load_rest,
                                        static_cast<nexload::Route>(args.nex_route));
    if (!loaded) {
        logger()->error("--load: loading {} failed: {}", shown, loaded.error().to_string());
        if (!args.headless) post_unopened(loop, {{pending.path, loaded.error()}});
        return;
    }
    loop.session.forget_history();
    logger()->info("--load: loaded {} after {} boot frames{}", shown, boot_frames,
                   nexload::legacy_snapshot_note(machine, pending.path));
}

}  // namespace

void poll_nexload_status(FrameLoop& loop) { nexload::report_status(*loop.machine, loop.nexload_status); }

void advance_pending_load(FrameLoop& loop) {
    if (!loop.pending_load) return;
    nexload::BootWatch& boot = loop.pending_load->boot;
    switch (boot.frame_ended(loop.machine->pc())) {
        case nexload::BootWatch::Outcome::Booting:
            return;
        case nexload::BootWatch::Outcome::OutOfFrames:
            // Running out of frames only warns; the load is tried all the same.
            headless_logger()->warn("{}", nexload::never_idle_warning(boot.frames));
            break;
        case nexload::BootWatch::Outcome::Idle:
            break;
    }
    // The frame count is passed by value because inject empties pending_load, which boot refers
    // into.
    inject(loop, boot.frames);
}

}  // namespace frontend::frame_loop
