/*
 * Carries the desktop's wishes from the shared state into the frame loop in two steps.
 * take_desktop_requests empties the request slots under one lock into a DesktopIntake, and
 * apply_desktop_requests then acts on them in a fixed order with that lock released, so that a
 * handler can take the mutex for what it publishes. A machine switch or savestate asked for by a
 * debug client joins the same path, but its outcome is kept out of the desktop's message box. That
 * box is a single slot: a later message replaces an earlier one.
 */
#include "frontend/frame_loop/desktop_requests.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "frontend/frame_loop/machine_arguments.hpp"
#include "frontend/frame_loop/phases.hpp"
#include "frontend/frame_loop/start.hpp"
#include "frontend/run/switch_machine.hpp"
#include "frontend/zqp/files.hpp"
#include "frontend/zqp/pause_view.hpp"

namespace frontend::frame_loop {
namespace {

using machines::MachineKind;
using session::take;
using Path = std::filesystem::path;

const common::log::Logger& logger() {
    // A local static, so the logger is fetched at first use and not during static initialisation.
    static const common::log::Logger instance = common::log::get("frontend::frame_loop");
    return instance;
}

// Only what the desktop changed reaches the machine. The mix levels carry a flag of their own,
// because their value is copied on each pass; for the other settings an empty optional means
// unchanged.
void apply_input_settings(machines::Machine& machine, const DesktopRequests& requests) {
    if (requests.mix_levels_changed) machine.set_mix_levels(requests.mix_levels);
    if (requests.mouse_enabled) machine.set_mouse_enabled(*requests.mouse_enabled);
    if (requests.next_joysticks) machine.set_next_joysticks((*requests.next_joysticks)[0], (*requests.next_joysticks)[1]);
    if (requests.kempston) machine.set_kempston_enabled(*requests.kempston);
    if (requests.joystick_interface) machine.set_joystick_interface(*requests.joystick_interface);
}

// The switch, or why it failed ("cannot switch to …: …").
std::optional<std::string> switch_to(FrameLoop& loop, MachineKind kind) {
    // A debug client's pending switch to the same model stands; another one
    // is superseded by this choice.
    if (auto requested = loop.session.machine_switch.request_from_desktop(machines::label(kind)); !requested) {
        std::string failure =
            fmt::format("cannot switch to {}: {}", machines::display_name(kind), requested.error().to_string());
        logger()->error("{}", failure);
        return failure;
    }
    const run::SwitchOutcome outcome = run::switch_machine(kind, switch_arguments(loop.args), loop.machine,
                                                           loop.machine_extras.audio_output, loop.session);
    // Kept means that the old machine stays in place, so this returns before the loop's and the
    // window's state are changed to suit a new one.
    if (outcome == run::SwitchOutcome::Kept) {
        return fmt::format("cannot switch to {}: {}", machines::display_name(kind),
                           loop.session.machine_switch.message.value_or("the build failed"));
    }
    // A loaded script outlives the switch, but what it had set up belonged to the old machine, so
    // it is set up again on the new one.
    if (loop.script && loop.script->loaded()) {
        loop.machine->set_pc_history(true);
        arm_event_hooks(loop);  // the script's watches, on the new machine
        loop.script->requeue_breakpoints();  // placed on it at the next settle
    }
    loop.machine_kind = kind;
    loop.shown_pauses = loop.session.pauses;
    tell_if_cards_copy_on_write(loop);
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    shared.current_machine = kind;
    // The cursor mode follows the model and overrides the one in use before: navigation on the
    // Next, the Sinclair joystick on the others.
    shared.cursor_mode = kind == MachineKind::SpectrumNext ? session::CursorMode::NextNavigation
                                                           : session::CursorMode::SinclairJoystick;
    shared.is_paused = false;
    // The debugger window shows the new machine, which runs with a fresh session.
    shared.disassembly_anchor.reset();
    zqp::refresh_pause_view(shared, *loop.machine);
    shared.breakpoint_rows.clear();
    shared.debugger_status = "running";
    const auto [slot0, slot1] = loop.machine->sd_slot_info();
    shared.sd_slots = {slot0, slot1};
    return std::nullopt;
}

void apply_hotkey(FrameLoop& loop, bool held) {
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    // Taken before the check for control, so that a key pressed while a client holds control is
    // dropped and does not fire once the client lets go.
    const auto hotkey = take(shared.hotkey_request);
    if (!hotkey || held) return;
    loop.machine->hotkey(*hotkey);
    // Either reset ends the run that the session's history belongs to; the other hotkeys leave
    // that history alone.
    if (*hotkey == machines::HotkeyAction::HardReset || *hotkey == machines::HotkeyAction::SoftReset) {
        loop.session.forget_history();
    }
}

void open_file(FrameLoop& loop, DesktopRequests& requests, const Path& path) {
    machines::Machine& machine = *loop.machine;
    const FileKind kind = open_kind(path);
    // The kind decides where the file goes: a tape into the deck, a disk into drive A, anything
    // else to the snapshot loader.
    const machines::Status loaded = kind == FileKind::Tape   ? machine.insert_tape(path)
                                    : kind == FileKind::Disk ? machine.insert_media(machines::kMediaDriveA, path)
                                                             : machine.load_snapshot_file(path);
    if (!loaded) {
        const std::string error = loaded.error().to_string();
        logger()->error("failed to load {} {}: {}", file_kind_label(kind), shown(path), error);
        post_unopened(loop, {{path, loaded.error()}});
        return;
    }
    logger()->info("loaded {} {}", file_kind_label(kind), shown(path));
    // Of the three kinds only a snapshot replaces the machine's state, so a tape or disk put in
    // keeps the history.
    if (kind == FileKind::Snapshot) loop.session.forget_history();
    if (kind == FileKind::Disk) follow_disk_file(loop, requests, path);
}

void save_state(FrameLoop& loop, const Path& path) {
    auto state = loop.machine->save_state(true);
    // Making the state and writing it can both fail; folding them into one result lets a single
    // branch report either.
    common::Result<void> written =
        state ? common::replace_file(path, *state) : common::Result<void>(state.take_error());
    if (!written) {
        const std::string error = written.error().to_string();
        logger()->error("failed to save state to {}: {}", shown(path), error);
        post_message(loop, "Save State Failed", "Could not write " + shown(path) + ":\n" + error);
        return;
    }
    // A successful write implies that `state` holds a value, so it can be dereferenced here.
    logger()->info("saved state to {} ({} bytes)", shown(path), state->size());
}

void load_state(FrameLoop& loop, const Path& path) {
    auto bytes = common::read_file(path);
    // A file that cannot be read does not reach the machine, and its read error takes the same
    // path as a state the machine rejects.
    const common::Result<void> loaded =
        bytes ? loop.machine->load_state(*bytes) : common::Result<void>(bytes.take_error());
    if (!loaded) {
        const std::string error = loaded.error().to_string();
        logger()->error("failed to load state from {}: {}", shown(path), error);
        post_message(loop, "Load State Failed", "Could not load " + shown(path) + ":\n" + error);
        return;
    }
    // Forgotten only after a successful load; a failed one has returned above with the history
    // kept.
    loop.session.forget_history();
    logger()->info("loaded state from {}", shown(path));
}

// A client's savestate, restored as `loadstate` restores one.
void load_client_state(FrameLoop& loop, zqp::StateLoad& load) {
    // The optional holds an error, so a value here means failure. Either outcome goes into
    // load.reply for the client.
    if (auto error = zqp::load_state_bytes(*loop.machine, load.bytes)) {
        load.reply = "error: " + *error;
        return;
    }
    loop.session.forget_history();
    // A path "a.state" with the note "old" gives "loaded a.state (old)", followed by what
    // restore_warnings returns.
    load.reply = "loaded " + load.path + (load.note ? " (" + *load.note + ")" : "") +
                 zqp::restore_warnings(*loop.machine);
}

// The save goes first, so a save and a load in one pass keep the state
// from before the load. The save is made even while control is held.
void apply_savestates(FrameLoop& loop, const DesktopRequests& requests) {
    std::optional<Path> save_path;
    {
        session::SharedState& shared = *loop.shared;
        std::lock_guard lock(shared.mutex);
        // The save path is taken here and not with the other requests. The lock ends before
        // save_state, which locks the mutex again to post a failure.
        save_path = take(shared.save_state_path);
    }
    if (save_path) save_state(loop, *save_path);
    // The desktop's load is dropped while a client holds control; a client's load is made in
    // either case. When both are present the client's comes second, so its state is the one that
    // stands if it loads.
    if (requests.state_path && !requests.holder) load_state(loop, *requests.state_path);
    if (requests.client_state) load_client_state(loop, *requests.client_state);
    // The state's disk, also while paused, when no frame publishes it.
    if (requests.state_path || requests.client_state) publish_drive_status(loop);
}

}  // namespace

FileKind open_kind(const Path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // A dot at the start does not begin an extension, so ".tap" counts as a snapshot while
    // "game.tap" is a tape. In ".." the last dot is at index 1, so that name needs its own test.
    if (dot == std::string::npos || dot == 0 || name == "..") return FileKind::Snapshot;
    std::string extension = name.substr(dot + 1);
    // Only A to Z are lowered, so "TAP" matches whatever the locale, and bytes outside ASCII stay
    // as they are.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (extension == "tap" || extension == "tzx") return FileKind::Tape;
    if (extension == "dsk" || extension == "edsk") return FileKind::Disk;
    return FileKind::Snapshot;
}

std::string_view file_kind_label(FileKind kind) {
    switch (kind) {
        case FileKind::Tape: return "tape";
        case FileKind::Disk: return "disk";
        case FileKind::Snapshot: return "snapshot";
    }
    // Reached only by a value that is none of the enumerators.
    return "snapshot";
}

// Takes the shared mutex, so it must not be called with the lock held.
void post_message(FrameLoop& loop, std::string title, std::string body, bool offers_download) {
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    shared.message = session::MessageBox{std::move(title), std::move(body), offers_download};
}

// For messages and logs only: the conversion can lose bytes of a name that is not valid UTF-8, so
// the result is no substitute for the path when opening the file.
std::string shown(const Path& path) { return common::utf8_lossy(path.native()); }

// The files share one message because a second post would replace the first. A blank line
// separates the entries, and an empty list posts nothing.
void post_unopened(FrameLoop& loop, const std::vector<Unopened>& files) {
    std::string body;
    for (const Unopened& file : files) {
        if (!body.empty()) body += "\n\n";
        body += "Could not open " + shown(file.path) + ":\n" + file.error.to_string();
    }
    if (!body.empty()) post_message(loop, "Open Failed", std::move(body));
}

// No holder and a holder named "desktop" both count as free, so only somebody else's hold blocks
// the desktop.
bool control_held(const session::DebugSession& session) {
    return session.control.holder && *session.control.holder != "desktop";
}

DesktopIntake take_desktop_requests(FrameLoop& loop) {
    DesktopIntake intake;
    DesktopRequests& requests = intake.requests;
    // Set only for a holder other than the desktop, so its mere presence means that the desktop's
    // changes are refused for this whole pass.
    if (control_held(loop.session)) requests.holder = loop.session.control.holder;
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);

    // These three are taken even when they are about to be refused; left in place, they would take
    // effect as soon as the client gave up control.
    auto machine = take(shared.machine_request);
    auto open_path = take(shared.open_path);
    const bool reset = take(shared.reset_request);
    if (!requests.holder) {
        requests.machine = machine;
        requests.machine_from_desktop = machine.has_value();
        requests.open_path = std::move(open_path);
        requests.reset = reset;
    } else if (machine || open_path || reset) {
        // Written to the slot directly, because post_message would lock the mutex that is already
        // held here.
        shared.message = session::MessageBox{
            "Control Held", *requests.holder + " controls the emulator. Request a handoff before changing it."};
    }
    // The client's request is cleared in either case, but a choice made on the desktop wins when
    // both arrive in one pass. For a client's choice machine_from_desktop stays false, which later
    // keeps its failure out of the message box.
    const auto client_machine = std::exchange(loop.client_machine_request, std::nullopt);
    if (!requests.machine) requests.machine = client_machine;

    // From here to the mix levels the values are copied and left in place, because they describe
    // how things stand; the requests below are emptied as they are read.
    intake.quit = shared.quit;
    intake.key_matrix = shared.key_matrix;
    intake.desktop_joystick = shared.desktop_joystick;
    requests.tape_play = shared.tape_play;
    requests.disk_write_protect = shared.disk_write_protect;
    requests.mix_levels = shared.mix_levels;
    requests.tape_path = take(shared.tape_path);
    requests.tape_rewind = take(shared.tape_rewind_request);
    requests.disk_path = take(shared.disk_path);
    requests.disk_eject = take(shared.disk_eject_request);
    requests.disk_flip = take(shared.disk_flip_request);
    requests.disk_save_path = take(shared.disk_save_path);
    requests.close_after_disk_save = take(shared.close_after_disk_save);
    requests.disk_changes_answer = take(shared.disk_changes_answer);
    requests.state_path = take(shared.load_state_path);
    // One client savestate a pass, the oldest first, so that each gets its own load and reply; the
    // others wait for later passes.
    if (!loop.client_state_loads.empty()) {
        requests.client_state = std::move(loop.client_state_loads.front());
        loop.client_state_loads.erase(loop.client_state_loads.begin());
    }
    requests.mix_levels_changed = take(shared.mix_levels_changed);
    requests.mouse_enabled = take(shared.mouse_enabled_request);
    if (take(shared.next_joysticks_changed)) requests.next_joysticks = shared.next_joystick_kinds;
    requests.kempston = take(shared.kempston_request);
    requests.joystick_interface = take(shared.joystick_interface_request);
    return intake;
}

// In a fixed order; while a debug client holds control everything but the
// state save and a client's machine switch was refused or is dropped here.
void apply_desktop_requests(FrameLoop& loop, DesktopIntake& intake) {
    DesktopRequests& requests = intake.requests;
    const bool held = requests.holder.has_value();
    follow_stopped_tape(loop, requests);
    if (!held) apply_input_settings(*loop.machine, requests);
    settle_disk_changes(loop, requests);
    // Only the desktop's choice is stopped for want of a card; a client's switch to the Next is
    // not stopped here.
    if (requests.machine_from_desktop && requests.machine == MachineKind::SpectrumNext && !loop.args.sd0) {
        // As at start-up: the firmware would only show that it found no card.
        logger()->warn("not switching to the Next: no SD card in slot 0");
        post_message(loop, std::string(kNoBootCardTitle), no_boot_card_text(loop.args.sd1.has_value()), true);
        requests.machine.reset();
        requests.open_path.reset();  // a file that needed the Next
    }
    std::optional<std::string> switch_failure;
    // The switch comes before the reset, the hotkey and the file, so that these act on the new
    // machine.
    if (requests.machine) switch_failure = switch_to(loop, *requests.machine);
    if (!requests.machine_from_desktop) switch_failure.reset();  // a client's, reported to the client
    if (requests.reset) {
        loop.machine->reset();
        loop.session.forget_history();
    }
    apply_hotkey(loop, held);
    // At most one of these branches runs, so a failed switch that came with a file gives one
    // message, about the file, with the reason for the switch's failure in it.
    if (switch_failure && requests.open_path) {
        // The file needs the machine that could not be built.
        post_message(loop, "Open Failed", "Could not open " + shown(*requests.open_path) + ":\n" + *switch_failure);
    } else if (switch_failure) {
        post_message(loop, "Machine Switch Failed", *switch_failure);
    } else if (requests.open_path) {
        open_file(loop, requests, *requests.open_path);
    }
    // Run after the switch, the reset and the file, so a state saved in this pass already includes
    // their effects, and a state loaded in it replaces them.
    apply_savestates(loop, requests);
    apply_tape_requests(loop, requests);
    apply_disk_requests(loop, requests);
    apply_sd_requests(loop, held);
}

}  // namespace frontend::frame_loop
