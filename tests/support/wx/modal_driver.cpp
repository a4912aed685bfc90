/*
 * Operates wx windows from a test and takes pictures of them. drive_modal starts a timer and then
 * calls show, which blocks in the dialog's modal loop; that loop delivers the ticks, so act runs
 * while show has not yet returned. Clicks and pictures go through handle_x_events, so that the
 * toolkit catches up with the X server between steps.
 */
#include "support/wx/modal_driver.hpp"

#include <chrono>

#include <wx/timer.h>
#include <wx/uiaction.h>

#include "support/eventually.hpp"
#include "support/paths.hpp"
#include "support/wx/wx_session.hpp"

namespace test_support {

void drive_modal(const wxString& title, const std::function<void()>& show, const std::function<void(wxDialog&)>& act) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    wxTimer timer;
    int ticks = 0;
    int settled_since = 0;
    wxSize last_size;
    bool acted = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++ticks;
        wxDialog* dialog = nullptr;
        for (wxWindow* window : wxTopLevelWindows) {
            auto* candidate = dynamic_cast<wxDialog*>(window);
            if (candidate != nullptr && candidate->IsModal() && candidate->GetTitle() == title) dialog = candidate;
        }
        if (dialog == nullptr || !dialog->IsShownOnScreen()) return;
        // Settled: laid out, and unchanged for five ticks. On a loaded display
        // a window can be on screen before its first layout, a few pixels big.
        constexpr int kSmallestLaidOut = 48;
        const wxSize size = dialog->GetSize();
        // A new size, or one still too small, restarts the count: if that last happens at tick 3,
        // act runs at tick 8, about 250 ms later.
        if (size != last_size || size.x < kSmallestLaidOut || size.y < kSmallestLaidOut) {
            last_size = size;
            settled_since = ticks;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            dialog->EndModal(-2);
        } else if (ticks - settled_since >= 5 && !acted) {
            // Set before act, which may let events run and so bring another tick in here.
            acted = true;
            handle_x_events();
            try {
                act(*dialog);
            } catch (const std::exception& error) {
                // The exception stops here, short of the toolkit's event loop, and ending the
                // dialog lets show return.
                ADD_FAILURE() << error.what();
                dialog->EndModal(-2);
            }
        }
    });
    timer.Start(50);
    show();
    timer.Stop();
    EXPECT_TRUE(acted) << "the dialog " << utf8(title) << " never showed";
}

void click(wxWindow& window) {
    wxUIActionSimulator simulator;
    const wxRect rect = window.GetScreenRect();
    simulator.MouseMove(rect.GetX() + rect.GetWidth() / 2, rect.GetY() + rect.GetHeight() / 2);
    // The move is handled first, so the toolkit knows where the pointer is when the button goes
    // down.
    handle_x_events();
    simulator.MouseClick();
    handle_x_events();
}

// Handlers run before this returns. The event does not change the control's own state, so a new
// value must be set first.
void send_command(wxWindow& control, wxEventType type) {
    wxCommandEvent event(type, control.GetId());
    event.SetEventObject(&control);
    control.GetEventHandler()->ProcessEvent(event);
}

void screenshot(const std::string& file_name) {
    // The windows repaint first, with what the X server has sent them.
    handle_x_events();
    for (wxWindow* window : wxTopLevelWindows) {
        if (window->IsShown()) window->Update();
    }
    handle_x_events();
    const auto path = test_output_dir() / file_name;
    run_command("import -window root " + path.string());
}

}  // namespace test_support
