#pragma once
// The desktop's own message dialog: the application icon on the left, an
// optional bold heading and the body beside it, and a row of buttons.

#include <string>
#include <vector>

#include <wx/font.h>

class wxStaticBitmap;
class wxWindow;

namespace desktop::dialogs {

struct MessageButton {
    std::string label;
    int id = 0;
};

struct MessageDialogContent {
    std::string title;
    std::string heading;  // empty: no heading line
    std::string body;
    std::vector<MessageButton> buttons;  // left to right
    // Where the dialog starts: the texts wrap to the width it leaves them and
    // the dialog grows until they are whole. -1: sized by the texts alone.
    int width = -1;
    int height = -1;
};

// Shows the dialog modally; returns the id of the pressed button, wxID_CANCEL
// when Escape or the close box closed it, -1 when it could not be shown.
int show_message_dialog(MessageDialogContent content, wxWindow* parent);

// A control showing the application icon at edge × edge pixels; null when
// there is no icon.
wxStaticBitmap* app_icon_bitmap_control(wxWindow* parent, int edge);

// The dialogs' heading font: 15 points, bold.
wxFont heading_font();

}  // namespace desktop::dialogs
