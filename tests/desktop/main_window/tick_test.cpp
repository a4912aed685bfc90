/*
 * Drives the window's periodic tick against a fake window layer and a clock moved by hand, so no
 * real window or waiting is needed. A test changes the shared state under its mutex, or the fake's
 * own fields, runs a tick and compares the recorded calls, texts and messages. The fake's dialogs
 * can run a callback before they return, which lets one tick start inside another. The SD area
 * refreshes every 150 ms and the texts every second, so the length of each step decides which
 * calls turn up. The StatusTexts tests call the text and picture functions directly.
 */
#include "desktop/main_window/tick.hpp"

#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <wx/defs.h>

#include "common/utf8.hpp"

namespace desktop::main_window {
namespace {

using frontend::session::SharedState;
using frontend::session::UiAction;
using machines::MachineKind;
using namespace std::chrono_literals;

// The names stand in the order of the variant's alternatives, because index() picks them by
// position. A new alternative needs its name at the same place, or the lookup gives a wrong name
// or runs past the array.
std::string action_name(const UiAction& action) {
    static constexpr const char* names[] = {"FileDialog", "Message", "Preferences", "About",
                                            "Setup",      "OpenUrl", "ScanSdCard",  "Exit"};
    return names[action.index()];
}

// Records every window call as a line; dialogs answer from a queue and may
// run a nested tick, as a modal loop's timer would.
class FakeWindows final : public WindowLayer {
public:
    explicit FakeWindows(SharedState& shared) : shared_(shared) {}

    // Holds the calls in order, but not all of them: the title, the pause tool, the status texts
    // and the SD pictures only overwrite the fields below, and repaint leaves no trace. A test
    // that expects an empty list therefore says nothing about those.
    std::vector<std::string> calls;
    std::deque<int> answers;  // for show_message; wxID_CANCEL when empty
    // Runs once: dialog() moves it out before calling it, so a dialog opened by the nested tick
    // does not start it again. Set it anew for each dialog that needs it.
    std::function<void()> inside_dialog;
    bool dialog_elsewhere = false;  // one the tick did not open
    bool closed = false;
    bool placed = true;
    bool full_screen = false;
    bool maximised = false;
    bool menu_bar = true;
    bool toolbar = true;
    bool pictures = true;
    // Wider than the fixed fields of the layouts used here (400 for a 48K, 452 for the Next), so
    // fitting leaves the widths as the layout gives them.
    int bar_width = 600;
    std::optional<ClientSize> room;  // none: the screen is not known
    ClientSize client{352, 296};
    std::vector<int> widths;
    std::vector<std::string> texts;
    std::string title;
    std::optional<bool> pause_tool;
    std::array<SdIcon, 2> sd_icons{};
    std::array<std::string, 2> sd_tips;
    std::vector<dialogs::MessageDialogContent> messages;
    frontend::session::DiskChangesAnswer disk_answer;
    // Counts callbacks that found the shared mutex in the wrong state: the menus expect it held,
    // the dialogs expect it free. The fixture's destructor wants zero.
    int lock_violations = 0;

    bool frame_exists() const override { return !closed; }
    bool frame_placed() const override { return placed; }
    bool is_full_screen() const override { return full_screen; }
    bool is_maximised() const override { return maximised; }
    ClientSize client_size() const override { return client; }
    // Only records the request; `client` keeps its value, so later ticks still see the old size
    // unless the test changes it.
    void set_client_size(int width, int height) override { calls.push_back(fmt::format("client {}x{}", width, height)); }
    std::optional<ClientSize> client_room() const override { return room; }
    void show_full_screen(bool on) override {
        full_screen = on;
        calls.push_back(fmt::format("full screen {}", on));
    }
    void close_frame() override {
        closed = true;
        calls.push_back("close");
    }
    void set_title(const std::string& text) override { title = text; }
    void show_paused(bool on) override { pause_tool = on; }
    void repaint() override {}
    void show_status_bar(bool shown) override { calls.push_back(fmt::format("status bar {}", shown)); }
    bool has_toolbar() const override { return toolbar; }
    void show_toolbar(bool shown) override { calls.push_back(fmt::format("toolbar {}", shown)); }
    bool has_menu_bar() const override { return menu_bar; }
    void refresh_menus(const SharedState&, bool fs) override {
        if (shared_.mutex.try_lock()) {
            shared_.mutex.unlock();
            ++lock_violations;  // must run locked
        }
        calls.push_back(fmt::format("menus fs={}", fs));
    }
    int status_bar_width() const override { return bar_width; }
    void set_status_fields(const StatusLayout& layout) override {
        const std::vector<int>& w = layout.widths;
        widths = w;
        texts.resize(w.size());  // as the toolkit, which keeps the texts of the fields it keeps
        calls.push_back(fmt::format("fields {}", w.size()));
    }
    void set_status_text(std::size_t field, const std::string& text) override {
        if (field < texts.size()) texts[field] = text;
    }
    // Each field starts at 100 times its index, so a recorded picture position tells which field
    // it went to: an x of 305 belongs to field 3.
    std::optional<FieldRect> field_rect(std::size_t field) const override {
        return FieldRect{static_cast<int>(field) * 100, 2, 26, 30};
    }
    bool has_picture(StatusPicture) const override { return pictures; }
    void place_picture(StatusPicture picture, FieldRect r) override {
        calls.push_back(fmt::format("place {} {},{} {}x{}", static_cast<int>(picture), r.x, r.y, r.width, r.height));
    }
    void show_sd_pictures(bool shown) override { calls.push_back(fmt::format("sd pictures {}", shown)); }
    // The slot indexes two-element arrays directly, so it must be 0 or 1.
    void set_sd_picture(std::uint8_t slot, SdIcon icon, const std::string& tooltip) override {
        sd_icons[slot] = icon;
        sd_tips[slot] = tooltip;
    }
    void show_debugger_window(bool shown) override { calls.push_back(fmt::format("debugger {}", shown)); }
    void refresh_debugger_window(const debugger::DebuggerSnapshot&) override { calls.push_back("debugger refresh"); }
    void show_sprite_window(bool shown) override { calls.push_back(fmt::format("sprites {}", shown)); }
    void refresh_sprite_window(const std::string& status) override { calls.push_back("sprite status " + status); }

    bool dialog_open() const override { return open_dialogs_ > 0 || dialog_elsewhere; }
    void show_setup_dialog() override { dialog("setup"); }
    void show_update_offer(const frontend::update_check::UpdateInfo& info) override { dialog("update " + info.latest); }
    void dispatch_ui_action(const UiAction& action) override { dialog("action " + action_name(action)); }
    int show_message(const dialogs::MessageDialogContent& content) override {
        // Stored before the dialog's callback runs, so a nested tick that showed the same message
        // again would make the count 2.
        messages.push_back(content);
        dialog("message " + content.title);
        if (answers.empty()) return wxID_CANCEL;
        // The answer is taken after the callback has run: a message shown by a nested tick would
        // use up the first answer in the queue.
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    frontend::session::DiskChangesAnswer ask_disk_changes(
        const frontend::session::DiskChangesQuestion& question) override {
        dialog("disk changes " + question.disk_name);
        return disk_answer;
    }
    void show_sd_health_dialog(std::uint8_t slot) override { dialog(fmt::format("health {}", slot)); }
    void apply_capture_change(bool capture) override { dialog(fmt::format("capture {}", capture)); }

private:
    // Common path of the calls that may open a modal dialog. It checks that the tick has let go of
    // the mutex, notes the call, and then runs the callback, so whatever the nested tick records
    // comes after the dialog's own line.
    void dialog(const std::string& what) {
        if (shared_.mutex.try_lock()) {
            shared_.mutex.unlock();
        } else {
            ++lock_violations;
        }
        calls.push_back(what);
        if (inside_dialog) {
            auto nested = std::exchange(inside_dialog, nullptr);
            // Counted only around the callback, so dialog_open() is true for the nested tick and
            // false again once the dialog returns.
            ++open_dialogs_;
            nested();
            --open_dialogs_;
        }
    }

    SharedState& shared_;
    int open_dialogs_ = 0;
};

class TickTest : public ::testing::Test {
protected:
    // Starts from a 48K that has already been laid out, with the timers set to the present. A
    // first tick of 20 ms thus finds neither a changed machine nor a refresh that is due, and a
    // test sees just the calls its own change causes.
    TickTest() : windows(*shared) {
        context.shared = shared;
        context.update_slot = std::make_shared<UpdateSlot>();
        context.windows = &windows;
        // Reads the fixture's clock at each call, so moving `clock` is enough to move time for the
        // tick, and for copies of the context too.
        context.now = [this] { return clock; };
        context.frame_size = {352, 296};
        context.last_sd_update = clock;
        context.last_status_update = clock;
        context.log_window_start = clock;
        {
            std::lock_guard lock(shared->mutex);
            shared->current_machine = MachineKind::Spectrum48K;
            shared->cursor_mode = frontend::session::CursorMode::SinclairJoystick;
        }
        context.status.layout_kind = MachineKind::Spectrum48K;
        context.status.layout = status_bar_layout(MachineKind::Spectrum48K);
        // Gives the fake its six text fields; without this set_status_text would drop the texts,
        // as it ignores fields it does not have. The line this records is cleared next.
        windows.set_status_fields(context.status.layout);
        windows.calls.clear();
    }
    // Checks the locking rules after each test of this fixture, so the tests need no check of
    // their own.
    ~TickTest() override { EXPECT_EQ(windows.lock_violations, 0); }

    // One tick after `step` of time.
    void tick(TickClock::duration step = 20ms) {
        // Time moves before the tick runs, so tick(1s) is a tick that finds a whole second gone
        // by. The default step is well below the 150 ms of the SD area: a few plain ticks cause no
        // refresh, while eight in a row add up to 160 ms and do.
        clock += step;
        ui_tick(context);
    }

    template <typename F>
    void with_state(F&& change) {
        // The lock lasts for the whole callback, so no tick or refresh belongs inside it: the
        // fake's dialogs expect the mutex to be free.
        std::lock_guard lock(shared->mutex);
        change(*shared);
    }

    // Empties the record as it returns it, so each comparison covers only the calls since the last
    // one.
    std::vector<std::string> take_calls() { return std::exchange(windows.calls, {}); }

    TickClock::time_point clock{std::chrono::seconds(100)};
    std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
    // Declared after `shared`, because members are built in this order and the constructor binds
    // the fake to *shared.
    FakeWindows windows;
    TickContext context;
};

TEST_F(TickTest, SetupDialogOpensOnceOnTheFirstTick) {
    with_state([](SharedState& s) { s.roms_missing = true; });
    // The dialog's own loop runs the tick again, as the timer fires inside it.
    windows.inside_dialog = [this] { tick(); };
    tick();
    tick();
    const auto calls = take_calls();
    // Covers three ticks: the one that opens the dialog, the one nested in it and the one after.
    // The request must be used up before the dialog opens, or the nested tick would open a second.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setup"), 1);
    // The fields are fitted to the bar and the processor picture is in its
    // field before the dialog holds the tick.
    ASSERT_GE(calls.size(), 3u);
    // The processor picture is centred in its field. Field 3 is reported at 300,2 with a size of
    // 26x30, so a 16x16 picture goes to 300 + (26 - 16) / 2 = 305 and 2 + (30 - 16) / 2 = 9.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"fields 6", "place 0 305,9 16x16", "setup"}));
}

TEST_F(TickTest, UpdateOfferIsTakenOnce) {
    // With the slot still empty the tick must go on looking, so that an answer arriving later is
    // still offered.
    tick();
    {
        std::lock_guard lock(context.update_slot->mutex);
        context.update_slot->info = frontend::update_check::UpdateInfo{"1.2.0"};
    }
    tick();
    {
        std::lock_guard lock(context.update_slot->mutex);
        // A second result after the first was taken is not offered: one offer is made for the life
        // of the context.
        context.update_slot->info = frontend::update_check::UpdateInfo{"1.3.0"};
    }
    tick();
    const auto calls = take_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "update 1.2.0"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "update 1.3.0"), 0);
}

TEST_F(TickTest, PendingActionRunsUnlockedAndOnce) {
    with_state([](SharedState& s) { s.pending_action = frontend::session::ui_action::About{}; });
    // The nested tick would run the action again if it were still pending while its dialog is
    // open.
    windows.inside_dialog = [this] { tick(); };
    tick();
    const auto calls = take_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "action About"), 1);
    with_state([](SharedState& s) { EXPECT_FALSE(s.pending_action); });
}

TEST_F(TickTest, OverlayCloseRequestClosesTheFrame) {
    with_state([](SharedState& s) { s.overlay_quit_request = true; });
    tick();
    // The fake keeps the frame closed after the first tick, and a second close would show up in
    // the count.
    tick();
    const auto calls = take_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1);
}

// A stop arriving while a tick's dialog is open (the dialog's loop runs the
// tick again) closes the window only once that dialog has returned: the tick
// that opened it goes on with its window.
TEST_F(TickTest, AStopDuringADialogClosesTheFrameAfterIt) {
    with_state([](SharedState& s) { s.sd_slots[0] = machines::SdSlotInfo{"bad.img", 0, 0, false, false, false}; });
    windows.inside_dialog = [this] {
        with_state([](SharedState& s) { s.overlay_quit_request = true; });
        // Two hundred milliseconds exceed the SD period, so the outer tick reaches the corrupt
        // card's warning, which is the dialog that holds it here. The nested tick is as long, to
        // be a full tick with a refresh due.
        tick(200ms);
        windows.calls.push_back("dialog returns");
    };
    tick(200ms);
    tick();
    const auto calls = take_calls();
    const auto returned = std::find(calls.begin(), calls.end(), "dialog returns");
    ASSERT_NE(returned, calls.end());
    EXPECT_EQ(std::count(calls.begin(), returned, "close"), 0);
    // The close may come in the tick that had opened the dialog or in the one after it; both lie
    // behind the marker, and together they may close once.
    EXPECT_EQ(std::count(returned, calls.end(), "close"), 1);
}

// A dialog the tick did not open (the debugger's file chooser) holds the
// close too: the window's destruction would take the dialog with it.
TEST_F(TickTest, AStopWaitsForADialogOpenedElsewhere) {
    windows.dialog_elsewhere = true;
    with_state([](SharedState& s) { s.overlay_quit_request = true; });
    tick();
    // Reads the list without emptying it, so that the count after the second tick covers both
    // ticks.
    EXPECT_EQ(std::count(windows.calls.begin(), windows.calls.end(), "close"), 0);
    windows.dialog_elsewhere = false;
    tick();
    const auto calls = take_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1);
}

// Once the tick has closed the frame, the dialogs it would open later in the
// same tick (a message, the warning about a corrupt card) stay shut: the
// frame's destruction at the next idle time would take them with it while
// their loops run.
TEST_F(TickTest, NoDialogOpensOnceTheFrameIsClosed) {
    with_state([](SharedState& s) {
        s.overlay_quit_request = true;
        s.message = frontend::session::MessageBox{"Note", "body", false};
        s.sd_slots[0] = machines::SdSlotInfo{"bad.img", 0, 0, false, false, false};
    });
    // Long enough for the SD refresh to be due, so the corrupt card would bring up its warning if
    // the closed frame did not prevent it. The second tick checks that nothing was merely put off.
    tick(200ms);
    tick(200ms);
    const auto calls = take_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1);
    EXPECT_TRUE(windows.messages.empty());
}

// The frame loop's question about a changed disk is asked once, unlocked,
// and the answer, with the path to save to, goes back.
TEST_F(TickTest, TheDiskChangesQuestionIsAskedOnceAndAnswered) {
    using Choice = frontend::session::DiskChangesAnswer::Choice;
    windows.disk_answer = {Choice::Save, std::filesystem::path("/disks/game.dsk")};
    with_state([](SharedState& s) { s.disk_changes_question = frontend::session::DiskChangesQuestion{"game.dsk"}; });
    // The nested tick must find the question already taken, or it would ask a second time while
    // the first dialog is still open.
    windows.inside_dialog = [this] { tick(); };
    tick();
    const auto calls = take_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "disk changes game.dsk"), 1);
    with_state([&](SharedState& s) {
        EXPECT_FALSE(s.disk_changes_question);
        // Compares the whole answer, so the path must come back along with the choice.
        EXPECT_EQ(s.disk_changes_answer, windows.disk_answer);
    });
}

TEST_F(TickTest, EmulationMessageIsShownOnceWithOk) {
    with_state([](SharedState& s) {
        // The third value is left at its default here, which gives a single OK button; the next
        // test sets it to true to get Download as well.
        s.message = frontend::session::MessageBox{"Control Held", "zqp controls the emulator."};
    });
    windows.inside_dialog = [this] { tick(); };
    tick();
    ASSERT_EQ(windows.messages.size(), 1u);
    const auto& shown = windows.messages[0];
    EXPECT_EQ(shown.title, "Control Held");
    EXPECT_EQ(shown.heading, "");
    EXPECT_EQ(shown.body, "zqp controls the emulator.");
    ASSERT_EQ(shown.buttons.size(), 1u);
    EXPECT_EQ(shown.buttons[0].label, "OK");
    EXPECT_EQ(shown.buttons[0].id, wxID_OK);
    EXPECT_EQ(shown.width, 480);
    EXPECT_EQ(shown.height, 240);
}

// A message whose text sends the user to Download has the button: it opens
// the setup dialog; OK does nothing more.
TEST_F(TickTest, AMessageNamingDownloadHasTheButton) {
    for (const bool download : {true, false}) {
        SCOPED_TRACE(download);
        with_state([](SharedState& s) {
            s.message = frontend::session::MessageBox{"No bootable SD card", "Use Download to fetch a starter card.",
                                                      true};
        });
        // Replaces the whole queue, so an answer left from the other pass cannot be used. Here 1
        // is what the dialog returns for Download.
        windows.answers = {download ? 1 : wxID_OK};
        windows.messages.clear();
        tick();
        ASSERT_EQ(windows.messages.size(), 1u);
        const auto& shown = windows.messages[0];
        ASSERT_EQ(shown.buttons.size(), 2u);
        EXPECT_EQ(shown.buttons[0].label, "Download…");
        EXPECT_EQ(shown.buttons[1].label, "OK");
        const auto calls = take_calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "action Setup"), download ? 1 : 0);
    }
}

// Each way of leaving the start-up problem must lead to one action and one stored answer. Download
// and Preferences store false, as the user means to go on; Quit and the close box store true. The
// close box gives -1 rather than wxID_CANCEL, so it has a row of its own.
TEST_F(TickTest, StartupProblemAnswers) {
    struct Row {
        int answer;
        const char* action;
        bool give_up;
    } const rows[] = {
        {1, "action Setup", false},
        {2, "action Preferences", false},
        {wxID_CANCEL, "action Exit", true},
        {-1, "action Exit", true},  // the close box
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        with_state([](SharedState& s) {
            s.start_failure_paths = std::pair<std::string, std::string>{"Missing ROMs", "Quorlan can't find…"};
            // Cleared so that the check at the end of the row sees this row's answer and not the
            // one before.
            s.start_failure_answer.reset();
        });
        windows.answers = {row.answer};
        windows.messages.clear();
        // The nested tick must not show the problem again while its dialog is open; the size check
        // on the messages below would then find two.
        windows.inside_dialog = [this] { tick(); };
        tick();
        ASSERT_EQ(windows.messages.size(), 1u);
        const auto& shown = windows.messages[0];
        EXPECT_EQ(shown.heading, "Missing ROMs");
        ASSERT_EQ(shown.buttons.size(), 3u);
        EXPECT_EQ(shown.buttons[0].label, "Download…");
        EXPECT_EQ(shown.buttons[1].label, "Preferences…");
        EXPECT_EQ(shown.buttons[2].label, "Quit");
        EXPECT_EQ(shown.buttons[2].id, wxID_CANCEL);
        EXPECT_EQ(shown.width, 560);
        const auto calls = take_calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), row.action), 1);
        // Compared as an optional, so an answer that was never stored does not pass for false.
        with_state([&](SharedState& s) { EXPECT_EQ(s.start_failure_answer, std::optional<bool>(row.give_up)); });
    }
}

// A dialog centred on a frame the window manager has not placed yet would
// open at the screen's corner: the start-up dialogs wait for the placement,
// or a second when none is reported.
TEST_F(TickTest, DialogsWaitForTheFrameToBePlaced) {
    struct Row {
        const char* what;
        bool placed_after_300ms;
        std::size_t ticks_until_shown;
    } const rows[] = {{"placed", true, 15}, {"never placed", false, 51}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A copy for each row starts the wait afresh and leaves the fixture's context as it was.
        // The copy still points at the same shared state and fake windows.
        TickContext waiting = context;
        waiting.placement_wait_start.reset();
        waiting.dialogs_ready = false;
        windows.placed = false;
        windows.messages.clear();
        with_state([](SharedState& s) {
            s.roms_missing = false;
            s.message = frontend::session::MessageBox{"Tape", "failed to read TAP: truncated block"};
        });
        std::size_t ticks = 0;
        // The limit of 100 ticks, two seconds of clock time, ends the loop if the message never
        // appears, and the count then fails the row.
        while (windows.messages.empty() && ticks < 100) {
            clock += 20ms;
            ++ticks;
            // The 15th tick is at 15 * 20 = 300 ms, and it sees the frame placed, so the message
            // appears in that same tick. When no placement comes, the wait starts in tick 1 and a
            // full second has passed 50 steps later, in tick 51.
            if (ticks == 15 && row.placed_after_300ms) windows.placed = true;
            ui_tick(waiting);
        }
        EXPECT_EQ(ticks, row.ticks_until_shown);
    }
    windows.placed = true;
}

// A scale whose window would not fit the screen gives the largest one that
// does, and the menu and the configuration take that scale; with no scale
// that fits, 1×.
TEST_F(TickTest, AScaleLargerThanTheScreenTakesTheLargestThatFits) {
    // The sizes are multiples of the 352x296 frame. In a room of 1600x916, 4× needs 1408x1184 and
    // is too tall, while 3× needs 1056x888 and fits; a room 1000 wide refuses 1056 and so gets 2×,
    // 704x592.
    struct Row {
        const char* what;
        std::uint8_t asked;
        ClientSize room;
        std::string call;
        std::uint8_t scale;
        std::string notice;  // in the tape field
    } const rows[] = {
        {"4× on a 1600×1000 screen", 4, {1600, 916}, "client 1056x888", 3,
         "4× does not fit on the screen: the window is at 3×"},
        {"3× where it fits", 3, {1600, 916}, "client 1056x888", 3, ""},
        {"3× too wide", 3, {1000, 916}, "client 704x592", 2, "3× does not fit on the screen: the window is at 2×"},
        {"nothing fits", 2, {300, 200}, "client 352x296", 1, "2× does not fit on the screen: the window is at 1×"},
    };
    const std::size_t tape_field = context.status.layout.tape_field;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        windows.room = row.room;
        windows.texts[tape_field].clear();
        // The state already names the scale asked for when the tick runs, so the tick must write
        // back the smaller one, or the menu would go on showing a scale the window does not have.
        with_state([&](SharedState& s) {
            s.scale = row.asked;
            s.scale_request = true;
            s.requested_scale = row.asked;
        });
        tick();
        EXPECT_EQ(take_calls(), std::vector<std::string>{row.call});
        with_state([&](SharedState& s) { EXPECT_EQ(s.scale, row.scale); });
        EXPECT_EQ(windows.texts[tape_field], row.notice);
        if (!row.notice.empty()) {
            // A whole second makes the text refresh due, and that refresh writes the tape field.
            // The notice must survive it, and be gone six seconds after it was first shown.
            tick(1s);
            EXPECT_EQ(windows.texts[tape_field], row.notice) << "through the next status refresh";
            tick(5s);
            EXPECT_EQ(windows.texts[tape_field], "") << "then the media again";
            // Drops what the two long steps recorded, so that the next row compares only the call
            // made by its own short tick.
            take_calls();
        }
    }
    windows.room.reset();
}

// A window restored at a size its screen cannot hold (a configuration saved
// on a larger screen, or with more bars) is cut to the work area once the
// frame is placed and its decorations are known, on any display server; the
// picture letterboxes in it.
TEST_F(TickTest, AWindowRestoredLargerThanTheScreenIsCutToItOncePlaced) {
    struct Row {
        const char* what;
        std::optional<ClientSize> room;
        bool full_screen;
        std::vector<std::string> calls;
    } const rows[] = {
        {"fits", ClientSize{1600, 916}, false, {}},
        {"too tall", ClientSize{1600, 700}, false, {"client 1056x700"}},
        {"too wide and too tall", ClientSize{1000, 600}, false, {"client 1000x600"}},
        {"screen unknown", std::nullopt, false, {}},
        {"full screen", ClientSize{1000, 600}, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Arms the fitting again for each row, as it is done once per context.
        context.placed_window_fitted = false;
        // Width and height are cut separately, with no regard to the picture's shape: in a room of
        // 1600x700 the 1056x846 window becomes 1056x700.
        windows.client = {1056, 846};
        windows.room = row.room;
        windows.full_screen = row.full_screen;
        windows.placed = false;
        context.last_sd_update = clock;  // no status refresh among these ticks
        context.last_status_update = clock;
        tick();
        EXPECT_EQ(take_calls(), std::vector<std::string>{}) << "not before the frame is placed";
        windows.placed = true;
        tick();
        EXPECT_EQ(take_calls(), row.calls);
        // The fake still reports 1056x846, since it only records a resize. Silence here therefore
        // shows that the fitting is not repeated, and not that the window now fits.
        tick();
        EXPECT_EQ(take_calls(), std::vector<std::string>{}) << "once";
    }
}

// Its six ticks take 120 ms in all, which stays below the SD period. Two more short ticks would
// bring refresh calls into the exact comparisons.
TEST_F(TickTest, ScaleRequestsAndMachineSwitchResize) {
    with_state([](SharedState& s) {
        s.scale_request = true;
        s.requested_scale = 3;
    });
    tick();
    EXPECT_EQ(take_calls(), std::vector<std::string>{"client 1056x888"});

    windows.maximised = true;
    with_state([](SharedState& s) {
        s.scale_request = true;
        s.requested_scale = 2;
    });
    // A maximised window keeps its size and the request is dropped, not kept for later: the next
    // resize recorded is the machine switch's alone.
    tick();
    EXPECT_TRUE(take_calls().empty());
    windows.maximised = false;

    // 48K to the Next: the frame grows to 640×256, the window to 320×256 × scale.
    with_state([](SharedState& s) {
        s.scale = 2;
        s.current_machine = MachineKind::SpectrumNext;
        s.frame_width = 640;
        s.frame_height = 256;
    });
    tick();
    EXPECT_EQ(take_calls(), std::vector<std::string>{"client 640x512"});
    // The new frame size was remembered by the tick before, so the same size causes no second
    // resize.
    tick();
    EXPECT_TRUE(take_calls().empty());

    // Back to a 48K while full screen: remembered, not resized.
    windows.full_screen = true;
    with_state([](SharedState& s) {
        s.current_machine = MachineKind::Spectrum48K;
        s.frame_width = 352;
        s.frame_height = 296;
    });
    tick();
    EXPECT_TRUE(take_calls().empty());
    EXPECT_EQ(context.frame_size, (FrameSize{352, 296}));

    // A zero size (no picture yet) is not a change.
    windows.full_screen = false;
    with_state([](SharedState& s) { s.frame_width = 0; });
    tick();
    EXPECT_TRUE(take_calls().empty());
}

// The bar's own setting is put aside in saved_status_bar while full screen hides the bar, and goes
// back when full screen or auto-hide ends. An empty saved value means that nothing is to be
// restored.
TEST_F(TickTest, FullScreenToggleAndStatusBarAutoHide) {
    with_state([](SharedState& s) {
        s.autohide_statusbar = true;
        s.full_screen_request = true;
    });
    tick();
    EXPECT_EQ(take_calls(), std::vector<std::string>{"full screen true"});
    // The next tick sees full screen: the bar hides and its state is kept.
    tick();
    EXPECT_EQ(take_calls(), std::vector<std::string>{"status bar false"});
    with_state([](SharedState& s) {
        EXPECT_FALSE(s.show_statusbar);
        EXPECT_EQ(s.saved_status_bar, std::optional<bool>(true));
        s.full_screen_request = true;
    });
    tick();
    // Leaving takes two ticks as entering does: the first switches the mode, and the second sees
    // the change and brings the bar back.
    tick();
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"full screen false", "status bar true"}));
    with_state([](SharedState& s) {
        EXPECT_TRUE(s.show_statusbar);
        EXPECT_FALSE(s.saved_status_bar);
    });

    // Auto-hide switched off while full screen restores the bar at once.
    windows.full_screen = true;
    tick();
    EXPECT_EQ(take_calls(), std::vector<std::string>{"status bar false"});
    with_state([](SharedState& s) { s.autohide_statusbar = false; });
    tick();
    EXPECT_EQ(take_calls(), std::vector<std::string>{"status bar true"});
    with_state([](SharedState& s) { EXPECT_FALSE(s.saved_status_bar); });
}

// Raises several requests at once to fix the order in which one tick serves them. The mouse
// capture comes last; the fake treats it as a dialog, so it must run with the mutex free.
TEST_F(TickTest, ToolbarDebuggerSpritesAndCapture) {
    with_state([](SharedState& s) {
        s.show_toolbar = false;
        s.debugger_visible = true;
        s.debugger_view_updated = true;
        s.sprite_window_open = true;
        s.sprite_live = false;
        s.sprite_snapshot = std::make_shared<const machines::RgbImage>();
        s.mouse_capture_request = true;
    });
    tick();
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"debugger refresh", "toolbar false", "debugger true",
                                                      "sprites true",
                                                      "sprite status Frozen — press Refresh for a new snapshot",
                                                      "capture true"}));
    with_state([](SharedState& s) {
        EXPECT_FALSE(s.debugger_view_updated);
        EXPECT_FALSE(s.mouse_capture_request);
        s.sprite_snapshot.reset();
    });
    // The toolbar, debugger and sprite window states are unchanged, so none of their show calls
    // returns. Only the sprite status differs: without a snapshot it gives the reason instead of
    // "Frozen".
    tick();
    EXPECT_EQ(take_calls(),
              std::vector<std::string>{"sprite status Sprite RAM is a Next feature — no data on this machine"});
}

TEST_F(TickTest, StatusTextsOncePerSecondSdAreaEvery150ms) {
    with_state([](SharedState& s) {
        s.speed_percent = 97;
    });
    // One millisecond short of the second, so no title yet. The SD refresh is due, however, and
    // this is the tick that fits the fields and places the processor picture.
    tick(999ms);
    EXPECT_EQ(windows.title, "");
    tick(1ms);
    EXPECT_EQ(windows.title, "Quorlan — 48K — 97%");
    EXPECT_EQ(windows.texts[0], "ZX Spectrum 48K");
    EXPECT_EQ(windows.texts[1], "Sinclair");
    EXPECT_EQ(windows.texts[2], "");
    EXPECT_EQ(windows.texts[4], "97% 3.5MHz");
    const auto calls = take_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "menus fs=false"), 1);
    // The processor picture is placed in its field once the bar's width is known.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "place 0 305,9 16x16"), 1);
    windows.bar_width = 700;
    // The SD area was last refreshed at 999 ms and this tick is at 1100, only 101 ms later, so the
    // new width goes unnoticed. The next one, at 1150, is 151 ms after it and fits the fields
    // again.
    tick(100ms);
    EXPECT_TRUE(take_calls().empty());
    tick(50ms);
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"fields 6", "place 0 305,9 16x16"}));
}

TEST_F(TickTest, APauseOrResumeShowsAtTheNextTick) {
    tick(1s);
    EXPECT_EQ(windows.title, "Quorlan — 48K — 100%");
    EXPECT_EQ(windows.pause_tool, std::optional<bool>(false));
    // Each change comes 20 ms after the texts were last written, far from the next second, so only
    // the change itself can have refreshed them. Both directions are checked.
    for (const bool paused : {true, false}) {
        with_state([&](SharedState& s) { s.is_paused = paused; });
        tick();
        EXPECT_EQ(windows.title, paused ? "Quorlan — 48K — 100% [PAUSED]" : "Quorlan — 48K — 100%");
        EXPECT_EQ(windows.pause_tool, std::optional<bool>(paused));
        EXPECT_EQ(windows.texts[4], paused ? "100% 3.5MHz ❚❚" : "100% 3.5MHz");
    }
    // No change: the texts wait for the next whole second.
    windows.title.clear();
    tick();
    // An empty title shows that set_title was not called again, since the call would have filled
    // it.
    EXPECT_EQ(windows.title, "");
}

TEST_F(TickTest, MachineSwitchRelaysTheStatusBar) {
    with_state([](SharedState& s) {
        s.current_machine = MachineKind::SpectrumNext;
        s.cursor_mode = frontend::session::CursorMode::NextNavigation;
        s.cpu_mhz = 28.0f;
        s.sd_slots[1] = machines::SdSlotInfo{"card.img", 0, 0, true, false, true};
    });
    refresh_status_texts(context);
    EXPECT_EQ(windows.widths, status_bar_layout(MachineKind::SpectrumNext).widths);
    EXPECT_EQ(windows.texts[0], "ZX Spectrum Next");
    EXPECT_EQ(windows.texts[1], "Next Nav");
    // A card that runs read-only says so in words, beside the tape's text.
    EXPECT_EQ(windows.texts[2], "SD1 (read-only)");
    EXPECT_EQ(media_text("▶ t  0%  -0:00", "SD1 (read-only)"), "▶ t  0%  -0:00   SD1 (read-only)");
    EXPECT_EQ(windows.texts[4], "100% 28MHz");
    // The new layout has not been fitted yet. A stored width of -1 matches no real bar, so the
    // next SD refresh is bound to fit the fields, even though the bar itself is still 600 wide.
    EXPECT_EQ(context.status.bar_width, -1);
    auto calls = take_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "sd pictures true"), 1);
    // The SD pictures are 16x20 and centred as the processor's is: field 5 starts at 500, so x is
    // 500 + 5 = 505 and y is 2 + (30 - 20) / 2 = 7. Field 6 follows 100 further on.
    refresh_sd_status(context);
    calls = take_calls();
    EXPECT_EQ((std::vector<std::string>(calls.begin(), calls.begin() + 4)),
              (std::vector<std::string>{"fields 8", "place 0 305,9 16x16", "place 1 505,7 16x20", "place 2 605,7 16x20"}));

    with_state([](SharedState& s) {
        s.current_machine = MachineKind::SpectrumPlus3;
        s.drive_status = {spectrum::DriveEntry{'A', true, false, 1}};
    });
    refresh_status_texts(context);
    EXPECT_EQ(windows.widths, status_bar_layout(MachineKind::SpectrumPlus3).widths);
    // Field 3 held the processor picture on the Next and is the disk field on the +3, so its text
    // shows that the new layout's indexes are in use.
    EXPECT_EQ(windows.texts[3], "A:○");
    calls = take_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "sd pictures false"), 1);
}

TEST(StatusTexts, SpeedTapeAndDisk) {
    EXPECT_EQ(speed_text(100, 3.5f, false), "100% 3.5MHz");
    EXPECT_EQ(speed_text(100, 28.0f, false), "100% 28MHz");
    // The clock is rounded to one decimal and a trailing zero is dropped: 3.96 becomes 4.0 and
    // shows as 4, while 3.5 keeps its decimal.
    EXPECT_EQ(speed_text(42, 3.96f, true), "42% 4MHz ❚❚");
    EXPECT_EQ(window_title(MachineKind::Spectrum48K, 100, false), "Quorlan — 48K — 100%");

    EXPECT_EQ(tape_text(std::nullopt, true), "");
    // The remaining seconds are cut, not rounded: 125.7 counts as 125, which is 2:05.
    EXPECT_EQ(tape_text(machines::TapeStatus{"name", 0.5f, 125.7f}, true), "▶ name  50%  -2:05");
    // A remaining time that is not a number or is below zero shows as 0:00. NaN compares false
    // with everything, so a plain test for a negative value would let it through.
    EXPECT_EQ(tape_text(machines::TapeStatus{"t", 0.0f, NAN}, false), "❚❚ t  0%  -0:00");
    EXPECT_EQ(tape_text(machines::TapeStatus{"t", 1.0f, -3.0f}, false), "❚❚ t  100%  -0:00");
    // Times too long for 32 bits stop at the largest unsigned value: 4294967295 seconds are
    // 71582788 minutes and 15 seconds.
    EXPECT_EQ(tape_text(machines::TapeStatus{"t", 0.0f, 1e12f}, false), "❚❚ t  0%  -71582788:15");

    const std::vector<spectrum::DriveEntry> none;
    EXPECT_EQ(disk_text(none), "");
    // A drive appears only when its motor runs: hollow mark while it merely turns, filled mark
    // while it is busy.
    const std::vector<spectrum::DriveEntry> idle{{'A', false, false, 1}};
    EXPECT_EQ(disk_text(idle), "");
    const std::vector<spectrum::DriveEntry> motor{{'A', true, false, 1}};
    EXPECT_EQ(disk_text(motor), "A:○");
    const std::vector<spectrum::DriveEntry> busy{{'B', true, true, 2}};
    EXPECT_EQ(disk_text(busy), "B:●");

    using frontend::session::CursorMode;
    EXPECT_EQ(cursor_mode_text(CursorMode::SinclairJoystick), "Sinclair");
    EXPECT_EQ(cursor_mode_text(CursorMode::SpectrumCursor), "Cursor");
    EXPECT_EQ(cursor_mode_text(CursorMode::Kempston), "Kempston");
    EXPECT_EQ(cursor_mode_text(CursorMode::NextNavigation), "Next Nav");
}

// The marks draw with DejaVu Sans, the fonts of a stock Debian desktop
// (where it is installed): no box in place of a glyph.
TEST(StatusTexts, MarksAreInTheStockFont) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    // Fontconfig expects both substitutions on a pattern before it is matched; they apply the
    // user's rules and fill in the values the pattern leaves open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result{};
    FcPattern* font = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    FcChar8* family = nullptr;
    FcCharSet* glyphs = nullptr;
    // FcFontMatch returns the nearest font even when the one asked for is missing, so the family
    // name must be compared. Otherwise the glyphs of some substitute would be checked.
    if (font == nullptr || FcPatternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch ||
        std::string_view(reinterpret_cast<const char*>(family)) != "DejaVu Sans" ||
        FcPatternGetCharSet(font, FC_CHARSET, 0, &glyphs) != FcResultMatch) {
        // GTEST_SKIP returns from the test at once, so the font has to be released before it.
        if (font != nullptr) FcPatternDestroy(font);
        GTEST_SKIP() << "DejaVu Sans is not installed";
    }
    const std::vector<spectrum::DriveEntry> drives{{'A', true, false, 1}, {'B', true, true, 2}};
    // Between them these texts hold the running, stopped, paused and drive marks. A new mark in
    // one of the text functions needs a sample here that shows it.
    const std::string texts[] = {speed_text(100, 3.5f, true), tape_text(machines::TapeStatus{"t", 0.5f, 1.0f}, true),
                                 tape_text(machines::TapeStatus{"t", 0.5f, 1.0f}, false), disk_text(drives),
                                 window_title(MachineKind::SpectrumNext, 100, true)};
    for (const std::string& text : texts) {
        for (const char32_t c : common::utf8_code_points(text)) {
            EXPECT_TRUE(FcCharSetHasChar(glyphs, c)) << fmt::format("U+{:04X} in \"{}\"", static_cast<std::uint32_t>(c), text);
        }
    }
    // Released only now, because the character set belongs to the font's pattern and goes with it.
    // The checks above use EXPECT, so a failing glyph does not skip this line.
    FcPatternDestroy(font);
}

TEST(StatusTexts, SdPicturePriorityAndTooltips) {
    using machines::SdSlotInfo;
    // The numbers in a card are its reads and writes, followed by the flags for read-only, unsaved
    // and healthy. A count that differs from `before` means activity: with 9 and 9 after 1 and 1
    // both have changed and writing wins, even over unsaved changes, while 9 and 1 is a read.
    struct Row {
        const char* what;
        std::optional<SdSlotInfo> card;
        SdCounts before;
        SdIcon picture;
        const char* tooltip;
    } const rows[] = {
        {"empty", std::nullopt, {3, 4}, SdIcon::Empty, "SD1: empty"},
        {"written beats read", SdSlotInfo{"boot.img", 9, 9, false, true, true}, {1, 1}, SdIcon::Writing,
         "SD1: boot.img (read-write)"},
        {"read", SdSlotInfo{"boot.img", 9, 1, false, true, true}, {1, 1}, SdIcon::Reading,
         "SD1: boot.img (read-write)"},
        {"unsaved", SdSlotInfo{"boot.img", 1, 1, true, true, true}, {1, 1}, SdIcon::Unsaved,
         "SD1: boot.img (read-only, unsaved changes)"},
        {"idle", SdSlotInfo{"boot.img", 1, 1, true, false, true}, {1, 1}, SdIcon::Idle, "SD1: boot.img (read-only)"},
        {"corrupt, no name", SdSlotInfo{"", 1, 1, false, false, false}, {0, 0}, SdIcon::Corrupt,
         "SD1: card — corrupt / unformatted"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SdCounts counts = row.before;
        // The counts go in as the previous ones and come back as the card's own, so the next call
        // reports only newer activity. They are a copy, as the rows are constant.
        const SdSlotView view = sd_slot_view(1, row.card, counts);
        EXPECT_EQ(view.picture, row.picture);
        EXPECT_EQ(view.tooltip, row.tooltip);
        if (row.card) {
            EXPECT_EQ(counts.reads, row.card->reads);
        }
    }
}

TEST_F(TickTest, CorruptCardWarnedOncePerNameAndAgainAfterHealthy) {
    // Both cards carry the same name and differ only in the last flag, so a second warning for
    // `bad` can only be due to the healthy card seen in between.
    const machines::SdSlotInfo bad{"bad.img", 0, 0, false, false, false};
    const machines::SdSlotInfo good{"bad.img", 0, 0, false, false, true};
    const auto set_card = [this](std::optional<machines::SdSlotInfo> card) {
        with_state([&](SharedState& s) { s.sd_slots[0] = card; });
    };
    const auto warnings = [this] { return windows.messages.size(); };

    set_card(bad);
    windows.answers = {wxID_CANCEL};
    // The refresh inside the dialog sees the same bad card, so the warning must be noted as given
    // before the dialog opens, not after it returns.
    windows.inside_dialog = [this] { refresh_sd_status(context); };  // re-entered from the dialog
    refresh_sd_status(context);
    EXPECT_EQ(warnings(), 1u);
    EXPECT_EQ(windows.sd_icons[0], SdIcon::Corrupt);
    const auto& shown = windows.messages[0];
    EXPECT_EQ(shown.title, "SD Card");
    EXPECT_EQ(shown.heading, "SD card corrupt or unformatted");
    EXPECT_EQ(shown.body,
              "\"bad.img\" in slot 0 appears corrupt or unformatted — no valid MBR / FAT partition was found.\n\nThe "
              "Next may show an \"Error Mounting SD Card\" screen.");
    ASSERT_EQ(shown.buttons.size(), 2u);
    EXPECT_EQ(shown.buttons[0].label, "Ignore");
    EXPECT_EQ(shown.buttons[0].id, wxID_CANCEL);
    EXPECT_EQ(shown.buttons[1].label, "Scan / Fix…");
    EXPECT_EQ(shown.buttons[1].id, wxID_OK);
    // The card is unchanged, so its name is still noted as warned about and no dialog comes.
    refresh_sd_status(context);
    EXPECT_EQ(warnings(), 1u);

    set_card(good);
    refresh_sd_status(context);
    set_card(bad);
    // OK is the id of Scan / Fix, which opens the health dialog for the slot. The first warning
    // was answered with Ignore, so the count of one below also shows that Ignore opens nothing.
    windows.answers = {wxID_OK};
    refresh_sd_status(context);
    EXPECT_EQ(warnings(), 2u);
    auto calls = take_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "health 0"), 1);

    // Takes the card out before the nameless one goes in. An empty name must still count as a card
    // to warn about, and not be mistaken for no warning given yet.
    set_card(std::nullopt);
    refresh_sd_status(context);
    set_card(machines::SdSlotInfo{"", 0, 0, false, false, false});
    refresh_sd_status(context);
    EXPECT_EQ(warnings(), 3u);
    // Without a name to quote, the sentence starts with the slot instead; 24 characters are enough
    // to tell the two forms apart.
    EXPECT_EQ(windows.messages[2].body.substr(0, 24), "The SD card in slot 0 ap");
    calls = take_calls();
    // The queue is empty by now, so the fake answers Cancel, which stands for Ignore here.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "health 0"), 0);
}

}  // namespace
}  // namespace desktop::main_window
