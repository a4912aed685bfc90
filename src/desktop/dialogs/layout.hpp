#pragma once
// The shape the desktop's dialogs share: the application icon beside the
// content, a rule, and a row of buttons at the right.

#include <vector>

class wxBoxSizer;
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

}  // namespace desktop::dialogs
