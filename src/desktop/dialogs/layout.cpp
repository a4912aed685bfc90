#include "desktop/dialogs/layout.hpp"

#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>

#include "desktop/dialogs/message_dialog.hpp"

namespace desktop::dialogs {

wxBoxSizer* beside_app_icon(wxWindow* dialog, wxSizer* content, int edge, int border) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    if (wxStaticBitmap* icon = app_icon_bitmap_control(dialog, edge)) row->Add(icon, 0, wxALL, 10);
    row->Add(content, 1, wxEXPAND | wxALL, border);
    return row;
}

wxBoxSizer* button_row(const std::vector<wxWindow*>& buttons) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    for (wxWindow* button : buttons) row->Add(button, 0, wxALL, 4);
    return row;
}

wxBoxSizer* ruled_column(wxWindow* dialog, wxSizer* top, wxSizer* buttons) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(top, 1, wxEXPAND | wxALL, 6);
    column->Add(new wxStaticLine(dialog, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    column->Add(buttons, 0, wxEXPAND | wxALL, 6);
    return column;
}

}  // namespace desktop::dialogs
