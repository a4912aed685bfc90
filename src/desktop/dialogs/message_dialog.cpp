#include "desktop/dialogs/message_dialog.hpp"

#include <algorithm>
#include <cmath>

#include <wx/button.h>
#include <wx/arrstr.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/font.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "desktop/app_icon/app_icon.hpp"
#include "desktop/dialogs/layout.hpp"
#include "desktop/dialogs/modal.hpp"

namespace desktop::dialogs {

namespace {
constexpr int max_icon_edge = 256;
constexpr int text_border = 8;
// The texts' width when the caller leaves the size open.
constexpr int open_text_width = 420;

// `text` broken at its spaces into lines no wider than `width`; a longer
// word widens the dialog, and the other lines take the room it makes, and one
// wider than 3/4 of the screen (a long path) is cut in the middle. An
// ampersand is shown, not taken for a mnemonic.
void set_wrapped(wxStaticText& control, const wxString& text, int width) {
    const auto text_width = [&control](const wxString& part) { return control.GetTextExtent(part).x; };
    const int longest = std::max(width, wxDisplay(&control).GetClientArea().GetWidth() * 3 / 4);
    const wxString shortened = shorten_long_words(text, longest, text_width);
    int wrap = width;
    for (const wxString& paragraph : wxSplit(shortened, '\n', '\0')) {
        for (const wxString& word : wxSplit(paragraph, ' ', '\0')) wrap = std::max(wrap, text_width(word));
    }
    control.SetLabelText(wrap_words(shortened, wrap, text_width));
    control.InvalidateBestSize();
}

// The dialog at least `size`, its frame included, and at least its content's
// size inside the frame it has now.
void keep_content_whole(wxDialog& dialog, wxSize size) {
    const wxSize frame = dialog.GetSize() - dialog.GetClientSize();
    wxSize client = size - frame;
    client.IncTo(dialog.GetSizer()->GetMinSize());
    if (client != dialog.GetClientSize()) dialog.SetClientSize(client);
}
}  // namespace

wxStaticBitmap* app_icon_bitmap_control(wxWindow* parent, int edge) {
    if (edge <= 0) return nullptr;
    const std::optional<wxBitmap> nominal = app_icon::render_app_icon(static_cast<std::uint32_t>(edge));
    if (!nominal) return nullptr;
    wxBitmapBundle bundle(*nominal);
    // On a scaled display the header gets a sharper rendering too, at most
    // the source's own size.
    const double scale = parent != nullptr ? parent->GetDPIScaleFactor() : 1.0;
    const int needed = std::min(max_icon_edge, static_cast<int>(std::ceil(edge * scale)));
    if (needed > edge) {
        if (const std::optional<wxBitmap> larger = app_icon::render_app_icon(static_cast<std::uint32_t>(needed))) {
            bundle = wxBitmapBundle::FromBitmaps(*nominal, *larger);
        }
    }
    return new wxStaticBitmap(parent, wxID_ANY, bundle);
}

wxFont heading_font() { return wxFont(15, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD); }

int show_message_dialog(MessageDialogContent content, wxWindow* parent) {
    auto* dialog = new wxDialog;
    if (!dialog->Create(parent, wxID_ANY, wxString::FromUTF8(content.title), wxDefaultPosition,
                        wxSize(content.width, content.height))) {
        delete dialog;
        return -1;
    }
    const bool size_open = content.width < 0 || content.height < 0;

    // The texts are set once the width left for them is known.
    auto* text = new wxBoxSizer(wxVERTICAL);
    wxStaticText* heading = nullptr;
    if (!content.heading.empty()) {
        heading = new wxStaticText(dialog, wxID_ANY, wxString());
        heading->SetFont(heading_font());
        text->Add(heading, 0, wxALL, text_border);
    }
    auto* body = new wxStaticText(dialog, wxID_ANY, wxString());
    text->Add(body, 1, wxEXPAND | wxALL, text_border);

    std::vector<wxWindow*> buttons;
    for (const MessageButton& entry : content.buttons) {
        auto* button = new wxButton(dialog, entry.id, wxString::FromUTF8(entry.label));
        const int id = entry.id;
        button->Bind(wxEVT_BUTTON, [dialog, id](wxCommandEvent&) { dialog->EndModal(id); });
        buttons.push_back(button);
    }
    // Escape and the close box cancel, whatever ids the buttons have.
    dialog->Bind(wxEVT_CHAR_HOOK, [dialog](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE) {
            dialog->EndModal(wxID_CANCEL);
        } else {
            event.Skip();
        }
    });
    dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent&) { dialog->EndModal(wxID_CANCEL); });

    wxBoxSizer* column = ruled_column(dialog, beside_app_icon(dialog, text, 56, 4), button_row(buttons));
    dialog->SetSizer(column);
    // A given size is where the dialog starts: the texts wrap to the width
    // it leaves them, and the dialog grows until they are whole, again once
    // the window manager's frame has taken its share of that size.
    int text_width = open_text_width;
    if (!size_open) {
        dialog->Layout();
        text_width = std::max(text->GetSize().GetWidth() - 2 * text_border, 1);
    }
    if (heading != nullptr) set_wrapped(*heading, wxString::FromUTF8(content.heading), text_width);
    set_wrapped(*body, wxString::FromUTF8(content.body), text_width);
    if (size_open) {
        column->SetSizeHints(dialog);
    } else {
        const wxSize size(content.width, content.height);
        keep_content_whole(*dialog, size);
        dialog->Bind(wxEVT_SIZE, [dialog, size](wxSizeEvent& event) {
            keep_content_whole(*dialog, size);
            event.Skip();
        });
    }
    centre_on_parent(*dialog);
    const int result = show_modal(*dialog);
    dialog->Destroy();
    return result;
}

}  // namespace desktop::dialogs
