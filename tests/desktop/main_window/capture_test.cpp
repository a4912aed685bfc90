/*
 * Drives the real main window with xdotool and checks that the mouse capture starts, reports
 * motion and ends when it should. The fixture builds the window around a SharedState, and the
 * tests compare two views of a capture: the mouse_captured flag under the mutex, and what a second
 * X connection can still grab. X requests take effect later than the flag, so pending events are
 * handled before the pointer or the grabs are looked at.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/timer.h>

#include "desktop/dialogs/message_dialog.hpp"
#include "desktop/main_window/main_window.hpp"
#include "desktop/main_window/offline_home.hpp"
#include "support/wx/wx_session.hpp"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>

namespace desktop::main_window {
namespace {

using frontend::session::SharedState;
using test_support::settle_until;
using test_support::utf8;

// Found among the top-level windows by its title. A frame already being deleted is passed over, as
// wxWidgets keeps it for a while after it is closed.
wxFrame* main_frame() {
    for (wxWindow* window : wxTopLevelWindows) {
        auto* frame = dynamic_cast<wxFrame*>(window);
        if (frame != nullptr && !frame->IsBeingDeleted() && utf8(frame->GetTitle()).starts_with("Quorlan")) return frame;
    }
    return nullptr;
}

// Takes the first child that is neither the status bar nor the tool bar, so a new child placed
// before the canvas would be returned instead.
wxWindow* canvas_of(wxFrame& frame) {
    for (wxWindow* child : frame.GetChildren()) {
        if (child != frame.GetStatusBar() && child != frame.GetToolBar()) return child;
    }
    return nullptr;
}

wxPoint pointer_location() {
    // Stays at -1, -1 if the output cannot be parsed.
    int x = -1;
    int y = -1;
    std::string location;
    test_support::xdotool("getmouselocation", &location);
    std::sscanf(location.c_str(), "x:%d y:%d", &x, &y);
    return {x, y};
}

// What a second X client finds: whether it could grab the pointer and the
// keyboard (each let go again at once).
struct Grabs {
    // Both start false, so a display that cannot be opened reads as grabbed and not as free.
    bool pointer_free = false;
    bool keyboard_free = false;
};

Grabs try_grabs() {
    Grabs grabs;
    // A grab belongs to a client, so the test needs a connection of its own: a client that holds
    // the pointer may grab it again without an error.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return grabs;
    const Window root = XDefaultRootWindow(display);
    // The pointer is tried before the keyboard, because the keyboard grab moves the focus and can
    // itself end a capture.
    grabs.pointer_free =
        XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) ==
        GrabSuccess;
    if (grabs.pointer_free) XUngrabPointer(display, CurrentTime);
    grabs.keyboard_free = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    if (grabs.keyboard_free) XUngrabKeyboard(display, CurrentTime);
    XCloseDisplay(display);
    return grabs;
}

class WindowCaptureTest : public ::testing::Test {
protected:
    // TearDown runs even after a skip here, which is why it looks for the window again and accepts
    // that there is none.
    void SetUp() override {
        QUORLAN_REQUIRE_DISPLAY();
        if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
        setenv("QUORLAN_NO_GL", "", 1);
        test::use_offline_home("capture_home");
        {
            // Held for this block only, so that the mutex is free before the window is built on
            // the same state.
            std::lock_guard lock(shared->mutex);
            shared->current_machine = machines::MachineKind::Spectrum48K;
        }
        build_main_window(shared);
        frame = main_frame();
        ASSERT_NE(frame, nullptr);
        canvas = canvas_of(*frame);
        ASSERT_NE(canvas, nullptr);
        activate();
    }
    void TearDown() override {
        if (wxFrame* open = main_frame()) {
            // true means that the close cannot be vetoed. The frame is destroyed later, from the
            // event loop, so the next line waits for that before the next test looks for its own
            // window.
            open->Close(true);
            test_support::settle_until_destroyed(*open);
        }
    }

    void activate() {
        // xdotool's keys go to the window with the focus, so the shortcut would miss the frame if
        // it were not active yet.
        frame->Raise();
        canvas->SetFocus();
        settle_until([&] { return frame->IsActive(); });
    }
    bool captured() {
        // Taken for each reading, so callers must not hold the mutex already.
        std::lock_guard lock(shared->mutex);
        return shared->mouse_captured;
    }
    void capture_with_ctrl_m() {
        test_support::xdotool("key ctrl+m");
        settle_until([&] { return captured(); });
        // A failure here leaves this helper only; the calling test carries on.
        ASSERT_TRUE(captured());
        test_support::handle_x_events();  // the grab and the warp
    }
    wxPoint canvas_centre() const {
        const wxSize size = canvas->GetClientSize();
        // In screen coordinates, to compare with what xdotool reports.
        return canvas->ClientToScreen(wxPoint(size.x / 2, size.y / 2));
    }

    std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
    wxFrame* frame = nullptr;
    wxWindow* canvas = nullptr;
};

TEST_F(WindowCaptureTest, CtrlMCapturesThePointerAndWarpsItBack) {
    capture_with_ctrl_m();
    EXPECT_EQ(pointer_location(), canvas_centre());
    test_support::xdotool("mousemove_relative 400 0");
    settle_until([&] {
        std::lock_guard lock(shared->mutex);
        return shared->mouse_dx == 400;
    });
    {
        std::lock_guard lock(shared->mutex);
        // Exactly 400: the warp back to the centre must not count as motion, or it would cancel
        // the 400 out.
        EXPECT_EQ(shared->mouse_dx, 400);
        EXPECT_EQ(shared->mouse_dy, 0);
    }
    EXPECT_EQ(pointer_location(), canvas_centre());

    // A second client finds the pointer grabbed and the keyboard free (its
    // keyboard grab takes the focus, which ends the capture).
    const Grabs grabbed = try_grabs();
    EXPECT_FALSE(grabbed.pointer_free);
    EXPECT_TRUE(grabbed.keyboard_free);
}

TEST_F(WindowCaptureTest, AnotherActiveWindowReleasesTheCapture) {
    capture_with_ctrl_m();
    auto* other = new wxFrame(nullptr, wxID_ANY, "Other window");
    other->Show();
    other->Raise();
    settle_until([&] { return !captured(); });
    EXPECT_FALSE(captured());
    test_support::handle_x_events();  // the grab's end
    const Grabs released = try_grabs();
    EXPECT_TRUE(released.pointer_free);
    EXPECT_TRUE(released.keyboard_free);
    other->Destroy();
}

TEST_F(WindowCaptureTest, AModalDialogReleasesTheCapture) {
    capture_with_ctrl_m();
    ASSERT_FALSE(try_grabs().pointer_free);
    // Looked at from inside the dialog's modal loop, then the dialog closes.
    Grabs during;
    // Starts true, so the test fails if the timer did not get to look.
    bool captured_during = true;
    wxTimer timer;
    // show_message_dialog does not return until the dialog closes, so a timer has to do the checks
    // from within its event loop. A tick that finds no modal dialog leaves the timer running for
    // another try.
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog == nullptr || !dialog->IsModal()) continue;
            timer.Stop();
            captured_during = captured();
            during = try_grabs();
            dialog->EndModal(wxID_OK);
        }
    });
    timer.Start(300);
    dialogs::show_message_dialog({"Title", "", "Body", {{"OK", wxID_OK}}, 300, 200}, frame);
    timer.Stop();
    EXPECT_FALSE(captured_during);
    EXPECT_TRUE(during.pointer_free);
    EXPECT_TRUE(during.keyboard_free);
}

}  // namespace
}  // namespace desktop::main_window
