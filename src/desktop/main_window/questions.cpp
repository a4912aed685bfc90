/*
 * Turns a pending question from the session into the text and buttons of a message dialog. Both
 * functions only build and return content; nothing here shows a dialog or acts on the answer. The
 * button ids carry the user's choice, so code that handles the answer has to match the ids used
 * here.
 */
#include "desktop/main_window/questions.hpp"

#include <string>

#include <fmt/format.h>
#include <wx/defs.h>

#include "frontend/commands/command.hpp"
#include "machines/machine_kind.hpp"

namespace desktop::main_window {

dialogs::MessageDialogContent disk_changes_content(const frontend::session::DiskChangesQuestion& question) {
    using Cause = frontend::session::DiskChangesQuestion::Cause;
    constexpr std::string_view changes = "The disk in drive A has changes that are not in its file yet.";
    const std::string_view machine = machines::display_name(question.machine);
    std::string body;
    // There is no default case, so a cause added to the enum without a case here would give a
    // dialog with an empty body.
    switch (question.cause) {
        case Cause::Close: body = fmt::format("{} Discard closes Quorlan and they are lost.", changes); break;
        case Cause::Switch:
            body = fmt::format("{} Discard switches to the {} and they are lost.", changes, machine);
            break;
        case Cause::ClientSwitch:
            // The placeholders are positional: here the machine name comes first and the changes
            // sentence second, the reverse of the Switch case.
            body = fmt::format("A debugger client asked to switch to the {}. {} Discard switches and they are lost.",
                               machine, changes);
            break;
        case Cause::Replace:
            body = fmt::format("{} Discard takes the disk out of the drive and they are lost.", changes);
            break;
        case Cause::LoadState:
            body = fmt::format("{} Discard loads the state, with the disk it holds, and they are lost.", changes);
            break;
        case Cause::ClientLoadState:
            body = fmt::format("A debugger client asked to load a state. {} Discard loads it, with the disk it "
                               "holds, and they are lost.",
                               changes);
            break;
    }
    // Discard answers wxID_NO and Cancel wxID_CANCEL, which keeps losing the changes distinct from
    // backing out.
    return {"Unsaved Disk Changes",
            "Save the changes to " + question.disk_name + "?",
            std::move(body),
            {{"Save…", wxID_SAVE}, {"Discard", wxID_NO}, {"Cancel", wxID_CANCEL}},
            480,
            200};
}

dialogs::MessageDialogContent card_change_content(const frontend::session::ui_action::ConfirmCardChange& change) {
    // Held as a non-const local so that its strings can be moved into the result; it must not be
    // read afterwards.
    frontend::commands::CardChangeQuestion question = frontend::commands::card_change_question(change);
    return {std::move(question.title),
            std::move(question.heading),
            std::move(question.body),
            {{"Cancel", wxID_CANCEL}, {std::move(question.confirm), wxID_YES}},
            480,
            200};
}

}  // namespace desktop::main_window
