#include "desktop/dialogs/message_dialog.hpp"

#include <functional>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "desktop/dialogs/modal.hpp"
#include "support/paths.hpp"
#include "support/wx/modal_driver.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::dialogs {
namespace {

// Shows the dialog and, once it is on screen and has settled, hands it to
// `act`.
int show_and(const MessageDialogContent& content, const std::function<void(wxDialog&)>& act) {
    int result = 0;
    test_support::drive_modal(wxString::FromUTF8(content.title),
                              [&] { result = show_message_dialog(content, nullptr); }, act);
    return result;
}

using test_support::click;

MessageDialogContent reformat_content() {
    return {"SD card 0",
            "The card is not formatted",
            "The image attached to slot 0 has no FAT file system.\nReformatting erases everything on it.",
            {{"Cancel", 5101}, {"Reformat…", 5100}},
            480,
            240};
}

TEST(MessageDialog, ReformatFormReturnsThePressedButton) {
    QUORLAN_REQUIRE_DISPLAY();
    int hooks = 0;
    set_before_modal_hook([&] { ++hooks; });
    const MessageDialogContent content = reformat_content();
    wxSize size;
    wxRect cancel, reformat, client;
    const int result = show_and(content, [&](wxDialog& dialog) {
        size = dialog.GetSize();
        client = wxRect(dialog.GetScreenPosition(), dialog.GetClientSize());
        cancel = dialog.FindWindow(5101)->GetScreenRect();
        reformat = dialog.FindWindow(5100)->GetScreenRect();
        test_support::screenshot("message_dialog_reformat.png");
        click(*dialog.FindWindow(5100));
    });
    set_before_modal_hook(nullptr);
    EXPECT_EQ(result, 5100);
    EXPECT_EQ(hooks, 1);
    // The toolkit sizes the client area from its guess of the window frame,
    // which the window manager's title bar may miss by a few pixels.
    EXPECT_EQ(size.GetWidth(), 480);
    EXPECT_NEAR(size.GetHeight(), 240, 8);
    EXPECT_LT(cancel.GetRight(), reformat.GetLeft());
    EXPECT_GT(reformat.GetRight(), client.GetLeft() + client.GetWidth() - 40) << "buttons sit at the right";
}

TEST(MessageDialog, EscapeAndTheCloseBoxCancel) {
    QUORLAN_REQUIRE_DISPLAY();
    MessageDialogContent only_ok{"Notice", "", "Escape cancels even beside an OK button.", {{"OK", wxID_OK}}, -1, -1};
    EXPECT_EQ(show_and(only_ok,
                       [](wxDialog&) {
                           wxUIActionSimulator simulator;
                           simulator.Char(WXK_ESCAPE);
                       }),
              wxID_CANCEL);
    MessageDialogContent no_buttons{"Closed by its box", "Heading", "Only the close box ends this one.", {}, -1, -1};
    EXPECT_EQ(show_and(no_buttons, [](wxDialog& dialog) { dialog.Close(); }), wxID_CANCEL);
}

// A name wider than 3/4 of the screen keeps its start and its end around an
// ellipsis: the dialog stays on the screen with its buttons.
TEST(MessageDialog, AVeryLongNameIsCutInTheMiddle) {
    QUORLAN_REQUIRE_DISPLAY();
    const std::string name = "/home/user/" + std::string(200, 'x') + "/last-folder/the-disk.dsk";
    MessageDialogContent content{"Long name", name, "Save " + name + " first?", {{"OK", wxID_OK}}, 480, 240};
    bool on_screen = false;
    std::vector<std::string> labels;
    show_and(content, [&](wxDialog& dialog) {
        on_screen = wxDisplay(&dialog).GetClientArea().Contains(dialog.GetScreenRect());
        for (wxWindow* child : dialog.GetChildren()) {
            if (auto* text = dynamic_cast<wxStaticText*>(child)) labels.push_back(test_support::utf8(text->GetLabel()));
        }
        dialog.EndModal(wxID_OK);
    });
    EXPECT_TRUE(on_screen);
    ASSERT_EQ(labels.size(), 2u);
    for (const std::string& label : labels) {
        EXPECT_NE(label.find("/home/user/xx"), std::string::npos) << label;
        EXPECT_NE(label.find("xx…"), std::string::npos) << label;
        EXPECT_NE(label.find("the-disk.dsk"), std::string::npos) << label;
    }
}

TEST(MessageDialog, HeadingIsBoldAndLeftOutWhenEmpty) {
    QUORLAN_REQUIRE_DISPLAY();
    for (const bool with_heading : {true, false}) {
        MessageDialogContent content{"Texts", with_heading ? "Heading" : "", "Body", {{"Close", 7000}}, -1, -1};
        std::vector<wxStaticText*> texts;
        int icons = 0;
        show_and(content, [&](wxDialog& dialog) {
            for (wxWindow* child : dialog.GetChildren()) {
                if (auto* text = dynamic_cast<wxStaticText*>(child)) texts.push_back(text);
                icons += dynamic_cast<wxStaticBitmap*>(child) != nullptr;
            }
            if (with_heading) {
                ASSERT_EQ(texts.size(), 2u);
                EXPECT_EQ(texts[0]->GetLabel(), "Heading");
                EXPECT_EQ(texts[0]->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
                EXPECT_EQ(texts[0]->GetFont().GetPointSize(), 15);
            } else {
                ASSERT_EQ(texts.size(), 1u);
            }
            EXPECT_EQ(texts.back()->GetLabel(), "Body");
            dialog.EndModal(7000);
        });
        EXPECT_EQ(icons, 1) << "the application icon beside the texts";
    }
}

}  // namespace
}  // namespace desktop::dialogs

namespace desktop::dialogs {
namespace {

// Where the window really is on the X screen, its frame left out.
wxPoint origin_on_screen(wxWindow& window) { return window.ClientToScreen(wxPoint(0, 0)); }

TEST(MessageDialog, OpensCentredOnItsParentEveryTime) {
    QUORLAN_REQUIRE_DISPLAY();
    auto* parent = new wxFrame(nullptr, wxID_ANY, "Parent", wxPoint(600, 480), wxSize(420, 320));
    test_support::MapWatch mapped(*parent);
    parent->Show();
    ASSERT_TRUE(mapped.wait());
    test_support::handle_x_events();
    const wxPoint parent_origin = origin_on_screen(*parent);
    const wxPoint parent_centre = parent_origin + wxSize(parent->GetClientSize().x / 2, parent->GetClientSize().y / 2);
    for (const MessageDialogContent& content :
         {MessageDialogContent{"Open Failed", "", "Could not open x", {{"OK", wxID_OK}}, 480, 240},
          MessageDialogContent{"Open Failed", "", "Could not open x", {{"OK", wxID_OK}}, 480, 240},
          MessageDialogContent{"Sized by its texts", "Heading", "Body", {{"OK", wxID_OK}}, -1, -1},
          MessageDialogContent{"Machine Switch Failed", "", "No ROM", {{"OK", wxID_OK}}, 480, 240}}) {
        wxPoint centre;
        test_support::drive_modal(
            wxString::FromUTF8(content.title), [&] { show_message_dialog(content, parent); },
            [&](wxDialog& dialog) {
                const wxSize client = dialog.GetClientSize();
                centre = origin_on_screen(dialog) + wxSize(client.x / 2, client.y / 2);
                dialog.EndModal(wxID_OK);
            });
        // The title bar, which only the window manager draws, moves the client
        // area down; a dialog sized by its texts learns its last pixels on
        // screen. A dialog at the screen's corner is hundreds of pixels off.
        EXPECT_NEAR(centre.x, parent_centre.x, 40) << content.title << " parent at " << parent_origin.x;
        EXPECT_NEAR(centre.y, parent_centre.y, 48) << content.title << " parent at " << parent_origin.y;
    }
    parent->Destroy();
}

// A window closed and waiting for the next idle time to be destroyed would
// take a dialog opened over it along while the dialog's loop ran: the dialog
// stays shut and counts as cancelled.
TEST(MessageDialog, NoneOpensOverAClosedWindow) {
    QUORLAN_REQUIRE_DISPLAY();
    auto* parent = new wxFrame(nullptr, wxID_ANY, "Closed parent");
    parent->Show();
    parent->Destroy();
    EXPECT_EQ(show_message_dialog({"Over a closed window", "", "Never shown.", {{"OK", wxID_OK}}, -1, -1}, parent),
              wxID_CANCEL);
}

}  // namespace
}  // namespace desktop::dialogs
