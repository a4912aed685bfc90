/*
 * Opens the real main window on the test display and compares what it shows, and what it leaves in
 * the shared state, with fixed expectations. A test prepares a SharedState under its mutex, builds
 * the window over that state and finds the frame again in the toolkit's list of top-level windows.
 * From there it acts by keys and buttons sent through the X server, by events handed straight to
 * the frame, or by requests written into the shared state, and lets the event loop run until the
 * effect is there. The mutex is not held across those waits, since several wait conditions lock it
 * themselves. Hooks on modal dialogs answer the dialogs that open, so that no test stops at one.
 */
#include "desktop/main_window/main_window.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "desktop/input/files.hpp"
#include "desktop/main_window/offline_home.hpp"
#include "desktop/main_window/status_texts.hpp"
#include "frontend/commands/command.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::main_window {
namespace {

using frontend::session::SharedState;
using machines::MachineKind;

using test_support::dump_toolbar;
using test_support::handle_x_events;
using test_support::settle_until;
using test_support::settle_until_destroyed;
using test_support::utf8;
using test_support::xdotool;

// Writes a line per item and calls itself for a submenu with two more spaces of indent, so the
// golden text shows the nesting. Ids, kinds, accelerators and help texts are part of an item's
// line: changing one of them means changing the golden file too.
void dump_menu(std::ostream& out, const wxMenu& menu, const std::string& indent) {
    for (const wxMenuItem* item : menu.GetMenuItems()) {
        if (item->IsSeparator()) {
            out << indent << "separator\n";
        } else if (item->IsSubMenu()) {
            out << indent << "submenu \"" << utf8(item->GetItemLabel()) << "\" help \"" << utf8(item->GetHelp())
                << "\"\n";
            dump_menu(out, *item->GetSubMenu(), indent + "  ");
        } else {
            // wxITEM_NORMAL, wxITEM_CHECK and wxITEM_RADIO are 0, 1 and 2, so the kind is the
            // index here; a kind outside that range prints as "?".
            static constexpr const char* kinds[] = {"normal", "check", "radio"};
            const int kind = item->GetKind();
            std::string label = utf8(item->GetItemLabel());
            // The toolkit keeps the accelerator in the label behind a tab: "E&xit", tab, "Ctrl+Q"
            // becomes the label "E&xit" and the accel "Ctrl+Q". The accelerator is copied out
            // before resize cuts it off the label.
            const std::size_t tab = label.find('\t');
            const std::string accel = tab == std::string::npos ? "" : label.substr(tab + 1);
            if (tab != std::string::npos) label.resize(tab);
            out << indent << item->GetId() << ' ' << (kind >= 0 && kind <= 2 ? kinds[kind] : "?") << " \"" << label
                << "\" accel \"" << accel << "\" help \"" << utf8(item->GetHelp()) << "\"\n";
        }
    }
}

std::string dump_menu_bar(const wxMenuBar& bar) {
    std::ostringstream out;
    for (std::size_t i = 0; i < bar.GetMenuCount(); ++i) {
        out << "menu \"" << utf8(bar.GetMenuLabel(i)) << "\"\n";
        dump_menu(out, *bar.GetMenu(i), "  ");
    }
    return out.str();
}

// Reads the expected text from the source tree. A file that cannot be opened gives an empty text,
// so the comparison fails and prints the dump.
std::string golden(const char* name) {
    std::ifstream file(test_support::source_dir() / "tests/desktop/main_window" / name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Finds the window by the start of its title and returns the first match. A closed frame can stay
// in the list until the event loop deletes it, hence the IsBeingDeleted test: without it a loop
// that opens windows one after another could get the old one.
wxFrame* main_frame() {
    for (wxWindow* window : wxTopLevelWindows) {
        auto* frame = dynamic_cast<wxFrame*>(window);
        if (frame != nullptr && !frame->IsBeingDeleted() && utf8(frame->GetTitle()).starts_with("Quorlan")) {
            return frame;
        }
    }
    return nullptr;
}

// The canvas: the frame's child that is no bar.
wxWindow* canvas_of(wxFrame& frame) {
    // GetStatusBar and GetToolBar give null for a bar the frame lacks, and no child equals null,
    // so the test holds with or without bars.
    for (wxWindow* child : frame.GetChildren()) {
        if (child != frame.GetStatusBar() && child != frame.GetToolBar()) return child;
    }
    return nullptr;
}

// Keeps one main window open at a time over `shared`. A test that opens several closes the one
// before the next open(); TearDown closes what is left.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLAN_REQUIRE_DISPLAY();
        setenv("QUORLAN_NO_GL", "", 1);  // the GL choice has tests of its own
        // The home has to be in place before open() builds the window. A fatal failure inside this
        // call also keeps the test body from running, because GoogleTest looks for one when SetUp
        // returns.
        test::use_offline_home("main_window_home");
    }
    // GoogleTest calls this after a skipped or failed SetUp too, when there may be no window, so
    // the frame is tested for null. The log is read after the close, which lets lines written
    // until then count.
    void TearDown() override {
        if (wxFrame* frame = main_frame()) close(*frame);
        EXPECT_TRUE(update_log.matching("update check: querying").empty())
            << "the start-up update check went out to the network";
    }

    // A forced close cannot be vetoed. The toolkit destroys the frame later, from its event loop,
    // so this waits for that; the reference is dangling when it returns.
    static void close(wxFrame& frame) {
        frame.Close(true);
        settle_until_destroyed(frame);
    }

    // `prepare` runs after the defaults and can override them. It is called with the mutex held,
    // so it must not lock it again. The returned frame is owned by the toolkit and is valid until
    // it is closed.
    wxFrame& open(const std::function<void(SharedState&)>& prepare = {}) {
        {
            std::lock_guard lock(shared->mutex);
            shared->current_machine = MachineKind::Spectrum48K;
            shared->cursor_mode = frontend::session::CursorMode::SinclairJoystick;
            if (prepare) prepare(*shared);
        }
        build_main_window(shared);
        wxFrame* frame = main_frame();
        EXPECT_NE(frame, nullptr);
        test_support::MapWatch mapped(*frame);
        // The first texts, before a pointer over a tool can put its help there.
        first_status_texts.clear();
        if (wxStatusBar* bar = frame->GetStatusBar()) {
            for (int field = 0; field < bar->GetFieldsCount(); ++field) {
                first_status_texts.push_back(utf8(bar->GetStatusText(field)));
            }
        }
        EXPECT_TRUE(mapped.wait());
        handle_x_events();
        return *frame;
    }

    // Built with the fixture, before SetUp, so that it is listening when the window starts;
    // TearDown searches it.
    test_support::LogCapture update_log{{"frontend::update_check"}, spdlog::level::info};
    std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
    // The status bar's texts by field number as open() found them, refilled at each open().
    std::vector<std::string> first_status_texts;
};

// The dumps are compared as whole texts, and a mismatch prints the new dump in full, which can be
// held against the golden file.
TEST_F(MainWindowTest, MenusToolbarStatusBarAndTitle) {
    wxFrame& frame = open();
    EXPECT_EQ(utf8(frame.GetTitle()), "Quorlan — 48K — 100%");
    ASSERT_NE(frame.GetMenuBar(), nullptr);
    const std::string menus = dump_menu_bar(*frame.GetMenuBar());
    EXPECT_EQ(menus, golden("menus_golden.txt")) << menus;
    ASSERT_NE(frame.GetToolBar(), nullptr);
    const std::string tools = dump_toolbar(*frame.GetToolBar());
    EXPECT_EQ(tools, golden("toolbar_golden.txt")) << tools;
    ASSERT_NE(frame.GetStatusBar(), nullptr);
    EXPECT_EQ(utf8(frame.GetStatusBar()->GetName()), "statusbar");
    // Fields 0 and 1 show the machine and the cursor mode that open() put in the state, and field
    // 4 the speed.
    EXPECT_EQ(first_status_texts, (std::vector<std::string>{"ZX Spectrum 48K", "Sinclair", "", "", "100%", ""}));
    // The speed field holds its longest text; the processor picture sits in
    // its own field, clear of the machine name.
    wxStatusBar& bar = *frame.GetStatusBar();
    wxRect machine;
    wxRect cpu;
    wxRect speed;
    ASSERT_TRUE(bar.GetFieldRect(0, machine) && bar.GetFieldRect(3, cpu) && bar.GetFieldRect(4, speed));
    EXPECT_GE(speed.width, bar.GetTextExtent(wxString::FromUTF8(speed_text(999, 28.0f, true))).x + 8);
    wxWindow* picture = nullptr;
    // The picture has no name to look for, so its 16 by 16 size picks it out among the bar's
    // children.
    for (wxWindow* child : bar.GetChildren()) {
        if (child->GetSize() == wxSize(16, 16)) picture = child;
    }
    ASSERT_NE(picture, nullptr);
    // The picture may reach its place some events after the map. The wait's own result is dropped,
    // as the EXPECT below tests the same condition and reports it; other tests here follow the
    // same pattern.
    settle_until([&] { return cpu.Contains(picture->GetRect()); });
    EXPECT_TRUE(cpu.Contains(picture->GetRect()));
    EXPECT_FALSE(machine.Intersects(picture->GetRect()));
    // Full Screen follows the frame.
    const wxMenuItem* full_screen = frame.GetMenuBar()->FindItem(6050);
    ASSERT_NE(full_screen, nullptr);
    EXPECT_FALSE(full_screen->IsChecked());
}

TEST_F(MainWindowTest, CanvasIsTheScaledPicture) {
    // The size is the machine's picture times the scale: 352 by 296 at 2 is 704 by 592 and at 3 is
    // 1056 by 888, while the Next's 320 by 256 at 2 is 640 by 512.
    struct Row {
        MachineKind kind;
        std::uint8_t scale;
        wxSize size;
    } const rows[] = {
        {MachineKind::Spectrum48K, 2, {704, 592}},
        {MachineKind::SpectrumNext, 2, {640, 512}},
        {MachineKind::Spectrum128K, 3, {1056, 888}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.kind));
        wxFrame& frame = open([&](SharedState& s) {
            s.current_machine = row.kind;
            s.scale = row.scale;
        });
        // A wxFrame leaves its bars out of the client size, so the frame's client area and the
        // canvas must agree exactly.
        EXPECT_EQ(frame.GetClientSize(), row.size);
        wxWindow* canvas = canvas_of(frame);
        ASSERT_NE(canvas, nullptr);
        EXPECT_EQ(canvas->GetSize(), row.size);
        // Without this style the toolkit can keep Tab, Enter and the arrow keys for moving between
        // controls, and the canvas would not get them as keys.
        EXPECT_TRUE(canvas->GetWindowStyleFlag() & wxWANTS_CHARS);
        close(frame);
    }
}

// Ctrl+2 at 2× after a resize by hand gives the 2× window back; the
// scale's menu item stays the one checked.
TEST_F(MainWindowTest, ChoosingTheCurrentScaleAppliesItAgain) {
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
    wxFrame& frame = open([](SharedState& s) { s.scale = 2; });
    // This size belongs to no scale, so the return to 704 by 592 can come only from the key. The
    // resize is waited for first, as one arriving late could undo the key's effect.
    frame.SetClientSize(500, 300);
    settle_until([&] { return frame.GetClientSize() == wxSize(500, 300); });
    // xdotool's keys go to the window that has the X focus, so the frame must be active before the
    // first key is sent.
    frame.Raise();
    canvas_of(frame)->SetFocus();
    settle_until([&] { return frame.IsActive(); });
    ASSERT_EQ(xdotool("key ctrl+2"), 0);
    settle_until([&] { return frame.GetClientSize() == wxSize(704, 592); });
    EXPECT_EQ(frame.GetClientSize(), wxSize(704, 592));
    const wxMenuBar& menus = *frame.GetMenuBar();
    // Item 6046 is the 2× one and 6047 the 3× one. Choosing 2× again must neither clear its mark
    // nor move it to a neighbour.
    EXPECT_FALSE(menus.FindItem(6045)->IsChecked());
    EXPECT_TRUE(menus.FindItem(6046)->IsChecked());
    ASSERT_EQ(xdotool("key ctrl+3"), 0);
    settle_until([&] { return frame.GetClientSize() == wxSize(1056, 888); });
    EXPECT_EQ(frame.GetClientSize(), wxSize(1056, 888));
    EXPECT_FALSE(menus.FindItem(6046)->IsChecked());
    EXPECT_TRUE(menus.FindItem(6047)->IsChecked());
}

TEST_F(MainWindowTest, StoredGeometryIsAppliedUnchanged) {
    // 812 by 701 is not a multiple of the picture, so a window that took its size from the scale
    // instead would fail the check.
    wxFrame& frame = open([](SharedState& s) { s.initial_window = frontend::config::Window{40, 30, 812, 701}; });
    // The size is the client area's, kept when the window manager's
    // decorations come: still so a while after the map. Where the window
    // lands is the window manager's choice.
    test_support::settle(std::chrono::milliseconds(600));
    EXPECT_EQ(frame.GetClientSize(), wxSize(812, 701));
}

// The menu bar is absent altogether, while the other two bars exist and are hidden; code that uses
// the frame has to allow for a null menu bar but finds the status bar and toolbar.
TEST_F(MainWindowTest, PlayerModeHasNoMenuBarAndStartsFullScreen) {
    wxFrame& frame = open([](SharedState& s) {
        s.player_mode = true;
        s.fullscreen = true;
        s.show_statusbar = false;
        s.show_toolbar = false;
    });
    EXPECT_EQ(frame.GetMenuBar(), nullptr);
    EXPECT_TRUE(frame.IsFullScreen());
    ASSERT_NE(frame.GetStatusBar(), nullptr);
    EXPECT_FALSE(frame.GetStatusBar()->IsShown());
    ASSERT_NE(frame.GetToolBar(), nullptr);
    EXPECT_FALSE(frame.GetToolBar()->IsShown());
}

// F11 with "Hide the status bar in full screen" off (the default) keeps the
// status bar; with it on the bar goes.
TEST_F(MainWindowTest, FullScreenHidesTheStatusBarOnlyWhenTheSettingSaysSo) {
    for (const bool autohide : {false, true}) {
        SCOPED_TRACE(autohide);
        wxFrame& frame = open([&](SharedState& s) { s.autohide_statusbar = autohide; });
        ASSERT_NE(frame.GetStatusBar(), nullptr);
        {
            std::lock_guard lock(shared->mutex);
            shared->full_screen_request = true;
        }
        // Waits for the frame and the bar together, since the bar may change after the frame has
        // gone full screen. For autohide false the bar must be shown, for true hidden.
        settle_until([&] { return frame.IsFullScreen() && frame.GetStatusBar()->IsShown() == !autohide; });
        EXPECT_TRUE(frame.IsFullScreen());
        EXPECT_EQ(frame.GetStatusBar()->IsShown(), !autohide);
        close(frame);
    }
}

TEST_F(MainWindowTest, CloseRecordsGeometryAndQuits) {
    wxFrame& frame = open([](SharedState& s) { s.initial_window = frontend::config::Window{50, 60, 700, 600}; });
    // Read before the close, as the frame is gone afterwards. The expected position comes from the
    // frame and not from the 50, 60 asked for, because the window manager may place it elsewhere.
    const wxPoint position = frame.GetPosition();
    const wxSize client = frame.GetClientSize();
    // An unforced close, the kind a user's click makes, which the window may veto. With no unsaved
    // disk in the state it goes through.
    frame.Close(false);
    settle_until_destroyed(frame);
    std::lock_guard lock(shared->mutex);
    EXPECT_TRUE(shared->quit);
    EXPECT_FALSE(shared->fullscreen_at_close);
    EXPECT_EQ(shared->final_window, (frontend::config::Window{position.x, position.y, client.x, client.y}));
}

TEST_F(MainWindowTest, CloseWhileMaximisedOrFullScreenRecordsNoGeometry) {
    for (const bool full_screen : {false, true}) {
        SCOPED_TRACE(full_screen);
        wxFrame& frame = open();
        if (full_screen) {
            frame.ShowFullScreen(true);
        } else {
            frame.Maximize();
        }
        // Both changes are requests to the window manager and take effect some events later.
        // Closing before that would record the ordinary geometry.
        settle_until([&] { return full_screen ? frame.IsFullScreen() : frame.IsMaximized(); });
        frame.Close(false);
        settle_until_destroyed(frame);
        std::lock_guard lock(shared->mutex);
        // No geometry is stored in either case; fullscreen_at_close is what tells the two apart.
        EXPECT_FALSE(shared->final_window);
        EXPECT_EQ(shared->fullscreen_at_close, full_screen);
    }
}

// Catches the file dialogs that open: the folder each starts in and the name
// it proposes; then cancels it.
class FileDialogSpy final : public wxModalDialogHook {
public:
    // The toolkit keeps a pointer to a registered hook, so the object must stay where it is,
    // cannot be copied, and takes itself off the list when it goes.
    FileDialogSpy() { Register(); }
    ~FileDialogSpy() override { Unregister(); }
    FileDialogSpy(const FileDialogSpy&) = delete;
    FileDialogSpy& operator=(const FileDialogSpy&) = delete;

    struct Seen {
        std::string folder;
        std::string name;
    };
    std::vector<Seen> seen;

protected:
    // The toolkit calls this just before a dialog is shown modally. Returning wxID_NONE lets it go
    // on; another value would become the dialog's result without its being shown. Dialogs of other
    // kinds pass untouched.
    int Enter(wxDialog* dialog) override {
        auto* files = dynamic_cast<wxFileDialog*>(dialog);
        if (files == nullptr) return wxID_NONE;
        seen.push_back({utf8(files->GetDirectory()), utf8(files->GetFilename())});
        // The dialog is not modal yet at this point, so the cancel is queued and runs from the
        // event loop. A dialog that passes the hook twice gets two cancels, and IsModal keeps the
        // second from ending it again.
        wxTheApp->CallAfter([files] {
            if (files->IsModal()) files->EndModal(wxID_CANCEL);
        });
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

// A file dialog opens in the folder a file was last chosen from, and Save
// Disk A As proposes the name of the disk in the drive.
TEST_F(MainWindowTest, FileDialogsOpenInTheLastFolderWithTheDisksName) {
    const std::filesystem::path folder = test_support::scratch_dir("main_window_dialog_folder");
    open([&](SharedState& s) {
        s.current_machine = MachineKind::SpectrumPlus3;
        s.drive_status = {spectrum::DriveEntry{.sides = 1, .has_file = true}};
        s.disk_name = "Head Over Heels.dsk";
    });
    // Plays the earlier choice that leaves its folder remembered. It is called without the mutex
    // held, unlike the command's action below.
    EXPECT_FALSE(desktop::input::apply_file_choice(*shared, frontend::session::FileDialogPurpose::InsertDiskA, 0,
                                                   folder / "Head Over Heels.dsk"));
    FileDialogSpy spy;
    {
        std::lock_guard lock(shared->mutex);
        // The path is cleared under the same lock that sets the action, so code that takes the
        // mutex sees both changes or neither.
        shared->disk_path.reset();
        shared->pending_action = frontend::commands::find_command(frontend::commands::CommandId::DiskSaveA)
                                     ->action(*shared);
    }
    settle_until([&] { return !spy.seen.empty(); });
    // The toolkit's file dialog passes the hook once more on its way in.
    ASSERT_FALSE(spy.seen.empty());
    EXPECT_EQ(spy.seen.front().folder, folder.string());
    EXPECT_EQ(spy.seen.front().name, "Head Over Heels.dsk");
    // Lets the cancelled dialog finish while the spy is still registered.
    handle_x_events();
}

// Answers every message dialog with `answer` and notes its title.
class DialogAnswers final : public wxModalDialogHook {
public:
    explicit DialogAnswers(int answer) : answer_(answer) { Register(); }
    ~DialogAnswers() override { Unregister(); }
    DialogAnswers(const DialogAnswers&) = delete;
    DialogAnswers& operator=(const DialogAnswers&) = delete;

    std::vector<std::string> titles;
    // Dialogs that have returned. A title is added as a dialog opens, so this count, not `titles`,
    // is what shows that the answer has been given.
    int closed = 0;

protected:
    int Enter(wxDialog* dialog) override {
        titles.push_back(utf8(dialog->GetTitle()));
        // The answer is copied into the lambda, which may run later and so does not reach back
        // into this object.
        wxTheApp->CallAfter([dialog, answer = answer_] {
            if (dialog->IsModal()) dialog->EndModal(answer);
        });
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { ++closed; }

private:
    int answer_;
};

// Ejecting the running Next's card asks first: Cancel keeps it.
TEST_F(MainWindowTest, EjectingTheRunningNextsCardAsksFirst) {
    open([](SharedState& s) {
        s.current_machine = MachineKind::SpectrumNext;
        s.sd_card_paths[0] = "/cards/boot.img";
    });
    // Cancel comes first because it leaves the card in the slot for the Yes turn. The hook is made
    // anew for each answer, so its titles and count start from nothing.
    for (const int answer : {wxID_CANCEL, wxID_YES}) {
        SCOPED_TRACE(answer);
        DialogAnswers dialogs(answer);
        {
            std::lock_guard lock(shared->mutex);
            shared->pending_action =
                frontend::commands::find_command(frontend::commands::CommandId::Sd0Eject)->action(*shared);
        }
        ASSERT_TRUE(settle_until([&] { return dialogs.closed > 0; }));
        EXPECT_EQ(dialogs.titles, std::vector<std::string>{"Eject SD Card"});
        // The answer is carried out as the dialog returns.
        if (answer == wxID_YES) {
            // Yes leaves something to wait for; Cancel must leave the queue empty. The condition
            // takes the mutex itself, so the lock for the check comes after the wait.
            settle_until([&] {
                std::lock_guard lock(shared->mutex);
                return !shared->sd_eject_queue.empty();
            });
        }
        std::lock_guard lock(shared->mutex);
        EXPECT_EQ(shared->sd_eject_queue, answer == wxID_YES ? std::vector<std::uint8_t>{0} : std::vector<std::uint8_t>{});
    }
    handle_x_events();
}

// Keys, buttons and the wheel through the X server on the real window, with
// and without the menu bar; menu ids and dropped files through the toolkit.
TEST_F(MainWindowTest, InputReachesTheSharedState) {
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
    for (const bool player_mode : {false, true}) {
        SCOPED_TRACE(player_mode ? "player mode" : "with menus");
        wxFrame& frame = open([&](SharedState& s) { s.player_mode = player_mode; });
        wxWindow* canvas = canvas_of(frame);
        ASSERT_NE(canvas, nullptr);
        frame.Raise();
        canvas->SetFocus();
        settle_until([&] { return frame.IsActive(); });
        // Runs `look` with the mutex held and lets go on return. No wait or xdotool call belongs
        // inside it, as the window needs to go on working between the steps.
        const auto state = [&](const std::function<void(SharedState&)>& look) {
            std::lock_guard lock(shared->mutex);
            look(*shared);
        };

        // F1 opens the debugger with one pause request, F1 again closes it.
        ASSERT_EQ(xdotool("key F1"), 0);
        state([](SharedState& s) {
            EXPECT_TRUE(s.debugger_visible);
            EXPECT_EQ(s.debugger_request,
                      frontend::session::DebuggerRequest{frontend::session::DebuggerCode::Pause});
            // Taken out so that the second F1 is seen to add no request of its own.
            s.debugger_request.reset();
        });
        // The debugger window, once shown, takes the focus; F1 goes to the
        // main window again.
        settle_until([] {
            for (wxWindow* window : wxTopLevelWindows) {
                auto* debugger = dynamic_cast<wxFrame*>(window);
                if (debugger != nullptr && utf8(debugger->GetTitle()) == "Quorlan — Debugger") {
                    return debugger->IsActive();
                }
            }
            return false;
        });
        frame.Raise();
        canvas->SetFocus();
        settle_until([&] { return frame.IsActive(); });
        ASSERT_EQ(xdotool("key F1"), 0);
        state([](SharedState& s) {
            EXPECT_FALSE(s.debugger_visible);
            EXPECT_FALSE(s.debugger_request);
        });

        // Ctrl+R is the accelerator's, with or without the menus: no key is
        // held for it.
        ASSERT_EQ(xdotool("key ctrl+r"), 0);
        state([&](SharedState& s) {
            EXPECT_TRUE(s.reset_request);
            EXPECT_TRUE(s.held_keys.empty());
            EXPECT_EQ(s.key_matrix, frontend::session::kAllKeysUp);
            // Put back to false, so that the menu ids near the end have to set it anew.
            s.reset_request = false;
        });

        // A held key goes when another window becomes active.
        ASSERT_EQ(xdotool("keydown q"), 0);
        state([](SharedState& s) {
            EXPECT_EQ(s.held_keys.size(), 1u);
            // Matrix row 2 holds Q, W, E, R and T from bit 0 up, and a pressed key clears its bit:
            // Q alone turns 0xFF into 0xFE.
            EXPECT_EQ(s.key_matrix[2], 0xFE);
        });
        // With the other window active, the release of q goes there and not to the canvas, so the
        // key would stay down for good if losing the focus did not let it go.
        auto* other = new wxFrame(nullptr, wxID_ANY, "Other window");
        other->Show();
        other->Raise();
        settle_until([&] {
            std::lock_guard lock(shared->mutex);
            return shared->held_keys.empty();
        });
        state([](SharedState& s) {
            EXPECT_TRUE(s.held_keys.empty());
            EXPECT_EQ(s.key_matrix, frontend::session::kAllKeysUp);
        });
        ASSERT_EQ(xdotool("keyup q"), 0);
        // Top-level windows are destroyed by the toolkit; Destroy asks for that, and a plain
        // delete could leave events pending for a dead window.
        other->Destroy();
        frame.Raise();
        settle_until([&] { return frame.IsActive(); });

        // Buttons count only while captured; a release always clears.
        const wxPoint centre = canvas->ClientToScreen(wxPoint(canvas->GetSize().x / 2, canvas->GetSize().y / 2));
        ASSERT_EQ(xdotool("mousemove " + std::to_string(centre.x) + " " + std::to_string(centre.y)), 0);
        ASSERT_EQ(xdotool("mousedown 3"), 0);
        state([](SharedState& s) {
            EXPECT_EQ(s.mouse_buttons, 0);
            s.mouse_captured = true;
        });
        // Button 3 is still down from before the capture and must not appear: the state is 1, the
        // left button alone.
        ASSERT_EQ(xdotool("mousedown 1"), 0);
        // X reports a wheel notch upwards as a click of button 4, so two clicks make a wheel count
        // of 2.
        ASSERT_EQ(xdotool("click 4"), 0);
        ASSERT_EQ(xdotool("click 4"), 0);
        state([](SharedState& s) {
            EXPECT_EQ(s.mouse_buttons, 1);
            EXPECT_EQ(s.mouse_wheel, 2);
            s.mouse_captured = false;
        });
        // The capture has ended with button 1 still down in the state; its release must clear it
        // all the same.
        ASSERT_EQ(xdotool("mouseup 1"), 0);
        ASSERT_EQ(xdotool("mouseup 3"), 0);
        state([](SharedState& s) { EXPECT_EQ(s.mouse_buttons, 0); });

        // The first dropped file that the program opens is opened.
        auto* drop = dynamic_cast<wxFileDropTarget*>(canvas->GetDropTarget());
        ASSERT_NE(drop, nullptr);
        wxArrayString dropped;
        // The test creates neither file, so the choice goes by the name. The capital extension
        // shows that case does not matter.
        dropped.Add("/tmp/notes.txt");
        dropped.Add("/tmp/GAME.TZX");
        EXPECT_TRUE(drop->OnDropFiles(0, 0, dropped));
        state([](SharedState& s) { EXPECT_EQ(s.open_path, std::filesystem::path("/tmp/GAME.TZX")); });

        // Menu ids reach their command; an id past the last reaches none.
        for (const int id : {6063, 6002, 5014}) {
            wxCommandEvent event(wxEVT_MENU, id);
            // The event is handled before this call returns, so the state can be checked without a
            // wait.
            frame.ProcessWindowEvent(event);
        }
        state([](SharedState& s) {
            EXPECT_TRUE(s.reset_request);
            EXPECT_EQ(s.pending_action, frontend::session::UiAction{frontend::session::ui_action::About{}});
            // Taken back before events run again; otherwise the window would carry the action out
            // while close() waits.
            s.pending_action.reset();
        });
        close(frame);
        // The second turn gets a state of its own, so that nothing the first window left in the
        // old one reaches it.
        shared = std::make_shared<SharedState>();
    }
}

}  // namespace
}  // namespace desktop::main_window
