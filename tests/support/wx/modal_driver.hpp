#pragma once
// Drives a modal dialog from inside its own modal loop: a timer finds the
// dialog by its title and, once it is on screen, laid out and settled, hands
// it to the test.

#include <functional>
#include <string>

#include <wx/dialog.h>
#include <wx/string.h>

namespace test_support {

// Runs `show`, which opens the modal dialog titled `title`, and calls `act`
// once with it. A dialog still open after the patience of eventually is
// ended with -2.
void drive_modal(const wxString& title, const std::function<void()>& show, const std::function<void(wxDialog&)>& act);

// A simulated click in the middle of the window, handled when it returns.
void click(wxWindow& window);

// Sends the control its command event (a choice, a check box, a slider or
// a button) as a user's change would.
void send_command(wxWindow& control, wxEventType type);

// The descendant window named `name`, cast; fails the test when absent.
template <typename Control>
Control& named(wxWindow& parent, const std::string& name) {
    wxWindow* found = wxWindow::FindWindowByName(wxString::FromUTF8(name), &parent);
    auto* control = dynamic_cast<Control*>(found);
    if (control == nullptr) throw std::runtime_error("no control named " + name);
    return *control;
}

// A picture of the whole screen, once it has repainted, in the test output
// folder.
void screenshot(const std::string& file_name);

}  // namespace test_support
