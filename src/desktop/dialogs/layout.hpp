#pragma once
// The shape the desktop's dialogs share: the application icon beside the
// content, a rule, and a row of buttons at the right.

#include <functional>
#include <vector>

#include <wx/string.h>

class wxBoxSizer;
class wxDialog;
class wxSizer;
class wxWindow;

namespace desktop::dialogs {

// The icon at edge × edge pixels (left out when there is none) beside
// `content`, which gets `border` pixels around it.
wxBoxSizer* beside_app_icon(wxWindow* dialog, wxSizer* content, int edge, int border);

// The buttons, left to right, at the right-hand end of a row.
wxBoxSizer* button_row(const std::vector<wxWindow*>& buttons);

// `top` above a rule above `buttons`.
wxBoxSizer* ruled_column(wxWindow* dialog, wxSizer* top, wxSizer* buttons);

// Centres the dialog on its parent, and keeps it there when it is shown: GTK
// may map a dialog opened after another at the screen's corner.
void centre_on_parent(wxDialog& dialog);

// `text` broken at its spaces into lines no wider than `width` by
// `text_width`; a word wider than that takes a line of its own, so the words
// after it start the next line.
wxString wrap_words(const wxString& text, int width, const std::function<int(const wxString&)>& text_width);

// `text` with every word wider than `width` (a long path, say) cut in the
// middle to fit: its start and its end around an ellipsis.
wxString shorten_long_words(const wxString& text, int width, const std::function<int(const wxString&)>& text_width);

}  // namespace desktop::dialogs
