#pragma once
// Tool windows whose close box hides them; a close that cannot be vetoed
// (the program ending) goes ahead.

#include <functional>
#include <utility>

#include <wx/frame.h>

namespace desktop::debugger {

// Binds `frame`'s close event: hide, then `closed`.
inline void hide_on_close(wxFrame* frame, std::function<void()> closed) {
    frame->Bind(wxEVT_CLOSE_WINDOW, [frame, closed = std::move(closed)](wxCloseEvent& event) {
        if (!event.CanVeto()) {
            event.Skip();
            return;
        }
        event.Veto();
        frame->Hide();
        closed();
    });
}

}  // namespace desktop::debugger
