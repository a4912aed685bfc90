#include "desktop/dialogs/layout.hpp"

#include <gtk/gtk.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/arrstr.h>

#include "desktop/dialogs/message_dialog.hpp"

namespace desktop::dialogs {

wxBoxSizer* beside_app_icon(wxWindow* dialog, wxSizer* content, int edge, int border) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    if (wxStaticBitmap* icon = app_icon_bitmap_control(dialog, edge)) row->Add(icon, 0, wxALL, 10);
    row->Add(content, 1, wxEXPAND | wxALL, border);
    return row;
}

void centre_on_parent(wxDialog& dialog) {
    dialog.CentreOnParent(wxBOTH);
    const wxPoint position = dialog.GetPosition();
    // The toolkit's own move does nothing for a position it believes it has.
    dialog.Bind(wxEVT_SHOW, [&dialog, position](wxShowEvent& event) {
        if (event.IsShown()) gtk_window_move(GTK_WINDOW(dialog.GetHandle()), position.x, position.y);
        event.Skip();
    });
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

wxString wrap_words(const wxString& text, int width, const std::function<int(const wxString&)>& text_width) {
    wxArrayString lines;
    for (const wxString& paragraph : wxSplit(text, '\n', '\0')) {
        wxString line;
        for (const wxString& word : wxSplit(paragraph, ' ', '\0')) {
            if (!line.empty() && text_width(line + ' ' + word) > width) {
                lines.push_back(line);
                line = word;
            } else {
                line = line.empty() ? word : line + ' ' + word;
            }
            if (text_width(line) > width) {
                lines.push_back(line);
                line.clear();
            }
        }
        if (!line.empty() || paragraph.empty()) lines.push_back(line);
    }
    return wxJoin(lines, '\n', '\0');
}

}  // namespace desktop::dialogs
