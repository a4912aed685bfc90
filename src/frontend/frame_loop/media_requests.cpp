/*
 * Carries out the tape, disk and SD card requests of a pass on the running machine, and keeps the
 * run arguments, the configuration file and the desktop's shared state in step with the result.
 * `settle_disk_changes` has to run before the disk step: it can take requests that would drop a
 * changed disk out of `DesktopRequests` and park them in `loop.held_for_disk` until the desktop's
 * answer puts them back or cancels them. What stays in the requests is then applied by the tape,
 * disk and SD steps. The shared mutex is held for short copies, while machine calls and
 * configuration writes happen outside it.
 */
#include <array>
#include <filesystem>
#include <system_error>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "frontend/config/config.hpp"
#include "frontend/frame_loop/desktop_requests.hpp"
#include "frontend/frame_loop/frame_loop.hpp"
#include "frontend/run/args.hpp"
#include "spectrum/tape_player.hpp"

namespace frontend::frame_loop {
namespace {

using session::take;
using Path = std::filesystem::path;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::frame_loop");
    return instance;
}

std::uint8_t tape_mode_code(bool real_time) {
    return static_cast<std::uint8_t>(real_time ? spectrum::TapeMode::Real : spectrum::TapeMode::Fast);
}

// A status without the "supported" key counts as a machine without slots.
bool has_sd_slots(const machines::Machine& machine) { return machine.sd_status().value("supported", false); }

// The card chosen for a slot, attached or kept for a machine with SD slots:
// what the desktop shows, what the configuration keeps at exit, and what a
// machine switch builds the next machine with.
void choose_sd_card(FrameLoop& loop, std::uint8_t slot, std::optional<Path> path,
                    const std::array<bool, 2>& read_only, bool to_config) {
    // The configuration is written before the mutex is taken, so the desktop does not wait for the
    // file.
    if (to_config) save_card_choice(slot, path);
    run::Args& args = loop.args;
    (slot == 0 ? args.sd0 : args.sd1) = path;
    // The common flag gives way to one flag per slot. Both slots' flags are stored, even when the
    // card of only one changed.
    args.sd_read_only = false;
    args.sd0_read_only = read_only[0];
    args.sd1_read_only = read_only[1];
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    shared.sd_card_paths[slot] = std::move(path);
}

// Drive A's disk saved to `path`, which it then belongs to; a failure is
// logged and shown.
bool save_disk(FrameLoop& loop, DesktopRequests& requests, const Path& path) {
    // A failed save returns before `follow_disk_file`, so the disk keeps its old file name and
    // write protection.
    if (auto saved = loop.machine->save_disk(path); !saved) {
        const std::string error = saved.error().to_string();
        logger()->error("failed to save disk A to {}: {}", shown(path), error);
        post_message(loop, "Save Disk Failed", "Could not write " + shown(path) + ":\n" + error);
        return false;
    }
    logger()->info("saved disk A to {}", shown(path));
    follow_disk_file(loop, requests, path);
    publish_drive_status(loop);
    return true;
}

// Answers a client both when the user cancels and when the save its request waited for fails.
constexpr std::string_view kDiskKept = "cancelled: disk A has unsaved changes";

bool disk_a_changed(const FrameLoop& loop) {
    // Drive A is the first entry; a machine that lists no drives has nothing to lose.
    const std::vector<spectrum::DriveEntry> drives = loop.machine->drive_status();
    return !drives.empty() && drives.front().modified;
}

// A debug client's switch to another model in this pass.
bool client_switches(const FrameLoop& loop, const DesktopRequests& requests) {
    // Asking for the model that already runs is no switch and drops no disk.
    return !requests.machine_from_desktop && requests.machine && *requests.machine != loop.machine_kind;
}

// The requests of the pass that would drop drive A's disk, taken out of
// them: another disk, an eject, a machine switch (the desktop's, or a
// client's while no client holds control) and the file that needs it, a disk
// opened.
std::optional<DiskDroppers> take_droppers(FrameLoop& loop, DesktopRequests& requests) {
    DiskDroppers droppers;
    // The machine is decided first, because whether the file to open is held depends on it.
    if (requests.machine_from_desktop && requests.machine && *requests.machine != loop.machine_kind) {
        droppers.machine = std::exchange(requests.machine, std::nullopt);
        requests.machine_from_desktop = false;
    } else if (client_switches(loop, requests)) {
        droppers.machine = std::exchange(requests.machine, std::nullopt);
        // The sequence number ties the held switch to its record, so that a later answer cannot
        // act on a newer switch.
        droppers.client_switch = loop.session.machine_switch.sequence;
    }
    // With a switch held, the file waits along whatever its kind, since it is meant for the new
    // machine. Without one, a "game.dsk" is held and a "game.tap" stays in the pass.
    if (requests.open_path && (droppers.machine || open_kind(*requests.open_path) == FileKind::Disk)) {
        droppers.open_path = std::exchange(requests.open_path, std::nullopt);
    }
    // `std::exchange` rather than a plain move: a moved-from optional still counts as set, and the
    // disk step would act on it.
    droppers.disk_path = std::exchange(requests.disk_path, std::nullopt);
    droppers.disk_eject = std::exchange(requests.disk_eject, false);
    droppers.state_path = std::exchange(requests.state_path, std::nullopt);
    droppers.client_state = std::exchange(requests.client_state, nullptr);
    // Nothing taken means nothing to ask about; a request for the running model ends here and
    // stays in the pass.
    if (!droppers.machine && !droppers.open_path && !droppers.disk_path && !droppers.disk_eject &&
        !droppers.state_path && !droppers.client_state) {
        return std::nullopt;
    }
    return droppers;
}

// The client whose switch or savestate was held is answered with `why`; a
// switch that has ended meanwhile (a reset, another switch) stays as it ended.
void cancel_held(FrameLoop& loop, const DiskDroppers& held, std::string_view why) {
    session::MachineSwitch& record = loop.session.machine_switch;
    // If switch 4 was held and the record now shows 5, or 4 has already ended, the record is left
    // alone.
    if (held.client_switch && record.pending() && record.sequence == *held.client_switch) record.fail(why);
    if (held.client_state) held.client_state->reply = "error: " + std::string(why);
}

// Another request that would drop the disk takes the place of the held ones.
void supersede_held(FrameLoop& loop, const DiskDroppers& held) {
    // Only the machine and its sequence number are passed on, so `cancel_held` skips the
    // savestate, which gets its own wording below.
    cancel_held(loop, {held.machine, held.client_switch}, "machine switch superseded");
    if (held.client_state) held.client_state->reply = "error: loadstate superseded";
}

constexpr std::string_view kChangesDropped = "the unsaved changes to disk A were dropped";

// Where nobody can answer (no desktop, or a client holds control), a
// client's switch or savestate goes ahead and its reply says what it cost.
void note_dropped_changes(FrameLoop& loop, const DesktopRequests& requests) {
    // Has to be asked while the old disk is still in the drive, before the switch or the load is
    // carried out.
    if (!disk_a_changed(loop)) return;
    if (client_switches(loop, requests)) loop.session.machine_switch.note = std::string(kChangesDropped);
    if (requests.client_state) requests.client_state->note = std::string(kChangesDropped);
}

session::DiskChangesQuestion disk_changes_question(std::string disk_name, const DiskDroppers& droppers) {
    using Cause = session::DiskChangesQuestion::Cause;
    // One question covers all that is held, under the weightiest cause: a switch held together
    // with a new disk is asked about as a switch, and a state load comes before a plain
    // replacement.
    session::DiskChangesQuestion question{std::move(disk_name)};
    if (droppers.machine) {
        question.cause = droppers.client_switch ? Cause::ClientSwitch : Cause::Switch;
        question.machine = *droppers.machine;
    } else if (droppers.state_path || droppers.client_state) {
        question.cause = droppers.state_path ? Cause::LoadState : Cause::ClientLoadState;
    } else {
        question.cause = Cause::Replace;
    }
    return question;
}

// The counterpart of `take_droppers`: puts the held requests back into the pass, where the later
// steps find them as if just made.
void release_droppers(FrameLoop& loop, DesktopRequests& requests, DiskDroppers held) {
    const session::MachineSwitch& record = loop.session.machine_switch;
    if (held.machine && !held.client_switch) {
        requests.machine = held.machine;
        requests.machine_from_desktop = true;
    } else if (held.machine && record.pending() && record.sequence == *held.client_switch) {
        // A client's switch goes on only while its own record still waits; otherwise it is left
        // out, and the other held requests are still put back.
        requests.machine = held.machine;
    }
    // A held value replaces one the pass brought itself; where nothing was held, the pass's own
    // request stays.
    if (held.open_path) requests.open_path = std::move(held.open_path);
    if (held.disk_path) requests.disk_path = std::move(held.disk_path);
    requests.disk_eject = requests.disk_eject || held.disk_eject;
    if (held.state_path) requests.state_path = std::move(held.state_path);
    if (held.client_state) requests.client_state = std::move(held.client_state);
}

}  // namespace

void publish_drive_status(FrameLoop& loop) {
    // The machine is asked before the lock, which then covers just the move.
    std::vector<spectrum::DriveEntry> drives = loop.machine->drive_status();
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    shared.drive_status = std::move(drives);
}

// An empty path clears the slot's entry. A failed write is logged and nothing more: the choice
// still holds for this run.
void save_card_choice(std::uint8_t slot, const std::optional<Path>& path) {
    auto saved =
        config::update([&](config::Config& config) { (slot == 0 ? config.paths.sd0 : config.paths.sd1) = path; });
    if (!saved) logger()->error("config: could not save the card of SD slot {}: {}", slot, saved.error().to_string());
}

void save_read_only_choices(session::SharedState& shared) {
    std::array<bool, 2> changed{};
    std::array<bool, 2> read_only{};
    {
        std::lock_guard lock(shared.mutex);
        // Taking the flags makes one change one write. The values are copied under the same lock,
        // so flag and value belong together.
        changed = std::exchange(shared.sd_read_only_to_config, {});
        read_only = shared.sd_read_only;
    }
    if (!changed[0] && !changed[1]) return;
    auto saved = config::update([&](config::Config& config) {
        // Only a changed slot is written: with `changed` at {false, true}, slot 0 keeps what the
        // file says.
        if (changed[0]) config.paths.sd0_read_only = read_only[0];
        if (changed[1]) config.paths.sd1_read_only = read_only[1];
    });
    if (!saved) {
        logger()->error("config: could not save the SD cards' read-only switches: {}", saved.error().to_string());
    }
}

void follow_disk_file(FrameLoop& loop, DesktopRequests& requests, const Path& path) {
    // The file is probed before the lock is taken.
    const bool read_only = common::is_read_only_file(path);
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    shared.disk_name = shown(path.filename());
    if (read_only) {
        // Remembers that the protection came from the file, so that a later writable file may lift
        // it.
        loop.disk_protected_for_file = true;
        // Both copies are set: the shared one for the desktop, and the pass's own because
        // `apply_disk_requests` hands that one to the machine.
        shared.disk_write_protect = requests.disk_write_protect = true;
        logger()->warn("disk A: {} cannot be opened for writing; the disk is write-protected", shown(path));
        // Written directly, since the mutex is already held here.
        shared.message = session::MessageBox{
            "Disk Write-Protected", shown(path) + " cannot be opened for writing, so drive A holds the disk "
                                                  "write-protected. Save Disk A As can keep changes in another file."};
    } else if (std::exchange(loop.disk_protected_for_file, false)) {
        // Reached only when an unwritable file had raised the protection; with that flag down, the
        // user's own switch is left as it is.
        shared.disk_write_protect = requests.disk_write_protect = false;
    }
}

void tell_disk_lost_to_signal(FrameLoop& loop) {
    const std::vector<spectrum::DriveEntry> drives = loop.machine->drive_status();
    // No drive, or no unsaved change: nothing is lost and nothing is said.
    if (drives.empty() || !drives.front().modified) return;
    std::optional<std::string> signal;
    std::optional<std::string> name;
    {
        session::SharedState& shared = *loop.shared;
        std::lock_guard lock(shared.mutex);
        signal = shared.stop_signal;
        name = session::disk_file_name(drives, shared.disk_name);
    }
    // Any stop other than by a signal leaves the disk in the drive and writes no line.
    if (!signal) return;
    logger()->warn("disk A: the changes to {} were not saved: the program was stopped by {}",
                   name.value_or("the disk in drive A"), *signal);
    // Told: the disk goes now, not with the machine and a second, unnamed line.
    loop.machine->eject_media(machines::kMediaDriveA);
}

void tell_if_copy_on_write(FrameLoop& loop, std::uint8_t slot, const Path& path, bool read_only_asked) {
    // A card that was meant to be read-only is no surprise to the user.
    if (read_only_asked) return;
    const auto slots = loop.machine->sd_slot_info();
    const std::optional<machines::SdSlotInfo>& card = slot == 0 ? slots.first : slots.second;
    // Asked of the machine after the attach, since only the opened card shows whether writing was
    // possible.
    if (!card || !card->read_only) return;
    post_message(loop, "SD Card Read-Only",
                 fmt::format("The card in slot {} could not be opened for writing:\n{}\n\nIt runs read-only "
                             "(copy-on-write): what the machine writes to it is not saved to the image. The log "
                             "says why.",
                             slot, shown(path)));
}

void tell_if_cards_copy_on_write(FrameLoop& loop) {
    // Slot 0's flag is bit 0 and slot 1's is bit 8: 0x0100 means that read-only was asked for slot
    // 1 alone, so a copy-on-write card in slot 0 is still reported.
    const std::uint16_t read_only = run::sd_read_only_bits(loop.args);
    if (loop.args.sd0) tell_if_copy_on_write(loop, 0, *loop.args.sd0, (read_only & 0x0001) != 0);
    if (loop.args.sd1) tell_if_copy_on_write(loop, 1, *loop.args.sd1, (read_only & 0x0100) != 0);
}

// The play state and a chosen mode are levels, applied on every pass that is
// not held so that a newly switched-in machine follows them too.
void apply_tape_requests(FrameLoop& loop, const DesktopRequests& requests) {
    std::optional<bool> mode_request;
    {
        session::SharedState& shared = *loop.shared;
        std::lock_guard lock(shared.mutex);
        // Taken before the check for a holder, so a mode asked for while a client holds control is
        // not applied later.
        mode_request = take(shared.tape_mode_request);
    }
    if (requests.holder) {
        // Otherwise a tape the client stops would look to `follow_stopped_tape` like one the
        // machine stopped itself.
        loop.tape_play_sent = false;
        return;
    }
    machines::Machine& machine = *loop.machine;
    // Insertion, rewind, mode and play go in this order, so a new tape can start in the pass that
    // inserts it.
    if (requests.tape_path) {
        const std::string path = shown(*requests.tape_path);
        if (auto inserted = machine.insert_tape(*requests.tape_path); !inserted) {
            const std::string error = inserted.error().to_string();
            logger()->error("failed to load tape {}: {}", path, error);
            post_message(loop, "Insert Tape Failed", "Could not insert " + path + ":\n" + error);
        } else {
            logger()->info("inserted tape {}", path);
        }
    }
    if (requests.tape_rewind) {
        if (auto rewound = machine.rewind_tape(); !rewound) {
            logger()->error("rewind failed: {}", rewound.error().to_string());
        }
    }
    if (mode_request) loop.chosen_tape_mode = mode_request;
    // Until a mode has been chosen, the machine keeps the one it has.
    if (loop.chosen_tape_mode) machine.set_tape_mode(tape_mode_code(*loop.chosen_tape_mode));
    // Without a desktop nothing presses Play: the cued tape starts itself.
    if (loop.args.headless) return;
    machine.set_tape_playing(requests.tape_play);
    // The next pass's `follow_stopped_tape` compares this with what the tape is doing by then.
    loop.tape_play_sent = requests.tape_play;
}

// Works with the flag `apply_tape_requests` leaves behind. If one pass sent Play and the next
// finds the tape stopped, the machine stopped it; if it still plays, the flag cleared here is set
// again later in the pass.
void follow_stopped_tape(FrameLoop& loop, DesktopRequests& requests) {
    // A tape inserted meanwhile starts as its insertion says.
    if (!std::exchange(loop.tape_play_sent, false) || requests.tape_path) return;
    const std::optional<machines::TapeStatus> tape = loop.machine->tape_status();
    // No tape status gives nothing to follow, and a tape still playing needs no change.
    if (!tape || tape->playing) return;
    // Without this, `apply_tape_requests` would start the tape again in this same pass.
    requests.tape_play = false;
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    shared.tape_play = false;
}

void apply_disk_requests(FrameLoop& loop, DesktopRequests& requests) {
    if (requests.holder) return;
    machines::Machine& machine = *loop.machine;
    if (requests.disk_path) {
        if (auto inserted = machine.insert_media(machines::kMediaDriveA, *requests.disk_path); !inserted) {
            const std::string path = shown(*requests.disk_path);
            const std::string error = inserted.error().to_string();
            logger()->error("failed to insert disk {}: {}", path, error);
            post_message(loop, "Insert Disk Failed", "Could not insert " + path + ":\n" + error);
        } else {
            {
                session::SharedState& shared = *loop.shared;
                std::lock_guard lock(shared.mutex);
                // Read afresh, because the pass's copy may be older than the user's last change.
                // `follow_disk_file` comes after it and has the last word for the new file.
                requests.disk_write_protect = shared.disk_write_protect;
            }
            follow_disk_file(loop, requests, *requests.disk_path);
            machine.set_disk_write_protect(requests.disk_write_protect);
        }
    }
    // The eject follows the insertion, so a pass that asks for both ends with an empty drive.
    if (requests.disk_eject) machine.eject_media(machines::kMediaDriveA);
    if (requests.disk_flip) machine.flip_disk();
    // Sent on every pass without a holder, not just on a change, so a newly switched-in machine
    // takes over the protection.
    machine.set_disk_write_protect(requests.disk_write_protect);
    // Published after a failed insertion too: the desktop then shows what the drive really holds.
    if (requests.disk_path || requests.disk_eject) publish_drive_status(loop);
}

void settle_disk_changes(FrameLoop& loop, DesktopRequests& requests) {
    // With a client in control no question is put; its request stays in the pass and carries the
    // note.
    if (requests.holder) {
        note_dropped_changes(loop, requests);
        return;
    }
    bool discarded = false;
    // An answer with nothing held any more is ignored.
    if (requests.disk_changes_answer && loop.held_for_disk) {
        using Choice = session::DiskChangesAnswer::Choice;
        const session::DiskChangesAnswer& answer = *requests.disk_changes_answer;
        // The hold is emptied first, so each answer settles it once.
        DiskDroppers held = *std::exchange(loop.held_for_disk, std::nullopt);
        // Save without a path means no file was chosen, which keeps the disk just as Cancel does.
        if (answer.choice == Choice::Cancel || (answer.choice == Choice::Save && !answer.path)) {
            logger()->info("disk A: kept with its changes; the request that would have dropped it is cancelled");
            cancel_held(loop, held, kDiskKept);
            return;
        }
        // The answer becomes an ordinary save request, carried out below before any of the
        // released requests.
        if (answer.choice == Choice::Save) requests.disk_save_path = answer.path;
        discarded = answer.choice == Choice::Discard;
        // Put back before the save, so that a failed save can take them out again and cancel them
        // together with the pass's own.
        release_droppers(loop, requests, std::move(held));
    }
    if (requests.disk_save_path) {
        if (save_disk(loop, requests, *requests.disk_save_path)) {
            if (requests.close_after_disk_save) {
                session::SharedState& shared = *loop.shared;
                std::lock_guard lock(shared.mutex);
                // The program is asked to close only once the save has succeeded; a failed one
                // keeps it open with the disk.
                shared.overlay_quit_request = true;
            }
            // The changes are in the file now, so the requests go on without a question.
            return;
        }
        // They wait for a save that failed.
        if (auto dropped = take_droppers(loop, requests)) cancel_held(loop, *dropped, kDiskKept);
        return;
    }
    // After Discard the disk still counts as changed; going on would ask the same question again.
    if (discarded) return;
    if (loop.args.headless) {
        note_dropped_changes(loop, requests);
        return;
    }
    // Spares most passes the query of the drives, as they bring nothing that could drop a disk.
    if (!requests.machine && !requests.open_path && !requests.disk_path && !requests.disk_eject &&
        !requests.state_path && !requests.client_state) {
        return;
    }
    const std::vector<spectrum::DriveEntry> drives = loop.machine->drive_status();
    if (drives.empty() || !drives.front().modified) return;
    std::optional<DiskDroppers> droppers = take_droppers(loop, requests);
    // Empty when, for instance, the only request was for the model already running.
    if (!droppers) return;
    // There is one hold at a time. The clients of the old one are answered before it is
    // overwritten, or they would wait on.
    if (loop.held_for_disk) supersede_held(loop, *loop.held_for_disk);
    loop.held_for_disk = std::move(droppers);
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    // Built from the stored hold, so the question and what its answer releases are the same
    // requests.
    shared.disk_changes_question = disk_changes_question(
        session::disk_file_name(drives, shared.disk_name).value_or("disk A"), *loop.held_for_disk);
}

// Attaching or ejecting a card resets the machine, as swapping a card on a
// running Next would. A flush changes nothing the guest sees, so it is served
// while a client holds control too.
void apply_sd_requests(FrameLoop& loop, bool held) {
    session::SharedState& shared = *loop.shared;
    // Called before the lock below, as it takes the mutex itself.
    save_read_only_choices(shared);
    std::vector<session::SdAttachRequest> attaches;
    std::vector<std::uint8_t> ejects;
    std::optional<std::uint8_t> reformat;
    std::array<bool, 2> read_only{};
    std::array<bool, 2> flushes{};
    std::array<bool, 2> to_config{};
    {
        std::lock_guard lock(shared.mutex);
        // The queues are emptied in one go under the lock; cards asked for from here on wait for
        // the next pass.
        attaches = take(shared.sd_attach_queue);
        ejects = take(shared.sd_eject_queue);
        to_config = std::exchange(shared.sd_choice_to_config, {});
        if (take(shared.sd_reformat_request)) reformat = shared.sd_reformat_slot;
        read_only = shared.sd_read_only;
        flushes = std::exchange(shared.sd_flush_request, {});
    }
    machines::Machine& machine = *loop.machine;
    // Flushes come before attaches and ejects, so they reach the card that was in the slot when
    // the flush was asked for.
    for (std::uint8_t slot = 0; slot < flushes.size(); ++slot) {
        if (!flushes[slot]) continue;
        machine.flush_sd(slot);
        std::lock_guard lock(shared.mutex);
        // Counted only after the flush has returned, so a raised count means the work is done.
        ++shared.sd_flushes_done[slot];
    }
    // The queues were already taken above, so cards asked for during a hold are not attached once
    // it ends.
    if (held) return;
    // The session's history goes with each reset, since it describes the run before it.
    const auto reset = [&loop, &machine] {
        machine.reset();
        loop.session.forget_history();
    };
    // The status is built as JSON: asked only on a pass that places a card.
    const bool slots = (!attaches.empty() || !ejects.empty()) && has_sd_slots(machine);
    for (const session::SdAttachRequest& attach : attaches) {
        // Slots are 0 and 1; a higher number would index past the arrays.
        if (attach.slot >= read_only.size()) continue;
        const bool slot_read_only = read_only[attach.slot];
        if (!slots) {
            std::error_code missing;
            (void)std::filesystem::status(attach.path, missing);
            // No machine opens the image here, so its file status stands in: a path that gives an
            // error is refused instead of being kept.
            if (missing) {
                logger()->error("failed to keep SD slot {}: {}: {}", attach.slot, shown(attach.path), missing.message());
                post_message(loop, "Attach SD Card Failed",
                             fmt::format("Could not attach {} to slot {}:\n{}", shown(attach.path), attach.slot,
                                         missing.message()));
                continue;
            }
            logger()->info("SD slot {}: {} is kept for a machine with SD slots", attach.slot, shown(attach.path));
            choose_sd_card(loop, attach.slot, attach.path, read_only, to_config[attach.slot]);
            // Nothing was attached, so the machine runs on without a reset.
            continue;
        }
        if (auto attached = machine.attach_sd(attach.slot, attach.path, slot_read_only); !attached) {
            const std::string error = attached.error().to_string();
            logger()->error("failed to attach SD slot {}: {}", attach.slot, error);
            post_message(loop, "Attach SD Card Failed",
                         fmt::format("Could not attach {} to slot {}:\n{}", shown(attach.path), attach.slot, error));
            // The slot's recorded choice stays as it was, and the machine is not reset.
            continue;
        }
        choose_sd_card(loop, attach.slot, attach.path, read_only, to_config[attach.slot]);
        // Asked before the reset, straight after the attach that opened the card.
        tell_if_copy_on_write(loop, attach.slot, attach.path, slot_read_only);
        reset();
    }
    for (const std::uint8_t slot : ejects) {
        if (slot >= read_only.size()) continue;
        // The choice is cleared even on a machine without slots, so that the next one with slots
        // starts without the card.
        choose_sd_card(loop, slot, std::nullopt, read_only, to_config[slot]);
        if (!slots) continue;
        machine.eject_sd(slot);
        reset();
    }
    if (reformat) {
        // Comes last, so it works on the card the attaches and ejects of this pass left in the
        // slot.
        if (auto reformatted = machine.reformat_sd(*reformat); !reformatted) {
            const std::string error = reformatted.error().to_string();
            logger()->error("failed to reformat SD slot {}: {}", *reformat, error);
            post_message(loop, "Reformat SD Card Failed",
                         fmt::format("Could not reformat the card in slot {}:\n{}", *reformat, error));
        } else {
            // Only a successful reformat resets; after a failure the machine runs on.
            reset();
        }
    }
}

}  // namespace frontend::frame_loop
