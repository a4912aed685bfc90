// Each question the main window asks, laid out on the test display: its
// heading and text whole at every length the program writes, and what
// Discard does said in the disk question.
#include "desktop/main_window/questions.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "desktop/dialogs/sd_health.hpp"
#include "desktop/main_window/status_texts.hpp"
#include "support/wx/modal_driver.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::main_window {
namespace {

using frontend::session::DiskChangesQuestion;
using frontend::session::ui_action::ConfirmCardChange;
using machines::MachineKind;
using Cause = DiskChangesQuestion::Cause;

// One dialog to lay out. `what` names the case in failure messages and becomes part of its
// screenshot's file name.
struct Question {
    const char* what;
    dialogs::MessageDialogContent content;
};

constexpr const char* kLongDiskName = "Starquake (1987)(Bubble Bus Software)[re-release][disk side A of 2].dsk";
// A name without a space, which gives a line no word gap to break at; the disk's long name above
// has several.
constexpr const char* kLongCardName = "tbblue-starter-card-with-the-long-name-of-a-downloaded-image.img";

// Builds the contents through the program's own functions, so a change to their wording is laid
// out here without touching the test. A new kind of question has to be added to this list to be
// checked.
std::vector<Question> questions() {
    sd_health::SlotCheck broken{std::filesystem::path("/cards") / kLongCardName, kLongCardName, {}, true};
    // The problems are written in by hand and no card is read. Two of them make the dialog list
    // more than one.
    broken.volume.problems = {"cannot read a FAT filesystem: no partition table and no boot sector",
                              "/GAMES/ZX is a folder met before; the tree is cyclic"};
    return {
        {"close box", disk_changes_content({"w.dsk", Cause::Close})},
        {"client switch", disk_changes_content({"w.dsk", Cause::ClientSwitch, MachineKind::Spectrum48K})},
        {"client switch, long name",
         disk_changes_content({kLongDiskName, Cause::ClientSwitch, MachineKind::SpectrumNext})},
        {"desktop switch", disk_changes_content({"w.dsk", Cause::Switch, MachineKind::Spectrum128K})},
        {"another disk, long name", disk_changes_content({kLongDiskName, Cause::Replace})},
        {"client load state, long name", disk_changes_content({kLongDiskName, Cause::ClientLoadState})},
        {"card eject", card_change_content({0, ConfirmCardChange::Change::Eject})},
        {"card read-only", card_change_content({1, ConfirmCardChange::Change::ReadOnly})},
        {"corrupt card, long name", corrupt_card_warning(0, kLongCardName)},
        {"corrupt card, no name", corrupt_card_warning(1, "")},
        {"scan finds problems", dialogs::sd_health_content(0, broken)},
    };
}

// The texts as shown, lines joined by spaces.
std::string shown(const wxStaticText& text) {
    // Wrapping a label puts line breaks where spaces were, so turning them back gives the text as
    // written. The body to compare with gets the same treatment, because its own line breaks would
    // differ otherwise.
    wxString label = text.GetLabelText();
    label.Replace("\n", " ");
    return test_support::utf8(label);
}

TEST(Questions, EveryQuestionShowsItsWholeHeadingAndText) {
    QUORLAN_REQUIRE_DISPLAY();
    for (const Question& question : questions()) {
        SCOPED_TRACE(question.what);
        const dialogs::MessageDialogContent& content = question.content;
        std::vector<std::string> texts;
        // Showing the dialog blocks until it is ended, so the checks are handed over as a callback
        // that runs while it is open.
        test_support::drive_modal(
            wxString::FromUTF8(content.title), [&] { dialogs::show_message_dialog(content, nullptr); },
            [&](wxDialog& dialog) {
                // Children's rectangles are relative to the dialog's client area, so the area to
                // hold them starts at 0, 0 and not at the dialog's place on the screen.
                const wxRect client(wxPoint(0, 0), dialog.GetClientSize());
                const wxSize needed = dialog.GetSizer()->GetMinSize();
                EXPECT_GE(client.width, needed.x) << "the dialog fits its content";
                EXPECT_GE(client.height, needed.y) << "the dialog fits its content";
                for (wxWindow* child : dialog.GetChildren()) {
                    const wxRect laid_out = child->GetRect();
                    EXPECT_TRUE(client.Contains(laid_out)) << "a control is outside the dialog";
                    auto* text = dynamic_cast<wxStaticText*>(child);
                    if (text == nullptr) continue;
                    // Texts are gathered in the order of the dialog's children. The comparison at
                    // the end wants the heading before the body, so the order in which the dialog
                    // creates them matters.
                    texts.push_back(shown(*text));
                    // A label can lie within the dialog and still be cut, when its own rectangle
                    // is smaller than its text needs; this catches that.
                    const wxSize best = text->GetBestSize();
                    EXPECT_LE(best.x, laid_out.width) << "cut at the right: " << texts.back();
                    EXPECT_LE(best.y, laid_out.height) << "cut at the bottom: " << texts.back();
                }
                const wxRect screen = wxDisplay(&dialog).GetClientArea();
                EXPECT_TRUE(screen.Contains(dialog.GetScreenRect())) << "the dialog is on the screen";
                std::string picture = std::string("question_") + question.what + ".png";
                // Spaces and commas both become underscores: "client switch, long name" is saved
                // as question_client_switch__long_name.png, with two in a row.
                std::replace_if(picture.begin(), picture.end(), [](char c) { return c == ' ' || c == ','; }, '_');
                test_support::screenshot(picture);
                // Ends the modal loop, without which the call that shows the dialog would not
                // return and the next question would not come up.
                dialog.EndModal(wxID_CANCEL);
            });
        std::vector<std::string> written;
        // A content without a heading is expected to show a single text, not an empty label above
        // the body.
        if (!content.heading.empty()) written.push_back(content.heading);
        std::string body = content.body;
        std::replace(body.begin(), body.end(), '\n', ' ');
        written.push_back(body);
        EXPECT_EQ(texts, written) << "every word is in the dialog";
    }
}

// The switch's question is not the window's: it says who asked for it, to
// which machine, and that Discard switches.
TEST(Questions, TheDiskQuestionSaysWhatDiscardDoes) {
    // `says` is a part of the body, not the whole of it. The client switch has two rows because
    // its body must hold two separate statements: who asked, and what Discard does.
    struct Row {
        const char* what;
        DiskChangesQuestion question;
        const char* says;
    } const rows[] = {
        {"close box", {"w.dsk", Cause::Close}, "Discard closes Quorlan"},
        {"client switch", {"w.dsk", Cause::ClientSwitch, MachineKind::Spectrum48K},
         "A debugger client asked to switch to the ZX Spectrum 48K."},
        {"client switch", {"w.dsk", Cause::ClientSwitch, MachineKind::Spectrum48K}, "Discard switches"},
        {"desktop switch", {"w.dsk", Cause::Switch, MachineKind::SpectrumPlus3},
         "Discard switches to the ZX Spectrum +3"},
        {"another disk", {"w.dsk", Cause::Replace}, "Discard takes the disk out of the drive"},
        {"load state", {"w.dsk", Cause::LoadState}, "Discard loads the state, with the disk it holds"},
        {"client load state", {"w.dsk", Cause::ClientLoadState}, "A debugger client asked to load a state."},
    };
    for (const Row& row : rows) {
        const dialogs::MessageDialogContent content = disk_changes_content(row.question);
        // The heading is the same for all the causes; the body alone tells them apart.
        EXPECT_EQ(content.heading, "Save the changes to w.dsk?") << row.what;
        EXPECT_NE(content.body.find(row.says), std::string::npos) << row.what << ": " << content.body;
    }
    // The counterpart of the client rows: closing the window is the user's own act, so the body
    // must not name a debugger.
    EXPECT_EQ(disk_changes_content({"w.dsk", Cause::Close}).body.find("debugger"), std::string::npos);
}

}  // namespace
}  // namespace desktop::main_window
