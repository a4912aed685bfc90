/*
 * Builds the sprite viewer's frame, with a row of controls above a canvas, and connects it to the
 * shared state. The controls and the close box call the handlers, which take the lock themselves;
 * painting fetches the current image anew each time. The returned weak references let the show,
 * refresh and destroy functions do nothing once a control is gone.
 */
#include "desktop/debugger/sprite_window.hpp"

#include <optional>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

#include "desktop/app_icon/app_icon.hpp"
#include "desktop/debugger/handlers.hpp"
#include "desktop/debugger/hide_on_close.hpp"
#include "desktop/debugger/sprite_view.hpp"

namespace desktop::debugger {

using frontend::session::SharedState;

namespace {

// Decodes as UTF-8 whatever the locale, which the dash in the title and in the status texts needs.
wxString text(std::string_view utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

void paint(wxPanel& canvas, SharedState& shared) {
    // A paint handler must create this even when it draws nothing, or the area stays invalid and
    // some platforms keep sending paint events.
    wxPaintDC dc(&canvas);
    const wxSize size = canvas.GetClientSize();
    const std::optional<std::vector<std::uint8_t>> pixels = paint_sprite_canvas(shared, size.x, size.y);
    if (!pixels) return;
    if (const std::optional<wxBitmap> bitmap = app_icon::bitmap_from_rgba(*pixels, size.x, size.y)) {
        dc.DrawBitmap(*bitmap, 0, 0, false);
    }
}

}  // namespace

SpriteWindow build_sprite_window(std::shared_ptr<SharedState> shared) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, text("Quorlan — Sprite RAM"), wxDefaultPosition, wxSize(360, 440),
                              wxDEFAULT_FRAME_STYLE);
    app_icon::set_window_app_icon(frame);
    frame->CreateStatusBar(1, wxSTB_DEFAULT_STYLE, wxID_ANY, "spr_status");

    auto* controls = new wxPanel(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* live = new wxCheckBox(controls, wxID_ANY, "Live");
    // Setting the value in code sends no checkbox event, so sprite_live is not written until the
    // user clicks.
    live->SetValue(true);
    auto* refresh = new wxButton(controls, wxID_ANY, "Refresh");
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(live, 0, wxLEFT | wxTOP | wxBOTTOM, 6);
    row->Add(refresh, 0, wxLEFT | wxTOP | wxBOTTOM, 6);
    controls->SetSizer(row);

    auto* canvas = new wxPanel(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(controls, 0, wxEXPAND);
    // The proportion of 1 gives the canvas all the height that the controls leave.
    column->Add(canvas, 1, wxEXPAND);
    frame->SetSizer(column);

    // Each handler holds its own shared pointer, so the state lives at least as long as the
    // controls that use it.
    live->Bind(wxEVT_CHECKBOX, [shared](wxCommandEvent& event) { set_sprite_live(*shared, event.IsChecked()); });
    refresh->Bind(wxEVT_BUTTON, [shared](wxCommandEvent&) { request_sprite_refresh(*shared); });
    // The raw canvas pointer is valid here because the handler is bound to that same canvas and
    // goes with it.
    canvas->Bind(wxEVT_PAINT, [canvas, shared](wxPaintEvent&) { paint(*canvas, *shared); });
    hide_on_close(frame, [shared] { sprite_window_closed(*shared); });
    return {frame, canvas};
}

void show_sprite_window(SpriteWindow& window, bool shown) {
    if (window.frame) window.frame->Show(shown);
}

void refresh_sprite_window(SpriteWindow& window, const std::string& status) {
    // This only marks the canvas for repainting; the image is read later, when the paint event
    // arrives.
    if (window.canvas) window.canvas->Refresh(true);
    if (window.frame && window.frame->GetStatusBar()) window.frame->SetStatusText(text(status), 0);
}

void destroy_sprite_window(SpriteWindow& window) {
    // Destroying the frame takes its child controls along, and the weak references then become
    // null.
    if (window.frame) window.frame->Destroy();
}

}  // namespace desktop::debugger
