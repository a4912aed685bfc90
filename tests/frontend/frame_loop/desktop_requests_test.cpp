// The desktop's requests: the control-held rule, the fixed order, the Open
// file kinds, every failure's report, machine switches and SD cards.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/file.hpp"
#include "fake_loop.hpp"
#include "debugger/script/script.hpp"
#include "frontend/commands/command.hpp"
#include "frontend/config/config.hpp"
#include "frontend/frame_loop/command_context.hpp"
#include "frontend/frame_loop/request_machine.hpp"
#include "frontend/frame_loop/run.hpp"
#include "frontend/frame_loop/stops.hpp"
#include "frontend/run/build_machine.hpp"
#include "frontend/zqp/control.hpp"
#include "frontend/zqp/pause_view.hpp"
#include "machines/spectrum_next/sd_fixture.hpp"
#include "machines/spectrum_plus2a.hpp"
#include "machines/state/savestate.hpp"
#include "spectrum/disk_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"
#include "support/tap_blocks.hpp"

namespace frontend::frame_loop {
namespace {

using machines::MachineKind;
using session::MessageBox;
using session::SharedState;
using Path = std::filesystem::path;
using Calls = std::vector<std::string>;

// A new machine opens the host's sound: with no ALSA configuration there is
// no device, and it runs silent.
void silence_host_audio() {
    // The variables set below stay set for the whole process, so tests that run later see this
    // HOME too. ALSA also reads a configuration from the home folder, hence both are changed.
    const Path dir = test_support::scratch_dir("no_alsa");
    test_support::write_text(dir / "empty.conf", "");
    ::setenv("ALSA_CONFIG_PATH", (dir / "empty.conf").c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1);
}

// Every request the desktop can leave for one pass but a machine switch.
void post_everything(SharedState& s, const Path& dir) {
    // The names differ between requests of the same kind (game.tap to open, other.tzx to insert),
    // so the recorded calls show which request each came from. None of the files is written here;
    // a test that needs one makes it first.
    s.open_path = dir / "game.tap";
    s.reset_request = true;
    s.hotkey_request = machines::HotkeyAction::SoftReset;
    s.save_state_path = dir / "saved.qst";
    s.load_state_path = dir / "load.qst";
    s.tape_path = dir / "other.tzx";
    s.tape_rewind_request = true;
    s.tape_mode_request = true;
    s.tape_play = true;
    s.disk_path = dir / "disk.dsk";
    s.disk_eject_request = true;
    s.disk_flip_request = true;
    s.disk_save_path = dir / "copy.dsk";
    s.disk_write_protect = true;
    // Attach and reformat name slot 1 and eject names slot 0, so the three can be told apart in
    // the calls.
    s.sd_attach_queue = {{1, dir / "card.img"}};
    s.sd_eject_queue = {0};
    s.sd_reformat_request = true;
    s.sd_reformat_slot = 1;
    s.mix_levels_changed = true;
    // Fractions that a float holds exactly, so the recorded text is "0.5 1 1 0.25" with no
    // rounding tail.
    s.mix_levels = {0.5f, 1, 1, 0.25f};
    // A request to switch the mouse off: false is a value to apply here, not the lack of a
    // request, as the call "set_mouse_enabled false" shows.
    s.mouse_enabled_request = false;
    s.next_joysticks_changed = true;
    s.next_joystick_kinds = {2, 3};
    s.kempston_request = true;
    s.joystick_interface_request = 2;
}

// Checks that a pass has used up what post_everything left, and a machine switch as well.
// `tape_play` and `disk_write_protect` are not listed because they are levels, not requests: they
// stay as they are and are applied again on later passes.
void expect_all_taken(const SharedState& s) {
    EXPECT_FALSE(s.machine_request);
    EXPECT_FALSE(s.open_path);
    EXPECT_FALSE(s.reset_request);
    EXPECT_FALSE(s.hotkey_request);
    EXPECT_FALSE(s.save_state_path);
    EXPECT_FALSE(s.load_state_path);
    EXPECT_FALSE(s.tape_path);
    EXPECT_FALSE(s.tape_rewind_request);
    EXPECT_FALSE(s.tape_mode_request);
    EXPECT_FALSE(s.disk_path);
    EXPECT_FALSE(s.disk_eject_request);
    EXPECT_FALSE(s.disk_flip_request);
    EXPECT_FALSE(s.disk_save_path);
    EXPECT_TRUE(s.sd_attach_queue.empty());
    EXPECT_TRUE(s.sd_eject_queue.empty());
    EXPECT_FALSE(s.sd_reformat_request);
    EXPECT_FALSE(s.mix_levels_changed);
    EXPECT_FALSE(s.mouse_enabled_request);
    EXPECT_FALSE(s.next_joysticks_changed);
    EXPECT_FALSE(s.kempston_request);
    EXPECT_FALSE(s.joystick_interface_request);
}

// The SD check's flush is served on the pass that takes it, once per request,
// while a client holds control too.
TEST(DesktopRequests, AFlushRequestIsServedAndCountedInOnePass) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held);
        RequestLoop r;
        if (held) r.loop.session.control.holder = "dezog";
        // Index is the slot: a flush of slot 1 and none of slot 0.
        r.edit([](SharedState& s) { s.sd_flush_request = {false, true}; });

        r.pass();
        // The second pass has no new request, so a count still at 1 shows that the first pass took
        // the request down.
        r.pass();

        EXPECT_EQ(std::count(r.machine->calls.begin(), r.machine->calls.end(), "flush_sd 1"), 1);
        EXPECT_EQ(std::count(r.machine->calls.begin(), r.machine->calls.end(), "flush_sd 0"), 0);
        r.edit([](SharedState& s) {
            EXPECT_EQ(s.sd_flush_request, (std::array<bool, 2>{}));
            // The count of slot 1 rises by one and that of slot 0 stays, so a reader can tell
            // which card has been flushed.
            EXPECT_EQ(s.sd_flushes_done, (std::array<std::uint32_t, 2>{0, 1}));
        });
    }
}

TEST(DesktopRequests, WhileAClientHoldsControlOnlyTheStateSaveIsCarriedOut) {
    // "Desktop" and "desktop2" count as other clients: only the exact name "desktop" stands for
    // the console's own control, so neither case nor a longer name may match.
    for (const char* holder : {"dezog", "Desktop", "desktop2"}) {
        SCOPED_TRACE(holder);
        test_support::LogCapture log({"frontend::frame_loop"});
        const Path dir = test_support::scratch_dir("held");
        // The file is there to be read, so a missing "load_state" call means the request was
        // refused and not that the file could not be found.
        test_support::write_text(dir / "load.qst", "OLD");
        RequestLoop r;
        r.loop.session.control.holder = holder;
        r.edit([&](SharedState& s) {
            post_everything(s, dir);
            s.machine_request = MachineKind::Spectrum128K;
        });

        r.pass();

        // Not even the levels are applied while a client holds control: play and write protection
        // are set in the shared state, yet no call for them appears.
        EXPECT_EQ(r.machine->calls, Calls{"save_state true"});
        // QST is what the recording machine gives as its state, so the file shows that the save
        // went the whole way to the disk.
        EXPECT_EQ(test_support::read_file(dir / "saved.qst"), (std::vector<std::uint8_t>{'Q', 'S', 'T'}));
        EXPECT_EQ(r.loop.machine.get(), r.machine);
        EXPECT_FALSE(r.loop.session.machine_switch.target);
        EXPECT_FALSE(std::filesystem::exists(dir / "copy.dsk"));
        EXPECT_TRUE(log.matching("save disk A").empty());
        r.edit([&](SharedState& s) {
            expect_all_taken(s);
            EXPECT_EQ(s.message, (MessageBox{"Control Held", std::string(holder) +
                                                                 " controls the emulator. Request a handoff before "
                                                                 "changing it."}));
            // A refused attach leaves no path behind; otherwise the card would count as chosen
            // although the machine never had it.
            EXPECT_FALSE(s.sd_card_paths[1]);
            // Taken away so that the check after the next pass can tell that no new message came.
            s.message.reset();
        });

        // Nothing dropped comes back once control is given up.
        r.loop.session.control.holder.reset();
        r.machine->calls.clear();
        r.pass();
        // The two levels are applied now that control is free. The tape mode is missing because
        // the request that would have chosen it was dropped and left no choice behind.
        EXPECT_EQ(r.machine->calls, (Calls{"set_tape_playing true", "set_disk_write_protect true"}));
        r.edit([](SharedState& s) { EXPECT_FALSE(s.message); });
    }
}

TEST(DesktopRequests, OneControlHeldMessagePerPassForAnyOfSwitchOpenAndReset) {
    // The last entry asks for nothing and is the counter-check: control is held there too, but
    // without a request there is nothing to report.
    const std::function<void(SharedState&)> posts[] = {
        [](SharedState& s) { s.machine_request = MachineKind::Spectrum16K; },
        [](SharedState& s) { s.open_path = "game.sna"; },
        [](SharedState& s) { s.reset_request = true; },
        [](SharedState&) {},
    };
    for (std::size_t i = 0; i < std::size(posts); ++i) {
        SCOPED_TRACE(i);
        RequestLoop r;
        r.loop.session.control.holder = "zqp";
        r.edit([&](SharedState& s) {
            posts[i](s);
            // A message is already up, so the title afterwards tells whether the pass wrote its
            // own: it must replace this one for the first three rows and leave it for the fourth.
            s.message = MessageBox{"Earlier", "earlier"};
        });
        r.pass();
        r.edit([&](SharedState& s) { EXPECT_EQ(s.message->title, i < 3 ? "Control Held" : "Earlier"); });
        EXPECT_TRUE(r.machine->calls.empty());
    }
}

TEST(DesktopRequests, AppliedInTheirFixedOrder) {
    // The console's own control ("desktop") does not hold.
    for (const std::optional<std::string>& holder : {std::optional<std::string>(), std::optional<std::string>("desktop")}) {
        SCOPED_TRACE(holder.value_or("nobody"));
        test_support::LogCapture log({"frontend::frame_loop"});
        const Path dir = test_support::scratch_dir("order");
        test_support::write_text(dir / "load.qst", "OLD");
        RequestLoop r;
        r.loop.session.control.holder = holder;
        // No machine switch is added here, so all the calls land on the one recording machine.
        r.edit([&](SharedState& s) { post_everything(s, dir); });

        r.pass();

        const std::string d = dir.string();
        // The order has consequences. The copy of disk A is written before the reset, the insert,
        // the eject and the flip can touch the disk, and the state is saved before the other one
        // is loaded, or the file would hold the loaded state. Of the four resets the first was
        // asked for; the others each follow an SD card change. Write protection is set again after
        // the insert and after the flip.
        EXPECT_EQ(r.machine->calls,
                  (Calls{"set_mix_levels 0.5 1 1 0.25", "set_mouse_enabled false", "set_next_joysticks 2 3",
                         "set_kempston_enabled true", "set_joystick_interface 2", "save_disk " + d + "/copy.dsk",
                         "reset", "hotkey 1",
                         "insert_tape " + d + "/game.tap", "save_state true", "load_state OLD",
                         "insert_tape " + d + "/other.tzx", "rewind_tape", "set_tape_mode 1", "set_tape_playing true",
                         "insert_media 1 " + d + "/disk.dsk", "set_disk_write_protect true", "eject_media 1",
                         "flip_disk", "set_disk_write_protect true", "attach_sd 1 " + d + "/card.img false", "reset",
                         "eject_sd 0", "reset", "reformat_sd 1", "reset"}));
        EXPECT_EQ(test_support::read_file(dir / "saved.qst"), (std::vector<std::uint8_t>{'Q', 'S', 'T'}));
        // One line for each file read or written, in the order of the calls; the 3 bytes are the
        // machine's state QST.
        EXPECT_EQ(log.texts(spdlog::level::info),
                  (Calls{"saved disk A to " + d + "/copy.dsk", "loaded tape " + d + "/game.tap",
                         "saved state to " + d + "/saved.qst (3 bytes)",
                         "loaded state from " + d + "/load.qst", "inserted tape " + d + "/other.tzx"}));
        r.edit([&](SharedState& s) {
            expect_all_taken(s);
            EXPECT_FALSE(s.message);
            // The path of the attached card is kept after the pass, and the reformat of the same
            // slot does not clear it.
            EXPECT_EQ(s.sd_card_paths[1], dir / "card.img");
        });
        // The mode is remembered in the loop and not in the shared state, whose request is gone by
        // now; this is what lets the next pass set it again.
        EXPECT_EQ(r.loop.chosen_tape_mode, true);

        // Levels are applied again on every pass.
        r.machine->calls.clear();
        r.pass();
        // Three levels and no requests: a second tape insert, reset or save here would mean that a
        // request had survived its pass.
        EXPECT_EQ(r.machine->calls, (Calls{"set_tape_mode 1", "set_tape_playing true", "set_disk_write_protect true"}));
    }
}

// With no desktop nothing presses Play: the machine's cued tape is left to
// start itself, while a chosen mode still applies.
TEST(DesktopRequests, WithoutADesktopThePlayStateIsLeftToTheMachine) {
    RequestLoop r;
    r.loop.args.headless = true;
    // The choice is put into the loop directly, as if an earlier request had made it.
    r.loop.chosen_tape_mode = true;
    r.pass();
    // Just the play state is left out; write protection is still applied, here with its value
    // false from the start.
    EXPECT_EQ(r.machine->calls, (Calls{"set_tape_mode 1", "set_disk_write_protect false"}));
}

TEST(DesktopRequests, OpenChoosesByTheFileNamesExtension) {
    struct Row {
        const char* name;
        const char* call;
        const char* label;
    };
    // The case of the extension does not matter, and the last dot decides: "a.b.Tap" is a tape. A
    // name that merely begins with a dot has no extension, and the dot in the folder "tapes.tap"
    // does not count for the file "game". Whatever is neither a tape nor a disk is opened as a
    // snapshot.
    const Row rows[] = {
        {"GAME.TZX", "insert_tape", "tape"},     {"a.b.Tap", "insert_tape", "tape"},
        {"disk.EDSK", "insert_media 1", "disk"}, {"disk.dsk", "insert_media 1", "disk"},
        {"prog.nex", "load_snapshot_file", "snapshot"}, {"noextension", "load_snapshot_file", "snapshot"},
        {".tap", "load_snapshot_file", "snapshot"},     {"..", "load_snapshot_file", "snapshot"},
        {"tapes.tap/game", "load_snapshot_file", "snapshot"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::LogCapture log({"frontend::frame_loop"});
        RequestLoop r;
        const Path path = Path("/media") / row.name;
        r.edit([&](SharedState& s) { s.open_path = path; });
        r.pass();
        // The first call is the open itself; calls for the levels follow it. With no calls at all,
        // at() throws, which fails the test instead of reading past the end.
        EXPECT_EQ(r.machine->calls.at(0), std::string(row.call) + " " + path.string());
        EXPECT_TRUE(log.has(spdlog::level::info, "loaded " + std::string(row.label) + " " + path.string()));
        r.edit([&](SharedState& s) {
            // The name keeps the case it was given, as in "disk.EDSK"; for a tape or a snapshot
            // there must be none.
            EXPECT_EQ(s.disk_name, std::string_view(row.label) == "disk" ? std::optional(std::string(row.name))
                                                                        : std::nullopt)
                << "the name Save Disk A As proposes";
        });
    }
}

TEST(DesktopRequests, InsertDiskANamesTheDiskAndAFailedInsertDoesNot) {
    RequestLoop r;
    r.edit([](SharedState& s) { s.disk_path = Path("/media/Head Over Heels.dsk"); });
    r.pass();
    // Set after the first insert has gone through, so the second one alone fails.
    r.machine->failing = {"insert_media"};
    r.edit([](SharedState& s) {
        EXPECT_EQ(s.disk_name, "Head Over Heels.dsk");
        s.disk_path = Path("/media/broken.dsk");
    });
    r.pass();
    // The name changes with a successful insert and not with the request, so it still describes
    // the disk named before the failure.
    r.edit([](SharedState& s) { EXPECT_EQ(s.disk_name, "Head Over Heels.dsk"); });
}

// One failing request and what must come of it. The expected texts are functions of the folder
// because the table is built before a test has made its scratch folder.
struct FailureRow {
    const char* what;
    // Runs while the shared state is being edited, so a row can prepare the loop, the machine and
    // the request in one go.
    std::function<void(RequestLoop&, SharedState&, const Path& dir)> setup;
    std::function<std::string(const Path& dir)> logged;  // at error level
    // An empty value means that the failure is logged and no message box is shown, as for Rewind.
    std::function<std::optional<MessageBox>(const Path& dir)> message;
    // Compared as beginnings of the recorded calls, so "load_state " with its space matches
    // "load_state OLD" or any other content.
    Calls absent;  // calls the failure must not lead to
};

// The name may hold a folder of its own, as "no/s.qst" does.
std::string under(const Path& dir, const char* name) { return (dir / name).string(); }

const FailureRow kFailures[] = {
    {"Open", [](RequestLoop& r, SharedState& s, const Path& d) {
         // The recording machine refuses the calls listed in `failing` and gives the call's name
         // with " failed" as its error, which is the text the rows expect.
         r.machine->failing = {"insert_tape"};
         s.open_path = d / "x.tap";
     },
     [](const Path& d) { return "failed to load tape " + under(d, "x.tap") + ": insert_tape failed"; },
     [](const Path& d) {
         return MessageBox{"Open Failed", "Could not open " + under(d, "x.tap") + ":\ninsert_tape failed"};
     }},
    {"Save State: the machine", [](RequestLoop& r, SharedState& s, const Path& d) {
         r.machine->failing = {"save_state"};
         s.save_state_path = d / "s.qst";
     },
     [](const Path& d) { return "failed to save state to " + under(d, "s.qst") + ": save_state failed"; },
     [](const Path& d) {
         return MessageBox{"Save State Failed", "Could not write " + under(d, "s.qst") + ":\nsave_state failed"};
     }},
    {"Save State: the file", [](RequestLoop&, SharedState& s, const Path& d) { s.save_state_path = d / "no" / "s.qst"; },
     [](const Path& d) {
         // The expected reason is found by making the same write fail again: the folder "no" does
         // not exist, so any content gives the same error. The table then need not spell out the
         // system's words.
         const std::vector<std::uint8_t> none;
         return "failed to save state to " + under(d, "no/s.qst") + ": " +
                common::replace_file(d / "no" / "s.qst", none).error().to_string();
     },
     [](const Path& d) {
         const std::vector<std::uint8_t> none;
         return MessageBox{"Save State Failed", "Could not write " + under(d, "no/s.qst") + ":\n" +
                                                    common::replace_file(d / "no" / "s.qst", none).error().to_string()};
     }},
    {"Load State: the file", [](RequestLoop&, SharedState& s, const Path& d) { s.load_state_path = d / "gone.qst"; },
     [](const Path& d) {
         // The same way for reading: the missing file is read once more for the error it gives.
         return "failed to load state from " + under(d, "gone.qst") + ": " +
                common::read_file(d / "gone.qst").error().to_string();
     },
     [](const Path& d) {
         return MessageBox{"Load State Failed", "Could not load " + under(d, "gone.qst") + ":\n" +
                                                    common::read_file(d / "gone.qst").error().to_string()};
     },
     {"load_state "}},
    {"Load State: the machine", [](RequestLoop& r, SharedState& s, const Path& d) {
         r.machine->failing = {"load_state"};
         // The file exists and can be read, so the failure comes from the machine and not from the
         // disk.
         test_support::write_text(d / "l.qst", "BAD");
         s.load_state_path = d / "l.qst";
     },
     [](const Path& d) { return "failed to load state from " + under(d, "l.qst") + ": load_state failed"; },
     [](const Path& d) {
         return MessageBox{"Load State Failed", "Could not load " + under(d, "l.qst") + ":\nload_state failed"};
     }},
    {"Insert Tape", [](RequestLoop& r, SharedState& s, const Path& d) {
         r.machine->failing = {"insert_tape"};
         s.tape_path = d / "t.tzx";
     },
     [](const Path& d) { return "failed to load tape " + under(d, "t.tzx") + ": insert_tape failed"; },
     [](const Path& d) {
         return MessageBox{"Insert Tape Failed", "Could not insert " + under(d, "t.tzx") + ":\ninsert_tape failed"};
     }},
    {"Rewind", [](RequestLoop& r, SharedState& s, const Path&) {
         // The one row without a message box: a failed rewind is told in the log alone.
         r.machine->failing = {"rewind_tape"};
         s.tape_rewind_request = true;
     },
     [](const Path&) { return std::string("rewind failed: rewind_tape failed"); },
     [](const Path&) { return std::optional<MessageBox>(); }},
    {"Insert Disk A", [](RequestLoop& r, SharedState& s, const Path& d) {
         r.machine->failing = {"insert_media"};
         s.disk_path = d / "d.dsk";
     },
     [](const Path& d) { return "failed to insert disk " + under(d, "d.dsk") + ": insert_media failed"; },
     [](const Path& d) {
         return MessageBox{"Insert Disk Failed", "Could not insert " + under(d, "d.dsk") + ":\ninsert_media failed"};
     }},
    {"Save Disk A As", [](RequestLoop& r, SharedState& s, const Path& d) {
         r.machine->failing = {"save_disk"};
         s.disk_save_path = d / "copy.dsk";
     },
     [](const Path& d) { return "failed to save disk A to " + under(d, "copy.dsk") + ": save_disk failed"; },
     [](const Path& d) {
         return MessageBox{"Save Disk Failed", "Could not write " + under(d, "copy.dsk") + ":\nsave_disk failed"};
     }},
    {"SD attach", [](RequestLoop& r, SharedState& s, const Path& d) {
         r.machine->failing = {"attach_sd"};
         // The failure must not lead to a reset, which a successful attach would bring: the
         // running program goes on.
         s.sd_attach_queue = {{1, d / "card.img"}};
     },
     [](const Path&) { return std::string("failed to attach SD slot 1: attach_sd failed"); },
     [](const Path& d) {
         return MessageBox{"Attach SD Card Failed", "Could not attach " + under(d, "card.img") + " to slot 1:\nattach_sd failed"};
     },
     {"reset"}},
    {"SD reformat", [](RequestLoop& r, SharedState& s, const Path&) {
         r.machine->failing = {"reformat_sd"};
         // No slot is named, and the texts below show that slot 0 is then meant.
         s.sd_reformat_request = true;
     },
     [](const Path&) { return std::string("failed to reformat SD slot 0: reformat_sd failed"); },
     [](const Path&) {
         return MessageBox{"Reformat SD Card Failed", "Could not reformat the card in slot 0:\nreformat_sd failed"};
     },
     {"reset"}},
    {"machine switch refused", [](RequestLoop& r, SharedState& s, const Path&) {
         // The sequence number is at its largest value and cannot be raised without wrapping
         // round, so the switch is refused instead of reusing a number.
         r.loop.session.machine_switch.next_sequence = std::numeric_limits<std::uint64_t>::max();
         s.machine_request = MachineKind::Spectrum16K;
     },
     [](const Path&) { return std::string("cannot switch to ZX Spectrum 16K: machine-switch sequence exhausted"); },
     [](const Path&) {
         return MessageBox{"Machine Switch Failed", "cannot switch to ZX Spectrum 16K: machine-switch sequence exhausted"};
     }},
    {"machine switch build failed", [](RequestLoop& r, SharedState& s, const Path& d) {
         // The scratch folder holds no ROMs, so the build stops at the first one it reads,
         // 128-0.rom.
         r.loop.args.roms_dir = d;
         s.machine_request = MachineKind::Spectrum128K;
     },
     [](const Path& d) {
         return "cannot switch to ZX Spectrum 128K: failed to read ROM: " + under(d, "128-0.rom") +
                ": No such file or directory";
     },
     [](const Path& d) {
         return MessageBox{"Machine Switch Failed", "cannot switch to ZX Spectrum 128K: failed to read ROM: " +
                                                        under(d, "128-0.rom") + ": No such file or directory"};
     }},
    {"open needing a machine that cannot be built", [](RequestLoop& r, SharedState& s, const Path& d) {
         r.loop.args.roms_dir = d;
         // The switch and the open go together: when the machine cannot be built, the file must
         // not end up on the old one, which is why "load_snapshot_file" may not appear.
         s.machine_request = MachineKind::Spectrum128K;
         s.open_path = d / "game.sna";
     },
     [](const Path& d) {
         return "cannot switch to ZX Spectrum 128K: failed to read ROM: " + under(d, "128-0.rom") +
                ": No such file or directory";
     },
     [](const Path& d) {
         // One message covers both requests. It carries the title of the open and gives the
         // switch's error as the reason, while the log holds just the switch's own line.
         return MessageBox{"Open Failed", "Could not open " + under(d, "game.sna") +
                                              ":\ncannot switch to ZX Spectrum 128K: failed to read ROM: " +
                                              under(d, "128-0.rom") + ": No such file or directory"};
     },
     {"load_snapshot_file"}},
};

TEST(DesktopRequests, EachFailureIsReportedAsItsRowSays) {
    // Some rows reach the build of a new machine.
    silence_host_audio();
    for (const FailureRow& row : kFailures) {
        SCOPED_TRACE(row.what);
        // Lines below warning level are left out, so the comparison further down demands exactly
        // one line for each failure and no second report.
        test_support::LogCapture log({"frontend::frame_loop"}, spdlog::level::warn);
        const Path dir = test_support::scratch_dir("failures");
        RequestLoop r;
        r.edit([&](SharedState& s) { row.setup(r, s, dir); });

        r.pass();

        EXPECT_EQ(log.texts(), Calls{row.logged(dir)});
        r.edit([&](SharedState& s) { EXPECT_EQ(s.message, row.message(dir)); });
        for (const std::string& call : row.absent) {
            // substr cuts a shorter call to its own length and does not throw, so "reset" can be
            // compared with a longer beginning; it then simply differs.
            for (const std::string& made : r.machine->calls) EXPECT_NE(made.substr(0, call.size()), call);
        }
        // Compared by address: a rebuilt machine of the same kind would not pass.
        EXPECT_EQ(r.loop.machine.get(), r.machine) << "the running machine stays";
        EXPECT_FALSE(std::filesystem::exists(dir / "copy.dsk"));
    }
}

TEST(DesktopRequests, AFailedStateSaveKeepsThePreviousFile) {
    const Path dir = test_support::scratch_dir("keep");
    test_support::write_text(dir / "s.qst", "KEEP");
    RequestLoop r;
    r.machine->failing = {"save_state"};
    r.edit([&](SharedState& s) { s.save_state_path = dir / "s.qst"; });
    r.pass();
    EXPECT_EQ(test_support::read_file(dir / "s.qst"), (std::vector<std::uint8_t>{'K', 'E', 'E', 'P'}));
    r.machine->failing.clear();
    // Asked for again, because the failed request was used up by its pass.
    r.edit([&](SharedState& s) { s.save_state_path = dir / "s.qst"; });
    r.pass();
    EXPECT_EQ(test_support::read_file(dir / "s.qst"), (std::vector<std::uint8_t>{'Q', 'S', 'T'}));
    // One entry in the folder: the replacement has left no temporary file beside the state.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

// A ROM folder for the classic models and the Next's loader.
Path rom_folder() {
    const Path dir = test_support::scratch_dir("roms");
    // The contents are zeros, which the Z80 runs as NOPs; the tests need files of the right size
    // and not a working ROM.
    for (const char* name : {"48.rom", "128-0.rom", "128-1.rom"}) {
        test_support::write_file(dir / name, std::vector<std::uint8_t>(16384, 0));
    }
    test_support::write_file(dir / "tbblue_loader.rom", std::vector<std::uint8_t>(8192, 0));
    return dir;
}

// A real 48K from `rom_folder` in place of the loop's stand-in machine.
void run_a_48k(RequestLoop& r) {
    r.loop.args.roms_dir = rom_folder();
    // An ASSERT leaves just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // as well.
    auto built = run::build_machine(MachineKind::Spectrum48K, std::nullopt, false, std::nullopt, r.loop.args.roms_dir,
                                    std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(built) << built.error().to_string();
    r.loop.machine = std::move(built->machine);
    // The assignment above destroyed the recording machine this pointed to. Tests on a real
    // machine go through `r.loop.machine` and must not look at recorded calls.
    r.machine = nullptr;
}

// A tape of a tone, a stop block and another tone, played on the desktop:
// the deck stops at the block and the desktop's Play goes up with it; the
// tape waits there until Play, which goes on with the block after it; at the
// tape's end the deck stops again, and the desktop shows it stopped.
TEST(DesktopRequests, TheDeckStopsAtAStopBlockAndPlayGoesOnAfterIt) {
    RequestLoop r;
    ASSERT_NO_FATAL_FAILURE(run_a_48k(r));
    // Low byte first: 78 08 is 0878h = 2168 T for a pulse and E8 03 is 03E8h = 1000 pulses. That
    // makes 2,168,000 T, about 31 of the 48K's frames of 69,888 T.
    const std::vector<std::uint8_t> tone = {0x12, 0x78, 0x08, 0xE8, 0x03};  // 1000 pulses of 2168 T: 31 frames
    // The TZX header: its signature, the end-of-text byte 1A, then the format's major and minor
    // numbers.
    std::vector<std::uint8_t> tzx = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    tzx.insert(tzx.end(), tone.begin(), tone.end());
    // A pause block of length zero, which in TZX means stop the tape and not a pause of no time.
    tzx.insert(tzx.end(), {0x20, 0, 0});
    tzx.insert(tzx.end(), tone.begin(), tone.end());
    const Path tape = test_support::scratch_dir("stop_block") / "stop.tzx";
    test_support::write_file(tape, tzx);
    machines::Machine& machine = *r.loop.machine;
    // A pass comes before each frame, so requests and levels reach the machine first. One more
    // follows the last frame, or the shared state would not yet show what that frame did to the
    // deck.
    const auto run_frames = [&](int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            r.pass();
            machine.run_frame();
        }
        r.pass();
    };
    // As Insert Tape asks.
    r.edit([&](SharedState& s) {
        s.tape_path = tape;
        s.tape_play = true;
    });

    // 50 frames are well over the 31 the first tone needs, so the deck has met the stop block, and
    // would be far into the second tone had it not stopped.
    run_frames(50);
    std::optional<machines::TapeStatus> status = machine.tape_status();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->playing);
    // The tones before and after the stop are alike, so exactly half of the tape lies behind it.
    EXPECT_EQ(status->progress, 0.5f);
    // The deck's stop has to lower the desktop's Play: the level is applied on every pass, and if
    // it stayed up the next pass would start the tape again.
    r.edit([](SharedState& s) { EXPECT_FALSE(s.tape_play); });
    run_frames(50);
    EXPECT_EQ(machine.tape_status()->progress, 0.5f) << "the deck waits for Play";

    r.edit([](SharedState& s) { s.tape_play = true; });
    // Again more than the 31 frames of the second tone, so the tape reaches its end.
    run_frames(50);
    status = machine.tape_status();
    EXPECT_EQ(status->progress, 1.0f);
    EXPECT_FALSE(status->playing) << "the deck stops at the end";
    r.edit([](SharedState& s) { EXPECT_FALSE(s.tape_play); });
}

TEST(DesktopMachineSwitch, TheNewMachineRunsWithAnEmptySession) {
    silence_host_audio();
    struct Row {
        const char* what;
        MachineKind kind;
        bool from_client;  // a client holding control asked for it
        session::CursorMode cursor;
    };
    const Row rows[] = {
        {"the desktop's choice of the 48K", MachineKind::Spectrum48K, false, session::CursorMode::SinclairJoystick},
        {"a client's choice of the Next", MachineKind::SpectrumNext, true, session::CursorMode::NextNavigation},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RequestLoop r;
        r.loop.args.roms_dir = rom_folder();
        session::DebugSession& session = r.loop.session;
        // The breakpoint, the step-back entry and the pause belong to the old machine. They are
        // put in so that the checks after the switch have something to find missing.
        session.set_breakpoint(7, session::AddressKind::Cpu, 0x8000, "PC $8000");
        session.record_step_back(*r.loop.machine);
        session.pause();
        if (row.from_client) {
            // A client's own switch goes through while it holds control; the same wish from the
            // desktop would be refused. The client's way is to register the switch in the session
            // and then name the model in the loop.
            session.control.holder = "dezog";
            ASSERT_TRUE(session.machine_switch.request(machines::label(row.kind)));
            r.loop.client_machine_request = row.kind;
        }
        r.edit([&](SharedState& s) {
            // Each row uses exactly one of the two ways to ask.
            if (!row.from_client) s.machine_request = row.kind;
            s.is_paused = true;
            s.cursor_mode = session::CursorMode::SpectrumCursor;
            // Stale debugger contents, put here on purpose: each must have been replaced by the
            // pass, and the lowered flag must have been raised.
            s.debugger_status = "paused at $11F7";
            s.breakpoint_rows = {{"PC $8000", 1, 0x8000, 7}};
            s.disassembly.clear();
            s.debugger_view_updated = false;
        });

        r.pass();

        // Fatal, since the checks that follow describe the new machine and mean nothing on the old
        // one.
        ASSERT_EQ(r.loop.machine->kind(), row.kind);
        EXPECT_EQ(r.loop.machine_kind, row.kind);
        EXPECT_FALSE(r.loop.client_machine_request);
        EXPECT_FALSE(session.paused);
        EXPECT_EQ(session.stop_reason, "");
        EXPECT_TRUE(session.breakpoints.empty());
        EXPECT_TRUE(session.history().empty());
        // Control outlives the switch: the client that held it holds it still, although the
        // breakpoints and the history are gone.
        EXPECT_EQ(session.control.holder, row.from_client ? std::optional<std::string>("dezog") : std::nullopt);
        EXPECT_EQ(session.machine_switch.state, session::SwitchState::Done);
        // The first switch of a session gets number 1, whichever side asked for it.
        EXPECT_EQ(session.machine_switch.sequence, 1u);
        r.edit([&](SharedState& s) {
            EXPECT_FALSE(s.is_paused);
            // The cursor keys' mode follows the model and is not carried over from the old
            // machine: Sinclair joystick for the 48K, navigation for the Next.
            EXPECT_EQ(s.cursor_mode, row.cursor);
            EXPECT_EQ(s.current_machine, row.kind);
            EXPECT_FALSE(s.message);
            // The debugger window shows the new machine running.
            EXPECT_EQ(s.debugger_status, "running");
            EXPECT_TRUE(s.breakpoint_rows.empty());
            EXPECT_EQ(s.registers.pc, r.loop.machine->pc());
            ASSERT_EQ(s.disassembly.size(), zqp::kPauseViewLines);
            // The listing begins at the new program counter and not at an anchor from before.
            EXPECT_EQ(s.disassembly.front().address, r.loop.machine->pc());
            EXPECT_TRUE(s.debugger_view_updated);
        });
    }
}

// A loaded script's breakpoints are placed again on the machine a switch
// brings: the new session holds them and the script still owns them.
TEST(DesktopMachineSwitch, AScriptsBreakpointsFollowItToTheNewMachine) {
    silence_host_audio();
    RequestLoop r;
    r.loop.args.roms_dir = rom_folder();
    r.loop.script = debugger::script::build_script_engine();
    ASSERT_TRUE(debugger::script::load_script(*r.loop.script, "breakpoint(0x8000)"));
    // The hooks are run by hand before the check, here and again after the switch.
    dispatch_frame_hooks(r.loop, true);
    ASSERT_EQ(r.loop.script->script_breakpoints.size(), 1u);

    r.edit([](SharedState& s) { s.machine_request = MachineKind::Spectrum48K; });
    r.pass();
    ASSERT_EQ(r.loop.machine->kind(), MachineKind::Spectrum48K);
    dispatch_frame_hooks(r.loop, true);

    // Two steps: the script's map leads from the address to a breakpoint's identifier, and the
    // session's map from that identifier to the breakpoint. A switch empties the session's map, so
    // finding the entry shows that it was placed anew and that the script's identifier was renewed
    // with it.
    const auto placed = r.loop.script->script_breakpoints.find(0x8000);
    ASSERT_NE(placed, r.loop.script->script_breakpoints.end());
    const auto entry = r.loop.session.breakpoints.find(placed->second);
    ASSERT_NE(entry, r.loop.session.breakpoints.end());
    EXPECT_EQ(entry->second.address, 0x8000);
}

TEST(DesktopMachineSwitch, ASetUpErrorIsLoggedAndFailsTheSwitchWithTheNewMachineRunning) {
    silence_host_audio();
    test_support::LogCapture log({"frontend::frame_loop"}, spdlog::level::warn);
    RequestLoop r;
    r.loop.args.roms_dir = rom_folder();
    // The folder "missing" is never made, so opening the trace fails after the machine has been
    // built.
    r.loop.args.pc_trace = r.loop.args.roms_dir / "missing" / "trace.txt";
    // The desktop's switch to the Next is turned down without a card in slot 0, so one is supplied
    // to get as far as the trace file.
    r.loop.args.sd0 = spectrum_next_test::make_sd_image(test_support::scratch_dir("set_up_error_sd"), 34);
    r.edit([](SharedState& s) { s.machine_request = MachineKind::SpectrumNext; });

    r.pass();

    const std::string error =
        "cannot open the --pc-trace file " + r.loop.args.pc_trace->string() + ": No such file or directory";
    EXPECT_EQ(log.texts(), Calls{error});
    EXPECT_EQ(r.loop.machine->kind(), MachineKind::SpectrumNext);
    // A failed switch does not mean that the old machine still runs: here the new one is in place
    // and the state tells that its set-up was incomplete.
    EXPECT_EQ(r.loop.session.machine_switch.state, session::SwitchState::Failed);
    EXPECT_EQ(r.loop.session.machine_switch.message, error);
    // The desktop has to show the model that really runs, in spite of the failure.
    r.edit([](SharedState& s) { EXPECT_EQ(s.current_machine, MachineKind::SpectrumNext); });
}

TEST(DesktopMachineSwitch, TheDesktopsChoiceMeetsAClientsPendingSwitch) {
    silence_host_audio();
    struct Row {
        const char* what;
        MachineKind client;
        MachineKind desktop;
        std::uint64_t sequence;  // of the switch that ran
    };
    // When both ask for the 48K, the desktop joins the switch already registered, so number 1
    // runs. When the desktop wants the 48K and the client the 128K, the desktop's choice takes
    // number 2 and the client's never runs.
    const Row rows[] = {
        {"the same model: one switch", MachineKind::Spectrum48K, MachineKind::Spectrum48K, 1},
        {"another model supersedes it", MachineKind::Spectrum128K, MachineKind::Spectrum48K, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RequestLoop r;
        r.loop.args.roms_dir = rom_folder();
        // Registered before the desktop's choice, and so it has taken number 1.
        ASSERT_TRUE(r.loop.session.machine_switch.request(machines::label(row.client)));
        r.loop.client_machine_request = row.client;
        r.edit([&](SharedState& s) { s.machine_request = row.desktop; });

        r.pass();

        EXPECT_EQ(r.loop.machine->kind(), row.desktop);
        const session::MachineSwitch& record = r.loop.session.machine_switch;
        EXPECT_EQ(record.target, machines::label(row.desktop));
        EXPECT_EQ(record.sequence, row.sequence);
        // In spite of its name the field holds the last number given out: after a single switch it
        // is 1 and not 2.
        EXPECT_EQ(record.next_sequence, row.sequence);
        EXPECT_EQ(record.state, session::SwitchState::Done);
    }
}

TEST(DesktopMachineSwitch, AnOpenInTheSamePassGoesToTheNewMachine) {
    silence_host_audio();
    const Path dir = test_support::scratch_dir("switch_open");
    std::vector<std::uint8_t> tap;
    const std::vector<std::uint8_t> header(17, 0x20);
    // One header block of 17 bytes with flag 0, enough for the file to be taken as a tape.
    test_support::append_tap_block(tap, 0x00, header);
    test_support::write_file(dir / "game.tap", tap);
    RequestLoop r;
    r.loop.args.roms_dir = rom_folder();
    r.edit([&](SharedState& s) {
        s.machine_request = MachineKind::Spectrum128K;
        s.open_path = dir / "game.tap";
        s.tape_play = true;
    });

    r.pass();

    ASSERT_EQ(r.loop.machine->kind(), MachineKind::Spectrum128K);
    const auto status = r.loop.machine->tape_status();
    ASSERT_TRUE(status);
    // The switch has to come first within the pass: a tape put into the old machine would have
    // gone with it.
    EXPECT_EQ(status->name, "game.tap");
}

// A Next with a card to take: a reset puts the PC back at 0.
struct NextLoop {
    RequestLoop r;
    Path dir = test_support::scratch_dir("next_sd");

    NextLoop() {
        test_support::write_file(dir / "tbblue_loader.rom", std::vector<std::uint8_t>(8192, 0));
        auto built = run::build_machine(MachineKind::SpectrumNext, std::nullopt, false, std::nullopt, dir,
                                        std::nullopt, std::nullopt, 0);
        // EXPECT and not ASSERT, because GoogleTest's fatal checks return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(built) << built.error().to_string();
        r.loop.machine = std::move(built->machine);
        r.machine = nullptr;
        advance();
    }
    // Moves the program counter off 0, so that a 0 found after a request can be put down to a
    // reset. Call it again after each reset before testing for the next one.
    void advance() {
        for (int i = 0; i < 3; ++i) r.loop.machine->run_frame();
        EXPECT_NE(r.loop.machine->pc(), 0);
    }
};

TEST(SdRequests, AttachAndEjectResetTheNextAndAFailedAttachDoesNot) {
    test_support::LogCapture log({"frontend::frame_loop"}, spdlog::level::warn);
    NextLoop n;
    RequestLoop& r = n.r;
    const Path card = spectrum_next_test::make_sd_image(n.dir, 34);

    r.edit([&](SharedState& s) {
        s.sd_attach_queue = {{1, card}};
        // Index is the slot, so slot 1 is asked for read-only and slot 0 is not.
        s.sd_read_only = {false, true};
    });
    r.pass();
    EXPECT_EQ(r.loop.machine->pc(), 0);
    // The pair holds slot 0 first and slot 1 second; an empty value is an empty slot.
    const auto slot = r.loop.machine->sd_slot_info().second;
    ASSERT_TRUE(slot);
    EXPECT_TRUE(slot->read_only);
    r.edit([&](SharedState& s) { EXPECT_EQ(s.sd_card_paths[1], card); });

    n.advance();
    // No frame runs between here and the check, so the counter must be unchanged to the byte; a
    // reset would have set it to 0.
    const std::uint16_t pc = r.loop.machine->pc();
    r.edit([&](SharedState& s) { s.sd_attach_queue = {{0, n.dir / "missing.img"}}; });
    r.pass();
    EXPECT_EQ(r.loop.machine->pc(), pc);
    EXPECT_EQ(log.texts(), Calls{"failed to attach SD slot 0: opening " + (n.dir / "missing.img").string() +
                                 ": No such file or directory"});
    // The path of a card that failed to attach is not kept for the slot.
    r.edit([&](SharedState& s) { EXPECT_FALSE(s.sd_card_paths[0]); });

    r.edit([&](SharedState& s) { s.sd_eject_queue = {1}; });
    r.pass();
    // The counter was off 0 since the last advance, and the failed attach did not reset it, so
    // this 0 comes from the eject.
    EXPECT_EQ(r.loop.machine->pc(), 0);
    EXPECT_FALSE(r.loop.machine->sd_slot_info().second);
    r.edit([&](SharedState& s) { EXPECT_FALSE(s.sd_card_paths[1]); });
}

// A card chosen in the settings goes into the configuration file as soon as
// it is attached or ejected; one that fails to attach never reaches it, and
// a card attached from the Media menu waits for the exit.
TEST(SdRequests, ACardChosenInTheSettingsIsWrittenOnceAttached) {
    // The configuration is looked up under HOME, so the test reads and writes a file in its own
    // folder.
    const Path home = test_support::scratch_dir("card_choice_home");
    ::setenv("HOME", home.c_str(), 1);
    const auto card_in_file = [](std::uint8_t slot) {
        // Read from the file each time: the question is what has been written, not what the loop
        // holds in memory.
        const config::Config config = config::Config::read();
        return slot == 0 ? config.paths.sd0 : config.paths.sd1;
    };
    RequestLoop r;
    const Path card = "/cards/boot.img";
    // The flag next to the queue is what marks a choice made in the settings; the queue alone is
    // what the Media menu leaves.
    const auto choose = [&](std::uint8_t slot) {
        r.edit([&](SharedState& s) {
            s.sd_attach_queue = {{slot, card}};
            s.sd_choice_to_config[slot] = true;
        });
    };

    r.machine->failing = {"attach_sd"};
    choose(0);
    r.pass();
    // The flag was set, but the attach failed first, so the file must not name a card that the
    // machine refused.
    EXPECT_FALSE(card_in_file(0));
    r.machine->failing.clear();
    // Both the queue entry and the flag have to be set again after the failed pass.
    choose(0);
    r.pass();
    EXPECT_EQ(card_in_file(0), card);

    // Ejecting with the flag set takes the card out of the file as well, which a start-up would
    // otherwise attach again.
    r.edit([](SharedState& s) {
        s.sd_eject_queue = {0};
        s.sd_choice_to_config[0] = true;
    });
    r.pass();
    EXPECT_FALSE(card_in_file(0));

    // No flag this time: the card is attached, yet the file stays without it.
    r.edit([&](SharedState& s) { s.sd_attach_queue = {{1, card}}; });
    r.pass();
    EXPECT_FALSE(card_in_file(1));
    // A flag that stayed up would send a later choice from the Media menu into the file.
    r.edit([](SharedState& s) { EXPECT_EQ(s.sd_choice_to_config, (std::array<bool, 2>{})); });
}

// Read-Only in the Media menu reaches the configuration file on the next
// pass, for a card attached again with it and for an empty slot alike.
TEST(SdRequests, AReadOnlyChangeIsWrittenAtOnce) {
    const Path home = test_support::scratch_dir("read_only_choice_home");
    ::setenv("HOME", home.c_str(), 1);
    RequestLoop r;
    // Slot 0 has a card by its path and slot 1 has none, the two cases the change has to handle.
    r.edit([](SharedState& s) { s.sd_card_paths[0] = "/cards/boot.img"; });
    const auto change = [&](std::uint8_t slot) {
        using session::ui_action::ConfirmCardChange;
        // Uses the menu's own command on the shared state; the pass after it does the writing, and
        // the file is then read back.
        r.edit([&](SharedState& s) { commands::apply_card_change(s, {slot, ConfirmCardChange::Change::ReadOnly}); });
        r.pass();
        const config::Config config = config::Config::read();
        return std::pair{config.paths.sd0_read_only, config.paths.sd1_read_only};
    };
    EXPECT_EQ(change(0), std::pair(true, false)) << "the card in slot 0";
    EXPECT_EQ(change(1), std::pair(true, true)) << "the empty slot 1";
    // The change is a toggle for its own slot: the file goes from (true, false) to (true, true) to
    // (false, true), and slot 1 keeps its setting while slot 0 is turned back.
    EXPECT_EQ(change(0), std::pair(false, true)) << "slot 0 writable again";
}

// A card chosen on a machine without SD slots (in Preferences, say) is kept
// with no error and no reset, and the Next switched to later starts with it.
TEST(SdRequests, ACardChosenWithoutSlotsIsKeptForTheNextMachineWithSlots) {
    silence_host_audio();
    test_support::LogCapture log({"frontend::frame_loop"}, spdlog::level::warn);
    RequestLoop r;
    ASSERT_NO_FATAL_FAILURE(run_a_48k(r));
    const Path card = spectrum_next_test::make_sd_image(test_support::scratch_dir("kept_sd"), 34);

    r.edit([&](SharedState& s) { s.sd_attach_queue = {{0, card}}; });
    r.pass();
    // Having no slots is not a failure: nothing is logged at warning level and no message is
    // shown.
    EXPECT_TRUE(log.texts().empty());
    r.edit([&](SharedState& s) {
        EXPECT_FALSE(s.message);
        EXPECT_EQ(s.sd_card_paths[0], card) << "kept in the configuration at exit";
        // The switch is asked for in the same edit as the checks, so the kept path is what the
        // next pass starts the Next with.
        s.machine_request = MachineKind::SpectrumNext;
    });
    r.pass();
    ASSERT_EQ(r.loop.machine->kind(), MachineKind::SpectrumNext);
    const auto slot = r.loop.machine->sd_slot_info().first;
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->file_name, "card.img");
    // The setting for slot 0 was never changed, so the card comes up writable.
    EXPECT_FALSE(slot->read_only);

    // Ejected on a machine without slots, the card is gone for the next one
    // too, which then does not start without it.
    r.edit([](SharedState& s) { s.machine_request = MachineKind::Spectrum48K; });
    r.pass();
    r.edit([](SharedState& s) { s.sd_eject_queue = {0}; });
    r.pass();
    r.edit([](SharedState& s) {
        // There was no slot to empty, but the remembered path has to go; left in place, the next
        // switch would attach a card the user had ejected.
        EXPECT_FALSE(s.sd_card_paths[0]);
        s.machine_request = MachineKind::SpectrumNext;
    });
    r.pass();
    // The switch is refused before the running machine is given up, so the 48K is still there.
    EXPECT_EQ(r.loop.machine->kind(), MachineKind::Spectrum48K);
    // The capture covers the whole test, so none of the earlier switches may have warned either.
    EXPECT_EQ(log.texts(), Calls{"not switching to the Next: no SD card in slot 0"});
}

// On a machine without SD slots a card path that names no file is refused
// as an attach to the Next would be, and not kept; and the Next chosen from
// the desktop with no card for slot 0 gives start-up's message instead of
// the firmware's failing boot.
TEST(SdRequests, AMissingCardIsNotKeptAndTheNextNeedsACard) {
    silence_host_audio();
    test_support::LogCapture log({"frontend::frame_loop"}, spdlog::level::warn);
    RequestLoop r;
    ASSERT_NO_FATAL_FAILURE(run_a_48k(r));
    // run_a_48k exchanges the machine but leaves the loop's own record of the model as it was, so
    // it is set here to match.
    r.loop.machine_kind = MachineKind::Spectrum48K;
    // The folder exists and the file does not, as with a mistyped name.
    const Path missing = test_support::scratch_dir("missing_sd") / "typo.img";

    r.edit([&](SharedState& s) { s.sd_attach_queue = {{0, missing}}; });
    r.pass();
    r.edit([&](SharedState& s) {
        EXPECT_FALSE(s.sd_card_paths[0]);
        EXPECT_EQ(s.message, (MessageBox{"Attach SD Card Failed", "Could not attach " + missing.string() +
                                                                     " to slot 0:\nNo such file or directory"}));
        // Cleared so that the message checked next must come from the refused switch and not from
        // the attach.
        s.message.reset();
        s.machine_request = MachineKind::SpectrumNext;
    });
    r.pass();
    EXPECT_EQ(r.loop.machine->kind(), MachineKind::Spectrum48K);
    r.edit([](SharedState& s) {
        ASSERT_TRUE(s.message);
        EXPECT_EQ(s.message->title, "No bootable SD card");
        // Marks the message as one that offers to fetch a card image, which an ordinary failure
        // box does not.
        EXPECT_TRUE(s.message->offers_download);
        EXPECT_TRUE(s.message->body.starts_with("The ZX Spectrum Next boots from an SD card in slot 0")) << s.message->body;
    });
}

// A card that opens copy-on-write when writing was asked for is shown as
// such in a message, not only in the log; one asked read-only is not.
TEST(SdRequests, ACardThatCannotBeWrittenIsReported) {
    NextLoop n;
    RequestLoop& r = n.r;
    const Path card = spectrum_next_test::make_sd_image(n.dir, 34);
    const int holder = ::open(card.c_str(), O_RDONLY | O_CLOEXEC);
    // An flock belongs to the open file and not to the process, so this second handle keeps the
    // machine's own open from getting the lock, just as another program would. It must stay open
    // until the last check.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    // Read-only is not asked for, so the card falling back to it is something the user has to be
    // told.
    r.edit([&](SharedState& s) { s.sd_attach_queue = {{1, card}}; });
    r.pass();
    r.edit([&](SharedState& s) {
        ASSERT_TRUE(s.message);
        EXPECT_EQ(s.message->title, "SD Card Read-Only");
        EXPECT_EQ(s.message->body, "The card in slot 1 could not be opened for writing:\n" + card.string() +
                                       "\n\nIt runs read-only (copy-on-write): what the machine writes to it is "
                                       "not saved to the image. The log says why.");
        s.message.reset();
        // The lock is still held, so the card opens no differently than before; the difference is
        // that read-only is now what was asked for.
        s.sd_read_only = {false, true};
        s.sd_attach_queue = {{1, card}};
    });
    r.pass();
    r.edit([&](SharedState& s) { EXPECT_FALSE(s.message); });
    ::close(holder);
}

// A card chosen on the 48K and locked by another process comes up
// copy-on-write when the switch to the Next attaches it: the desktop is told,
// and sees the card as read-only at once.
TEST(SdRequests, ACardLockedByAnotherProcessAndAttachedByASwitchIsReported) {
    silence_host_audio();
    RequestLoop r;
    ASSERT_NO_FATAL_FAILURE(run_a_48k(r));
    const Path card = spectrum_next_test::make_sd_image(test_support::scratch_dir("locked_sd"), 34);
    const int holder = ::open(card.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    // The 48K has no slots, so the path is just kept and the lock goes unnoticed at this point;
    // the card is first opened by the switch.
    r.edit([&](SharedState& s) { s.sd_attach_queue = {{0, card}}; });
    r.pass();
    r.edit([](SharedState& s) { s.machine_request = MachineKind::SpectrumNext; });
    r.pass();
    ASSERT_EQ(r.loop.machine->kind(), MachineKind::SpectrumNext);
    r.edit([&](SharedState& s) {
        ASSERT_TRUE(s.message);
        EXPECT_EQ(s.message->title, "SD Card Read-Only");
        EXPECT_NE(s.message->body.find("The card in slot 0 could not be opened for writing:\n" + card.string()),
                  std::string::npos)
            << s.message->body;
        // The slot's state has to be published by the pass of the switch itself, as no frame has
        // run since.
        ASSERT_TRUE(s.sd_slots[0]);
        EXPECT_TRUE(s.sd_slots[0]->read_only);
    });
    ::close(holder);
}

// A +3 with a disk in drive A whose first sector the controller has written,
// as a SAVE to the disk would.
struct ChangedDisk {
    // Tests start with unsaved changes on the disk: byte i of the first sector holds i, while the
    // file game.dsk still holds the filler E5.
    RequestLoop r;
    Path dir = test_support::scratch_dir("changed_disk");

    ChangedDisk() {
        silence_host_audio();
        for (const char* name : {"plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"}) {
            test_support::write_file(dir / name, std::vector<std::uint8_t>(16384, 0));
        }
        auto built = run::build_machine(MachineKind::SpectrumPlus3, std::nullopt, false, std::nullopt, dir,
                                        std::nullopt, std::nullopt, 0);
        EXPECT_TRUE(built) << built.error().to_string();
        r.loop.machine = std::move(built->machine);
        r.loop.machine_kind = MachineKind::SpectrumPlus3;
        // The recording machine is gone, as in run_a_48k.
        r.machine = nullptr;
        // Size code 2 means 128 << 2 = 512 bytes, which matches the length of the data. The filler
        // E5 differs from the 7 and 8 the tests later look for.
        const spectrum::Track track{{spectrum::Sector{0, 0, 1, 2, 0, 0, std::vector<std::uint8_t>(512, 0xE5)}}};
        test_support::write_file(dir / "game.dsk", disk_fixtures::build_image(disk_fixtures::Kind::Dsk, 1, {track}));
        // Inserted by way of the desktop's request and not into the controller directly, so the
        // loop knows the file's name, which the questions repeat.
        r.edit([&](SharedState& s) { s.disk_path = dir / "game.dsk"; });
        r.pass();
        // Has to follow the pass, as before it there is no disk in the drive to write to.
        write_first_sector(0);
    }

    // Holds only while the +3 is running. After a switch to the 48K the cast would name the wrong
    // type, so tests that switch look at the machine's kind or its drive status instead.
    spectrum::Fdc& fdc() { return static_cast<machines::SpectrumPlus2A&>(*r.loop.machine).bus().fdc; }

    // The sector's byte i becomes i + `offset`.
    void write_first_sector(std::uint8_t offset) {
        fdc().write_motor(0x08);
        // The nine bytes of the controller's write command, for sector 1 of size code 2. The 512
        // data bytes have to follow at once, and then the seven result bytes are read, without
        // which the controller would not take another command.
        for (const std::uint8_t byte : {0x45, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0x2A, 0xFF}) fdc().write_data(byte);
        // The value wraps at 256: with offset 0, byte 7 is 7 and byte 511 is FF; with offset 1,
        // byte 7 is 8.
        for (int i = 0; i < 512; ++i) fdc().write_data(static_cast<std::uint8_t>(i + offset));
        for (int i = 0; i < 7; ++i) (void)fdc().read_data();
        EXPECT_TRUE(r.loop.machine->drive_status().front().modified);
    }

    // Reads byte 7 of the first sector, not byte 0. It equals 7 + the offset last written, so it
    // tells which version of the disk is in the drive.
    std::uint8_t first_byte_in_drive() { return fdc().disk->tracks[0].sectors[0].data[7]; }

    // The machine's state as a savestate file.
    Path save_state(const char* name) {
        // Asks the machine directly and not through a request, so the loop's messages and the
        // disk's name are not affected.
        auto state = r.loop.machine->save_state(false);
        EXPECT_TRUE(state) << state.error().to_string();
        test_support::write_file(dir / name, *state);
        return dir / name;
    }
};

// Save Disk A As writes the disk as the machine changed it, in a file that
// reads back with the written sector; the changes then count as saved.
TEST(DiskChanges, SaveDiskAAsWritesTheChangedDisk) {
    ChangedDisk c;
    c.r.edit([&](SharedState& s) { s.disk_save_path = c.dir / "saved.dsk"; });
    c.r.pass();
    // Read with the image reader and not compared byte by byte, so the test depends on the sector
    // and not on how the file is laid out.
    const auto saved = spectrum::read_disk_image(c.dir / "saved.dsk");
    ASSERT_TRUE(saved) << saved.error().to_string();
    const std::vector<std::uint8_t>& data = saved->tracks.at(0).sectors.at(0).data;
    ASSERT_EQ(data.size(), 512u);
    EXPECT_EQ(data[7], 7);
    // 511 cut to eight bits is 255; the last byte shows that the whole sector was saved.
    EXPECT_EQ(data[511], 0xFF);
    EXPECT_FALSE(c.r.loop.machine->drive_status().front().modified);
    c.r.edit([&](SharedState& s) {
        EXPECT_FALSE(s.message);
        ASSERT_FALSE(s.drive_status.empty());
        // The published status has to agree with the machine after the same pass, or the desktop
        // would still warn about changes already saved.
        EXPECT_FALSE(s.drive_status.front().modified);
    });
}

// Ejecting (or switching the machine) with unsaved changes asks the desktop
// first; the answer decides: Cancel keeps the disk, Save writes it and then
// ejects, Discard ejects.
TEST(DiskChanges, DroppingAChangedDiskAsksFirst) {
    using Choice = session::DiskChangesAnswer::Choice;
    struct Row {
        const char* what;
        std::function<void(SharedState&)> request;
        Choice choice;
        // Whether the disk is out of the drive after the answer.
        bool dropped;
        session::DiskChangesQuestion::Cause cause;
    };
    using Cause = session::DiskChangesQuestion::Cause;
    const Row rows[] = {
        {"eject, cancelled", [](SharedState& s) { s.disk_eject_request = true; }, Choice::Cancel, false,
         Cause::Replace},
        {"eject, saved first", [](SharedState& s) { s.disk_eject_request = true; }, Choice::Save, true, Cause::Replace},
        {"eject, discarded", [](SharedState& s) { s.disk_eject_request = true; }, Choice::Discard, true,
         Cause::Replace},
        {"machine switch, cancelled", [](SharedState& s) { s.machine_request = MachineKind::Spectrum48K; },
         Choice::Cancel, false, Cause::Switch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ChangedDisk c;
        c.r.edit([&](SharedState& s) { row.request(s); });
        // This pass only raises the question; the eject or the switch itself is held back until
        // there is an answer.
        c.r.pass();
        ASSERT_EQ(c.r.loop.machine->kind(), MachineKind::SpectrumPlus3);
        EXPECT_EQ(c.first_byte_in_drive(), 7) << "the disk waits for the answer";
        const Path saved = c.dir / "answer.dsk";
        c.r.edit([&](SharedState& s) {
            const session::DiskChangesQuestion asked{"game.dsk", row.cause, MachineKind::Spectrum48K};
            EXPECT_EQ(s.disk_changes_question, asked);
            // Taken down as the desktop does when it answers, which also lets the last check
            // notice a question asked twice.
            s.disk_changes_question.reset();
            // A path goes with Save alone; Cancel and Discard write nothing.
            s.disk_changes_answer =
                session::DiskChangesAnswer{row.choice, row.choice == Choice::Save ? std::optional(saved) : std::nullopt};
        });
        c.r.pass();
        // A drive with no disk reports 0 sides. In the cancelled switch the +3 is still the
        // machine, so its drive can be asked.
        EXPECT_EQ(c.r.loop.machine->drive_status().front().sides == 0, row.dropped);
        EXPECT_EQ(std::filesystem::exists(saved), row.choice == Choice::Save);
        c.r.edit([&](SharedState& s) { EXPECT_FALSE(s.disk_changes_question); });
    }
}

// A ZQP client's line, run as the server runs it; its reply once given.
std::shared_ptr<std::optional<std::string>> client_line(FrameLoop& loop, const std::string& line) {
    // Shared with the callback below, because a reply may be given on a later pass, long after
    // this function has returned. An empty value means that the client is still waiting.
    auto reply = std::make_shared<std::optional<std::string>>();
    zqp::CommandContext context = command_context(loop);
    // The same callback serves a reply that is ready at once and one that answer_waiting_replies
    // delivers later.
    zqp::finish_reply(
        context, [&] { return zqp::control::execute("zqp", line, context); },
        [reply](std::string text, zqp::CommandContext&) {
            *reply = std::move(text);
            return std::string();
        });
    return reply;
}

// A client's switch that would drop a changed disk meets the desktop's
// question, and the client's reply follows the answer; headless nobody can
// answer: the switch goes ahead and the reply says what it cost.
TEST(DiskChanges, AClientsMachineSwitchAsksTheDesktopOrSaysWhatItDropped) {
    using Choice = session::DiskChangesAnswer::Choice;
    struct Row {
        const char* what;
        bool headless;
        // Not used in the headless row, where no question is put.
        Choice choice;  // the desktop's
        MachineKind after;
        const char* reply;
    };
    const Row rows[] = {
        {"desktop, cancelled", false, Choice::Cancel, MachineKind::SpectrumPlus3,
         "error: cancelled: disk A has unsaved changes"},
        {"desktop, discarded", false, Choice::Discard, MachineKind::Spectrum48K, "machine -> 48k"},
        {"desktop, saved first", false, Choice::Save, MachineKind::Spectrum48K, "machine -> 48k"},
        {"headless", true, Choice::Cancel, MachineKind::Spectrum48K,
         "machine -> 48k (the unsaved changes to disk A were dropped)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ChangedDisk c;
        // The 48K's ROM joins the four of the +3 in one folder, so either model can be built from
        // it.
        test_support::write_file(c.dir / "48.rom", std::vector<std::uint8_t>(16384, 0));
        c.r.loop.args.roms_dir = c.dir;
        c.r.loop.args.headless = row.headless;
        const auto reply = client_line(c.r.loop, "machine 48k");
        c.r.pass();
        // Gives the waiting client a chance to be answered too early, which the check for the
        // desktop rows would catch. In the headless row the switch is done by now and this
        // delivers the reply.
        answer_waiting_replies(c.r.loop);
        const Path saved = c.dir / "answer.dsk";
        if (!row.headless) {
            ASSERT_EQ(c.r.loop.machine->kind(), MachineKind::SpectrumPlus3);
            // Tests for the lack of a reply, not for an empty text.
            EXPECT_FALSE(*reply) << "the client waits for the answer";
            c.r.edit([&](SharedState& s) {
                // The cause differs from the desktop's own switch, so the window can say that a
                // client is asking.
                const session::DiskChangesQuestion asked{"game.dsk", session::DiskChangesQuestion::Cause::ClientSwitch,
                                                         MachineKind::Spectrum48K};
                EXPECT_EQ(s.disk_changes_question, asked) << "the question names the client's switch";
                s.disk_changes_question.reset();
                s.disk_changes_answer = session::DiskChangesAnswer{
                    row.choice, row.choice == Choice::Save ? std::optional(saved) : std::nullopt};
            });
            c.r.pass();
            // The pass carries out the answer and this call passes the outcome on to the client;
            // both are needed before the reply is looked at.
            answer_waiting_replies(c.r.loop);
        }
        EXPECT_EQ(c.r.loop.machine->kind(), row.after);
        EXPECT_EQ(*reply, row.reply);
        // Headless, a file would mean that something had been saved without anybody choosing it.
        EXPECT_EQ(std::filesystem::exists(saved), !row.headless && row.choice == Choice::Save);
        c.r.edit([&](SharedState& s) { EXPECT_FALSE(s.disk_changes_question); });
    }
}

// Loading a state brings the state's disk: over a changed disk the desktop
// is asked first, for its own Load State and for a client's loadstate, whose
// reply follows the answer; headless nobody can answer and the reply says
// what the load cost. The state's disk comes with no changes to ask about.
TEST(DiskChanges, LoadingAStateOverAChangedDiskAsksFirst) {
    using Choice = session::DiskChangesAnswer::Choice;
    using Cause = session::DiskChangesQuestion::Cause;
    struct Row {
        const char* what;
        bool client;
        bool headless;
        Choice choice;  // the desktop's
        bool loaded;
        const char* reply;  // after the state's path
    };
    const Row rows[] = {
        {"desktop, cancelled", false, false, Choice::Cancel, false, nullptr},
        {"desktop, discarded", false, false, Choice::Discard, true, nullptr},
        {"desktop, saved first", false, false, Choice::Save, true, nullptr},
        {"client, cancelled", true, false, Choice::Cancel, false, "error: cancelled: disk A has unsaved changes"},
        {"client, saved first", true, false, Choice::Save, true, "loaded {}"},
        {"client, headless", true, true, Choice::Cancel, true,
         "loaded {} (the unsaved changes to disk A were dropped)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ChangedDisk c;
        // The saved state carries the disk with it, so the two versions can be told apart
        // afterwards: 7 for the state's disk and 8 for the one changed since.
        const Path state = c.save_state("before.qlsv");  // byte 7 is 7
        c.write_first_sector(1);                         // and now 8
        c.r.loop.args.headless = row.headless;
        std::shared_ptr<std::optional<std::string>> reply;
        if (row.client) {
            reply = client_line(c.r.loop, "loadstate " + state.string());
        } else {
            // The desktop's way has no reply, and `reply` stays null; the checks on it below are
            // skipped for these rows.
            c.r.edit([&](SharedState& s) { s.load_state_path = state; });
        }
        c.r.pass();
        answer_waiting_replies(c.r.loop);
        const Path saved = c.dir / "answer.dsk";
        if (!row.headless) {
            // The load must not have happened yet: had the state come in first, its disk would
            // have replaced the changes the question is about.
            EXPECT_EQ(c.first_byte_in_drive(), 8) << "the disk waits for the answer";
            if (reply) EXPECT_FALSE(*reply) << "the client waits for the answer";
            c.r.edit([&](SharedState& s) {
                const session::DiskChangesQuestion asked{"game.dsk",
                                                         row.client ? Cause::ClientLoadState : Cause::LoadState};
                EXPECT_EQ(s.disk_changes_question, asked);
                s.disk_changes_question.reset();
                s.disk_changes_answer = session::DiskChangesAnswer{
                    row.choice, row.choice == Choice::Save ? std::optional(saved) : std::nullopt};
            });
            c.r.pass();
            answer_waiting_replies(c.r.loop);
        }
        EXPECT_EQ(c.first_byte_in_drive(), row.loaded ? 7 : 8);
        // Either the changed disk is still there with its changes, or the state's disk is, and
        // that one counts as unchanged although the state was taken from a modified drive.
        EXPECT_EQ(c.r.loop.machine->drive_status().front().modified, !row.loaded);
        // The reply comes from the table, so fmt needs it marked as a run-time format. A row
        // without {} simply does not use the path. The null replies belong to the desktop's rows
        // and never get here.
        if (reply) EXPECT_EQ(*reply, fmt::format(fmt::runtime(row.reply), state.string()));
        EXPECT_EQ(std::filesystem::exists(saved), row.choice == Choice::Save && !row.headless);
        c.r.edit([&](SharedState& s) { EXPECT_FALSE(s.disk_changes_question); });
    }
}

// A state's disk keeps the name of the disk it replaces only when it holds
// what that disk's file holds; any other is nobody's file: Save Disk A As
// and the questions then never name the file of the disk it replaced.
TEST(DiskChanges, AStatesDiskIsNotNamedAfterTheFileOfTheDiskItReplaced) {
    const struct Row {
        const char* inserted;
        const char* proposed;  // by Save Disk A As
        const char* asked;     // the question of an eject after a write
    } rows[] = {{"saved.dsk", "saved.dsk", "saved.dsk"}, {"game.dsk", "disk.dsk", "disk A"}};
    // The state holds the written sector, and so does saved.dsk, made from the same disk: over
    // that file the name stays. game.dsk still holds the filler, so over it the state's disk has
    // no file and gets the general names.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.inserted);
        ChangedDisk c;
        const Path state = c.save_state("written.qlsv");
        // Besides making the file, this settles the unsaved changes, so the insert that follows
        // goes ahead without a question.
        c.r.edit([&](SharedState& s) { s.disk_save_path = c.dir / "saved.dsk"; });
        c.r.pass();
        c.r.edit([&](SharedState& s) { s.disk_path = c.dir / row.inserted; });
        c.r.pass();
        c.r.edit([&](SharedState& s) { s.load_state_path = state; });
        c.r.pass();  // publishes the drive, as no frame does while paused
        EXPECT_EQ(c.first_byte_in_drive(), 7);
        EXPECT_FALSE(c.r.loop.machine->drive_status().front().modified);
        c.r.edit([&](SharedState& s) {
            // Runs the menu command itself to see the name its dialog would propose. The dialog is
            // one of several possible actions, and std::get throws if the command returned
            // another.
            const auto save_as = commands::find_command(commands::CommandId::DiskSaveA)->action(s);
            ASSERT_TRUE(save_as);
            EXPECT_EQ(std::get<session::ui_action::FileDialog>(*save_as).request.default_file_name, row.proposed);
        });
        // An unchanged disk would be ejected at once, so it is written to first to bring up the
        // question whose wording is tested.
        c.write_first_sector(1);
        c.r.edit([&](SharedState& s) { s.disk_eject_request = true; });
        c.r.pass();
        c.r.edit([&](SharedState& s) {
            ASSERT_TRUE(s.disk_changes_question);
            EXPECT_EQ(s.disk_changes_question->disk_name, row.asked);
        });
    }
}

// A client's loadstate of a file that is not a state of this machine fails
// at once, with no question about the changed disk.
TEST(DiskChanges, AClientsLoadstateOfAFileThatCannotLoadFailsBeforeAnyQuestion) {
    const struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string reply;
    } rows[] = {
        {"not a state", std::vector<std::uint8_t>(64, 'x'), "error: not a Quorlan savestate (bad magic)"},
        {"a 48K state", *machines::state::pack_savestate(2, {}, false),
         "error: savestate is for Spectrum 48K (created by Quorlan " + std::string(machines::state::creator) +
             "), but the current machine is Spectrum +3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ChangedDisk c;
        test_support::write_file(c.dir / "file.qlsv", row.bytes);
        const auto reply = client_line(c.r.loop, "loadstate " + (c.dir / "file.qlsv").string());
        // Looked at before any pass has run: the refusal is given with the command and does not
        // wait for the loop.
        EXPECT_EQ(*reply, row.reply);
        c.r.pass();
        // The pass would have raised a question left over from the command, so it is run before
        // looking.
        c.r.edit([&](SharedState& s) { EXPECT_FALSE(s.disk_changes_question); });
        // The failed load has neither replaced the disk nor marked its changes as saved.
        EXPECT_TRUE(c.r.loop.machine->drive_status().front().modified);
    }
}

// After Save Disk A As the disk belongs to the new file: the questions and
// the next Save… name it.
TEST(DiskChanges, SaveDiskAAsMakesTheNewFileTheDisks) {
    ChangedDisk c;
    c.r.edit([&](SharedState& s) { s.disk_save_path = c.dir / "copy.dsk"; });
    c.r.pass();
    // The save has settled the earlier changes, so a new write is needed for the eject to ask at
    // all.
    c.write_first_sector(1);
    c.r.edit([&](SharedState& s) { s.disk_eject_request = true; });
    c.r.pass();
    c.r.edit([&](SharedState& s) {
        EXPECT_EQ(s.disk_name, "copy.dsk");
        ASSERT_TRUE(s.disk_changes_question);
        EXPECT_EQ(s.disk_changes_question->disk_name, "copy.dsk");
    });
}

// A disk file that cannot be opened for writing (no write permission, which
// holds for root too) goes in write-protected, which a message says, and a
// save of its disk leaves it as it was.
TEST(DiskChanges, ADiskFileThatCannotBeWrittenIsWriteProtectedAndKept) {
    ChangedDisk c;
    const Path locked = c.dir / "locked.dsk";
    // Makes the file and settles the changes in one step, so the insert below meets an unchanged
    // disk and raises no question.
    c.r.edit([&](SharedState& s) { s.disk_save_path = locked; });
    c.r.pass();
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    // Kept from before the insert, to compare with after the refused save.
    const std::vector<std::uint8_t> before = *common::read_file(locked);
    c.r.edit([&](SharedState& s) { s.disk_path = locked; });
    c.r.pass();
    EXPECT_FALSE(c.fdc().disk->writable) << "the +3 finds it write-protected";
    c.r.edit([&](SharedState& s) {
        // The insert has to raise this level itself. It is applied on every pass, and left at
        // false it would take the protection off again on the next one.
        EXPECT_TRUE(s.disk_write_protect) << "Write Protect A shows it";
        ASSERT_TRUE(s.message);
        EXPECT_EQ(s.message->title, "Disk Write-Protected");
        s.message.reset();
        s.disk_write_protect = false;  // the user takes the protection off
    });
    c.r.pass();
    // Works now that the protection is off, and gives the save something that differs from the
    // file.
    c.write_first_sector(1);
    c.r.edit([&](SharedState& s) { s.disk_save_path = locked; });
    c.r.pass();
    // Taking the protection off in the drive does not make the file writable: the save fails and
    // the bytes are those from before.
    EXPECT_EQ(*common::read_file(locked), before);
    // A failed save must not count as one, or the next eject would drop the changes without
    // asking.
    EXPECT_TRUE(c.r.loop.machine->drive_status().front().modified);
    c.r.edit([&](SharedState& s) {
        ASSERT_TRUE(s.message);
        EXPECT_EQ(s.message->title, "Save Disk Failed");
    });
}

// A stop signal asks nobody: one line names the disk whose changes are lost
// and the signal, and dropping the machine adds none.
TEST(DiskChanges, AStopSignalLogsTheDiskItsChangesAreLostFrom) {
    ChangedDisk c;
    // Starts after the disk has been set up and listens to the disk image code as well as the
    // loop, so a second report from either would show.
    test_support::LogCapture log({"frontend::frame_loop", "spectrum::disk_image"}, spdlog::level::warn);
    c.r.edit([](SharedState& s) {
        // The signal's name goes with the request to quit; it is what the line in the log names as
        // the cause.
        s.stop_signal = "SIGTERM";
        s.quit = true;
    });
    FakeClock clock;
    run(c.r.loop, LoopServices{&clock, [](FrameLoop&) { return false; }, lookup_hit});
    // Dropped while the log is still being captured, so whatever is logged as the drive goes away
    // with its changed disk counts against the single line expected.
    c.r.loop.machine.reset();
    EXPECT_EQ(log.texts(),
              std::vector<std::string>{"disk A: the changes to game.dsk were not saved: the program was stopped by SIGTERM"});
}

}  // namespace
}  // namespace frontend::frame_loop
