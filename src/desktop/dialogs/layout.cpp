/*
 * Layout helpers for the dialogs: sizers that place the icon, content, rule and buttons, a
 * centring step that holds when the dialog is shown, and text fitting. The sizer functions return
 * a new sizer that the caller must attach to a window or another sizer. wrap_words and
 * shorten_long_words measure through the caller's text_width, so the width must be in the same
 * unit that it returns.
 */
#include "desktop/dialogs/layout.hpp"

#include <gtk/gtk.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/arrstr.h>

#include "desktop/dialogs/message_dialog.hpp"

namespace desktop::dialogs {

namespace {

// The first and last of `kept` characters of `word` around an ellipsis.
wxString cut_in_middle(const wxString& word, std::size_t kept) {
    // The first part gets the odd character: 5 kept of "abcdefgh" gives "abc…gh".
    return word.Left((kept + 1) / 2) + wxString::FromUTF8("…") + word.Right(kept / 2);
}

// `word` as it is when it fits `width`, else cut in the middle, keeping as
// much of it as fits.
wxString fitted_word(const wxString& word, int width, const std::function<int(const wxString&)>& text_width) {
    if (text_width(word) <= width) return word;
    std::size_t low = 0;
    std::size_t high = word.length() - 1;
    while (low < high) {
        // Searches for the largest count that fits, taking wider text to mean more characters.
        // Rounding the middle up makes low advance when the range is down to two; rounding down
        // would loop forever.
        const std::size_t middle = (low + high + 1) / 2;
        if (text_width(cut_in_middle(word, middle)) <= width) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    // With low still 0 the result is the bare ellipsis, even if that is wider than the width.
    return cut_in_middle(word, low);
}

}  // namespace

wxBoxSizer* beside_app_icon(wxWindow* dialog, wxSizer* content, int edge, int border) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // Without an icon the row holds the content alone.
    if (wxStaticBitmap* icon = app_icon_bitmap_control(dialog, edge)) row->Add(icon, 0, wxALL, 10);
    row->Add(content, 1, wxEXPAND | wxALL, border);
    return row;
}

void centre_on_parent(wxDialog& dialog) {
    dialog.CentreOnParent(wxBOTH);
    // The position is taken now and reused at each show, so the dialog needs its final size before
    // this call.
    const wxPoint position = dialog.GetPosition();
    // The toolkit's own move does nothing for a position it believes it has.
    dialog.Bind(wxEVT_SHOW, [&dialog, position](wxShowEvent& event) {
        if (event.IsShown()) gtk_window_move(GTK_WINDOW(dialog.GetHandle()), position.x, position.y);
        // Lets other handlers of the show event run too.
        event.Skip();
    });
}

wxBoxSizer* button_row(const std::vector<wxWindow*>& buttons) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The stretching space takes the spare width and pushes the buttons to the right.
    row->AddStretchSpacer();
    for (wxWindow* button : buttons) row->Add(button, 0, wxALL, 4);
    return row;
}

wxBoxSizer* ruled_column(wxWindow* dialog, wxSizer* top, wxSizer* buttons) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    // Only the top part grows with the dialog; the rule and buttons keep their height.
    column->Add(top, 1, wxEXPAND | wxALL, 6);
    column->Add(new wxStaticLine(dialog, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    column->Add(buttons, 0, wxEXPAND | wxALL, 6);
    return column;
}

wxString wrap_words(const wxString& text, int width, const std::function<int(const wxString&)>& text_width) {
    wxArrayString lines;
    // The null escape character turns off escaping in wxSplit, so backslashes in the text stay as
    // they are.
    for (const wxString& paragraph : wxSplit(text, '\n', '\0')) {
        wxString line;
        for (const wxString& word : wxSplit(paragraph, ' ', '\0')) {
            // Fills each line greedily: at one unit a character and a width of 5, "aa bb cc"
            // becomes "aa bb" and "cc".
            if (!line.empty() && text_width(line + ' ' + word) > width) {
                lines.push_back(line);
                line = word;
            } else {
                line = line.empty() ? word : line + ' ' + word;
            }
            // Only a single word can still be too wide here. It gets a line of its own, uncut, and
            // the next word starts afresh.
            if (text_width(line) > width) {
                lines.push_back(line);
                line.clear();
            }
        }
        // An empty paragraph keeps its blank line, while one that ended in an overlong word has
        // nothing left to add.
        if (!line.empty() || paragraph.empty()) lines.push_back(line);
    }
    return wxJoin(lines, '\n', '\0');
}

wxString shorten_long_words(const wxString& text, int width, const std::function<int(const wxString&)>& text_width) {
    wxArrayString paragraphs;
    for (const wxString& paragraph : wxSplit(text, '\n', '\0')) {
        wxArrayString words;
        // Words are replaced one for one, so the spaces and line breaks survive the joins below.
        for (const wxString& word : wxSplit(paragraph, ' ', '\0')) words.push_back(fitted_word(word, width, text_width));
        paragraphs.push_back(wxJoin(words, ' ', '\0'));
    }
    return wxJoin(paragraphs, '\n', '\0');
}

}  // namespace desktop::dialogs
