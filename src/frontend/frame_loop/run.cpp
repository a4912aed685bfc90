/*
 * Drives the emulated machine frame by frame until the desktop asks to quit. A pass first serves
 * debug clients and the desktop, then brings the published run state up to date; a paused session
 * sleeps briefly and starts over, while a running one gets its merged input, runs towards the next
 * frame end and has its breaks, hooks and captures checked. A completed frame is timed, published
 * and followed by a wait for the next deadline. What the desktop sees passes through the shared
 * state, which is touched here under its mutex in short holds.
 */
#include "frontend/frame_loop/run.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "common/log.hpp"
#include "frontend/frame_loop/frame_pool.hpp"
#include "frontend/frame_loop/debugger_requests.hpp"
#include "frontend/frame_loop/phases.hpp"
#include "frontend/frame_loop/stops.hpp"
#include "frontend/headless/input_script.hpp"
#include "frontend/zqp/pause_view.hpp"

namespace frontend::frame_loop {
namespace {

using namespace std::chrono_literals;

// For 500 ms after debug activity a paused loop sleeps 25 us at a time, so a client's next request
// is met quickly; after that it sleeps 10 ms to spare the CPU.
constexpr Duration kPausedSleep = 10ms;
constexpr Duration kAttentiveSleep = 25us;
constexpr Duration kAttentiveWindow = 500ms;

// When the next frame is due, and since when the current one is timed.
struct Pacing {
    // Moves on by one frame duration per completed frame, so a slightly long sleep is made up in
    // the next one. With 20 ms frames, a deadline of 100 becomes 120; if it is already 125, the
    // deadline becomes 125 and the next is 145, with no burst to catch up.
    Instant deadline;
    Instant frame_start;
};

template <typename T>
T saturate(std::int64_t value) {
    // Clamped while still 64 bits wide, so the cast cannot wrap: 40000 becomes 32767 as int16.
    return static_cast<T>(std::clamp<std::int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

void notice_reset(FrameLoop& loop) {
    if (!loop.session.reset_seen) return;
    loop.session.reset_seen = false;
    // A program still waiting for the old boot must not be loaded into the machine after its
    // reset.
    loop.pending_load.reset();
    loop.nexload_status.reset();
    loop.idle.repeats = 0;
    loop.idle.fired = false;
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    // If the session is running, this disagrees with it, and follow_run_state, next in the pass,
    // then publishes "running" and marks the view updated.
    shared.is_paused = true;
    zqp::refresh_pause_view(shared, *loop.machine);
}

// Whoever changed the breakpoints, or the registers of the paused machine (a
// debug client, a script, the console), the debugger window shows it.
void follow_debugger_data(FrameLoop& loop, session::SharedState& shared) {
    // The caller holds shared.mutex. Comparing change counters means the rows are rebuilt only
    // after a change.
    if (loop.shown_breakpoint_changes != loop.session.breakpoint_changes) {
        loop.shown_breakpoint_changes = loop.session.breakpoint_changes;
        shared.breakpoint_rows = breakpoint_rows(loop.session);
        shared.debugger_view_updated = true;
    }
    // Compared only while both sides are paused, since a running machine's registers change all
    // the time.
    if (loop.session.paused && shared.is_paused && loop.machine->registers() != shared.registers) {
        zqp::refresh_pause_view(shared, *loop.machine);
    }
}

// The desktop follows the run state whoever changed it (a debug client's
// pause, step or resume publishes nothing itself): each new pause is shown
// once, with a stop line saying where and why, and a resume as "running".
void follow_run_state(FrameLoop& loop) {
    const session::DebugSession& session = loop.session;
    // The pause counter catches a resume and a new pause that both fall between two passes, where
    // the paused flag alone would look unchanged.
    const bool new_pause = session.paused && session.pauses != loop.shown_pauses;
    if (new_pause) {
        const std::string why = session.stop_reason.empty() ? "pause" : session.stop_reason;
        show_stop(loop, pause_status(*loop.machine, loop.machine->pc(), why));
    }
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    follow_debugger_data(loop, shared);
    if (new_pause || shared.is_paused == session.paused) return;
    shared.is_paused = session.paused;
    loop.shown_pauses = session.pauses;
    if (session.paused) {
        zqp::refresh_pause_view(shared, *loop.machine);
        shared.debugger_status = pause_status(*loop.machine, loop.machine->pc());
    } else {
        shared.debugger_status = "running";
        shared.debugger_view_updated = true;
    }
}

void paused_pass(FrameLoop& loop, Clock& clock, bool debug_activity) {
    finish_capture_when_paused(loop);
    const Instant now = clock.now();
    if (debug_activity) loop.last_debug_activity = now;
    // A clock reading earlier than the last activity counts as no idle time.
    const Duration idle = std::max(Duration::zero(), now - loop.last_debug_activity);
    // A request ends the sleep; the next pass serves it.
    clock.sleep_for(idle < kAttentiveWindow ? kAttentiveSleep : kPausedSleep, loop.request_waker.get());
}

void send_keyboard(FrameLoop& loop, const DesktopIntake& intake, const headless::ScriptedInput& scripted) {
    // While a debug client holds control, the desktop's keys count as released.
    std::array<std::uint8_t, 8> rows = control_held(loop.session) ? session::kAllKeysUp : intake.key_matrix;
    session::press_held_keys(loop.session.key_hold, rows);
    if (loop.key_script) {
        const auto script_rows = scripted.keyboard(loop.machine->frame_count());
        // A pressed key is a 0 bit, so AND joins the presses of both sources: 0xFE and 0xFD give
        // 0xFC, with two keys down.
        for (std::size_t row = 0; row < rows.size(); ++row) rows[row] &= script_rows[row];
    }
    // While the boot watch holds Enter, its matrix replaces the merged one, so no other key
    // disturbs the boot.
    if (loop.pending_load && loop.pending_load->boot.enter_held()) rows = loop.pending_load->boot.keyboard();
    loop.machine->set_keyboard(rows);
}

void send_extended_keys_and_mouse(FrameLoop& loop, const headless::ScriptedInput& scripted) {
    std::uint16_t extended_keys = 0;
    std::array<std::uint8_t, 8> extended_matrix = session::kAllKeysUp;
    std::int32_t desktop_dx = 0;
    std::int32_t desktop_dy = 0;
    std::int32_t desktop_wheel = 0;
    std::uint8_t desktop_buttons = 0;
    {
        session::SharedState& shared = *loop.shared;
        std::lock_guard lock(shared.mutex);
        // Taken even while a debug client holds control and then dropped; otherwise the movement
        // would pile up and arrive as one jump when control returns.
        const std::int32_t dx = session::take(shared.mouse_dx);
        const std::int32_t dy = session::take(shared.mouse_dy);
        const std::int32_t wheel = session::take(shared.mouse_wheel);
        if (!control_held(loop.session)) {
            extended_keys = shared.extended_keys;
            extended_matrix = shared.extended_key_matrix;
            desktop_dx = dx;
            desktop_dy = dy;
            desktop_wheel = wheel;
            desktop_buttons = shared.mouse_buttons;
        }
    }
    machines::Machine& machine = *loop.machine;
    machine.set_extended_keys(extended_keys);
    machine.set_extended_key_matrix(extended_matrix);

    session::MousePending& client = loop.session.mouse_pending;
    // The client's movement is limited before it is summed, and what exceeds the limit is dropped,
    // not carried into the next pass. Only the deltas are cleared below; the client's buttons stay
    // as they are.
    const std::int64_t client_x = saturate<std::int16_t>(client.dx);
    const std::int64_t client_y = saturate<std::int16_t>(client.dy);
    const std::int64_t client_wheel = saturate<std::int8_t>(client.wheel);
    client.dx = client.dy = client.wheel = 0;

    headless::MouseFrame script;
    if (loop.mouse_script) script = scripted.mouse(machine.frame_count());

    // Desktop movement counts double and its y axis is reversed, while client and script values
    // are used as given: a desktop move of (5, 5) with a client move of (10, 10) gives (20, 0).
    const auto x = saturate<std::int16_t>(client_x + 2 * std::int64_t{desktop_dx} + script.dx);
    const auto y = saturate<std::int16_t>(client_y - 2 * std::int64_t{desktop_dy} + script.dy);
    const std::uint8_t buttons = desktop_buttons | script.buttons | client.buttons;
    // The range is symmetric, so a lone client value of -128 becomes -127.
    const auto wheel = std::clamp<std::int64_t>(std::int64_t{desktop_wheel} + client_wheel + script.wheel, -127, 127);
    machine.mouse_input(x, y, buttons, static_cast<int>(wheel));
}

// The pass's speed in percent, after recording its time.
double record_frame_time(FrameLoop& loop, Clock& clock, const Pacing& pacing) {
    const Duration elapsed = std::max(Duration::zero(), clock.now() - pacing.frame_start);
    loop.session.record_frame_time(elapsed);
    const double frame = std::chrono::duration<double>(loop.machine->frame_duration()).count();
    const double took = std::chrono::duration<double>(elapsed).count();
    // Dividing by at least the frame's own duration caps the result at 100: a 20 ms frame that
    // took 25 ms gives 80, one that took 5 ms gives 100.
    return 100.0 * frame / std::max(took, frame);
}

std::uint32_t speed_percent(double speed) {
    // Written as a negation so that NaN also gives 0; the cap is applied before the cast, because
    // converting an out-of-range double is undefined.
    if (!(speed > 0)) return 0;
    return speed >= 999 ? 999 : static_cast<std::uint32_t>(speed);
}

void publish_frame(FrameLoop& loop, double speed) {
    machines::Machine& machine = *loop.machine;
    session::SharedState& shared = *loop.shared;
    const auto [width, height] = machine.frame_size();
    const std::span<const std::uint8_t> framebuffer = machine.framebuffer();
    const std::size_t bytes = width * height * 3;
    // Three bytes per pixel; taking more than the span holds would be undefined.
    if (framebuffer.size() < bytes) std::abort();
    const FrameBuffer& buffer = fill_free_buffer(loop.frame_pool, framebuffer.first(bytes));

    bool viewer_open = false;
    bool wanted = false;
    {
        std::lock_guard lock(shared.mutex);
        // The request is used up even with the sprite window closed, so it does not linger until
        // the window opens.
        const bool refresh = session::take(shared.sprite_refresh_request);
        viewer_open = shared.sprite_window_open;
        wanted = viewer_open && (refresh || shared.sprite_live);
    }
    std::shared_ptr<const machines::RgbImage> sprites;
    // The image is made between the two holds, so the desktop is not kept waiting for the mutex
    // meanwhile.
    if (wanted) {
        if (auto image = machine.sprite_ram_image()) sprites = std::make_shared<const machines::RgbImage>(std::move(*image));
    }

    std::lock_guard lock(shared.mutex);
    shared.frame_width = width;
    shared.frame_height = height;
    shared.machine_scanlines = machine.scanline_mode();
    shared.frame_image = buffer;
    shared.speed_percent = speed_percent(speed);
    shared.start_failed = false;
    shared.cpu_mhz = machine.cpu_speed().second;
    shared.tape_status = machine.tape_status();
    // A machine that reports no tape mode leaves the published one unchanged.
    if (const auto mode = machine.tape_mode()) shared.tape_mode = *mode != 0;
    shared.drive_status = machine.drive_status();
    const auto [slot0, slot1] = machine.sd_slot_info();
    shared.sd_slots = {slot0, slot1};
    // A closed window frees the snapshot; an open one that wanted no new image keeps its last, and
    // one whose image could not be made gets null.
    if (!viewer_open) {
        shared.sprite_snapshot.reset();
    } else if (wanted) {
        shared.sprite_snapshot = std::move(sprites);
    }
}

// Sleeps until the next frame is due; requests arriving meanwhile are served
// at once and the sleep goes on to the same deadline.
void pace(FrameLoop& loop, const LoopServices& services, Pacing& pacing) {
    Clock& clock = *services.clock;
    // A pause skips the wait, so the next pass can show the stop at once.
    if (loop.session.paused) {
        pacing.deadline = clock.now();
        pacing.frame_start = pacing.deadline;
        return;
    }
    const Duration frame = loop.machine->frame_duration();
    if (pacing.deadline > Instant::max() - frame) std::abort();
    pacing.deadline += frame;
    Instant now = clock.now();
    if (now >= pacing.deadline) {
        pacing.deadline = now;
    } else {
        // Each round sleeps only for what is left: woken at 110 with a deadline of 120, it next
        // sleeps 10.
        while (clock.sleep_for(pacing.deadline - now, loop.request_waker.get())) {
            const bool debug_activity = services.serve_debug_requests(loop);
            now = clock.now();
            if (debug_activity) loop.last_debug_activity = now;
            if (now >= pacing.deadline) break;
        }
        // Read again because a sleep that ran its course leaves the old time in now, and the wait
        // would then count as part of the next frame's work.
        now = clock.now();
    }
    pacing.frame_start = now;
}

headless::ScriptedInput scripted_input(const FrameLoop& loop) {
    headless::KeyScript keys = loop.key_script.value_or(headless::KeyScript{});
    for (const auto& entry : keys) {
        // The keyboard matrix has eight rows, 0 to 7.
        if (entry.row > 7) std::abort();
    }
    return headless::ScriptedInput(std::move(keys), loop.mouse_script.value_or(headless::MouseScript{}));
}

}  // namespace

void run(FrameLoop& loop, const LoopServices& services) {
    Clock& clock = *services.clock;
    const headless::ScriptedInput scripted = scripted_input(loop);
    Pacing pacing{clock.now(), {}};
    pacing.frame_start = pacing.deadline;
    for (;;) {
        const bool debug_activity = services.serve_debug_requests(loop);
        DesktopIntake intake = take_desktop_requests(loop);
        // Quitting comes before the intake is applied, so other requests taken with it are
        // dropped.
        if (intake.quit) {
            end_folded_runs(loop);
            tell_disk_lost_to_signal(loop);
            return;
        }
        apply_desktop_requests(loop, intake);
        apply_debugger_request(loop);
        // Comes after all requests are applied, so a reset or pause they caused is shown in this
        // same pass.
        notice_reset(loop);
        follow_run_state(loop);
        if (loop.session.paused) {
            end_run_to_when_paused(loop);
            end_folded_runs(loop);  // a pause or a step ends them
            paused_pass(loop, clock, debug_activity);
            continue;
        }

        send_keyboard(loop, intake, scripted);
        poll_gamepads(loop, intake);
        send_extended_keys_and_mouse(loop, scripted);
        arm_event_hooks(loop);
        const bool capture_was_active = loop.machine->audio_capture_active();
        const std::uint32_t frame_before = loop.machine->frame_count();
        loop.session.begin_run(*loop.machine);
        // The step may have ended the frame: that is this pass's.
        if (loop.machine->frame_count() == frame_before) loop.machine->run_frame();
        count_bounded_run(loop);
        poll_nexload_status(loop);
        advance_pending_load(loop);
        examine_break_hit(loop, services.lookup_hit);
        dispatch_frame_hooks(loop, loop.machine->frame_count() != frame_before);
        check_bounded_run_end(loop);
        check_audio_error(loop, capture_was_active);
        check_wav_dump(loop);
        finish_capture_when_paused(loop);

        // A pass the frame did not complete (a script event, a break hit
        // passed over) goes on at once and leaves the frame's timing alone.
        if (loop.machine->frame_count() != frame_before) {
            // Timed before publishing; the next frame's timing starts after pace, so neither
            // copying nor waiting counts towards the speed.
            const double speed = record_frame_time(loop, clock, pacing);
            publish_frame(loop, speed);
            pace(loop, services, pacing);
        } else if (loop.session.paused) {
            // Paused partway through a frame: pace restarts the timing without sleeping, and the
            // unfinished frame is not published.
            pace(loop, services, pacing);
        }
    }
}

}  // namespace frontend::frame_loop
