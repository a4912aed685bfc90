#pragma once
// The desktop's one-shot requests as one pass takes them out of the shared
// state, and the kinds of file the Open request tells apart.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "frontend/session/shared_state.hpp"
#include "frontend/zqp/dispatch.hpp"
#include "machines/machine_kind.hpp"

namespace frontend::frame_loop {

struct DesktopRequests {
    std::optional<std::string> holder;  // a debug client other than the desktop holds control
    std::optional<machines::MachineKind> machine;  // the desktop's choice, else a debug client's
    bool machine_from_desktop = false;
    std::optional<std::filesystem::path> open_path;
    bool reset = false;

    bool mix_levels_changed = false;
    std::array<float, 4> mix_levels{};
    std::optional<bool> mouse_enabled;
    std::optional<std::array<std::uint8_t, 2>> next_joysticks;  // left, right
    std::optional<bool> kempston;
    std::optional<std::uint8_t> joystick_interface;

    bool tape_play = false;
    std::optional<std::filesystem::path> tape_path;
    bool tape_rewind = false;

    bool disk_write_protect = false;
    std::optional<std::filesystem::path> disk_path;
    bool disk_eject = false;
    bool disk_flip = false;
    std::optional<std::filesystem::path> disk_save_path;
    bool close_after_disk_save = false;
    std::optional<session::DiskChangesAnswer> disk_changes_answer;

    std::optional<std::filesystem::path> state_path;  // Load State
    std::shared_ptr<zqp::StateLoad> client_state;  // a client's loadstate
};

enum class FileKind : std::uint8_t { Tape, Disk, Snapshot };

// By the lower-cased text after the last dot of the file name: "tap" and
// "tzx" are tapes, "dsk" and "edsk" disks, anything else (no extension, a
// dot-first name, "..") a snapshot.
FileKind open_kind(const std::filesystem::path& path);
std::string_view file_kind_label(FileKind kind);

struct FrameLoop;

// The media steps of the fixed order: tape, disk, then the SD cards.
void apply_tape_requests(FrameLoop& loop, const DesktopRequests& requests);
// Before anything else of the pass: a tape the machine stopped itself, at a
// stop block or at its end, since it was last told to play. Play goes up, so
// the desktop shows the deck stopped and the next Play goes on after the
// block.
void follow_stopped_tape(FrameLoop& loop, DesktopRequests& requests);
void apply_disk_requests(FrameLoop& loop, DesktopRequests& requests);
// Drive A as the machine has it now, for the desktop.
void publish_drive_status(FrameLoop& loop);
// Before anything else of the pass: a disk save asked for (carrying out, once
// it succeeded, what waited for it), or, when a request of the desktop or a
// client's machine switch would drop a disk with unsaved changes, the request
// held and the desktop asked. Where nobody can answer (headless, or while a
// client holds control) a client's switch goes ahead and says so in its reply.
void settle_disk_changes(FrameLoop& loop, DesktopRequests& requests);
// Drive A's disk is now the one of `path`, put in or saved there: Save Disk
// A As and the questions name it by its file name. A file that cannot be
// opened for writing keeps the disk write-protected, which a message says;
// the protection goes with the next disk whose file can be written.
void follow_disk_file(FrameLoop& loop, DesktopRequests& requests, const std::filesystem::path& path);
// At a stop by a signal, which asks nobody: the changed disk in drive A
// whose changes are lost, by its name, and the signal.
void tell_disk_lost_to_signal(FrameLoop& loop);
// A card the desktop chose (in Preferences, the overlay's settings or the
// Media menu), once attached, kept or ejected: the configuration file takes
// it at once, as it takes the cards at exit, so that no kill loses it.
void save_card_choice(std::uint8_t slot, const std::optional<std::filesystem::path>& path);
// A slot's read-only switch the user changed goes into the configuration
// file at once, whether or not a card is attached to take it.
void save_read_only_choices(session::SharedState& shared);
// On a machine without SD slots a card attached or ejected is only chosen:
// it is kept for the next machine that has them, with no reset.
void apply_sd_requests(FrameLoop& loop, bool held);
// When a card attached to a slot had to open copy-on-write although writing
// was asked for, a message tells the desktop, not only the log.
void tell_if_copy_on_write(FrameLoop& loop, std::uint8_t slot, const std::filesystem::path& path,
                           bool read_only_asked);
// The same for the cards of the run arguments, which a start or a machine
// switch attaches.
void tell_if_cards_copy_on_write(FrameLoop& loop);

// A message box for the desktop's next UI tick, replacing a pending one;
// with a Download button (the setup dialog) when its text offers one.
void post_message(FrameLoop& loop, std::string title, std::string body, bool offers_download = false);

// A file that could not be opened, and why.
struct Unopened {
    std::filesystem::path path;
    common::Error error;
};
// "Open Failed", as File → Open tells it, for each file in one message.
void post_unopened(FrameLoop& loop, const std::vector<Unopened>& files);

// A path as log lines and messages show it.
std::string shown(const std::filesystem::path& path);

}  // namespace frontend::frame_loop
