#pragma once
// What a desktop command asks the GUI thread to do; it waits in the shared
// state until the UI tick carries it out.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace frontend::session {

enum class MessageKind : std::uint8_t { Info = 0, Warning = 1, Error = 2 };

enum class FileDialogPurpose : std::uint8_t {
    Open = 0,
    SaveScreenshot = 1,
    SaveState = 2,
    LoadState = 3,
    LoadSymbols = 4,
    InsertTape = 5,
    InsertDiskA = 6,
    SaveDiskA = 7,
    AttachSdCard = 8,
};

struct FileDialogRequest {
    std::string title;
    std::string wildcard;  // "description|patterns|…"
    // Present for a save dialog.
    std::optional<std::string> default_file_name;
    FileDialogPurpose purpose = FileDialogPurpose::Open;
    std::uint8_t slot = 0;  // SD slot, for AttachSdCard only

    bool operator==(const FileDialogRequest&) const = default;
};

namespace ui_action {

struct FileDialog {
    FileDialogRequest request;
    bool operator==(const FileDialog&) const = default;
};
struct Message {
    std::string message;
    std::string title;
    std::string heading;
    MessageKind kind = MessageKind::Info;
    bool operator==(const Message&) const = default;
};
// The page the Preferences dialog opens on: Media where a card is set.
enum class PreferencesPage : std::uint8_t { General, Media };
struct Preferences {
    PreferencesPage page = PreferencesPage::General;
    bool operator==(const Preferences&) const = default;
};
struct About {
    bool operator==(const About&) const = default;
};
struct Setup {
    bool operator==(const Setup&) const = default;
};
struct OpenUrl {
    std::string url;
    bool operator==(const OpenUrl&) const = default;
};
struct ScanSdCard {
    std::uint8_t slot = 0;
    bool operator==(const ScanSdCard&) const = default;
};
struct Exit {
    bool operator==(const Exit&) const = default;
};
// A change to an SD slot that restarts the running Next, asked first.
struct ConfirmCardChange {
    enum class Change : std::uint8_t { Eject, ReadOnly };
    std::uint8_t slot = 0;
    Change change = Change::Eject;
    bool operator==(const ConfirmCardChange&) const = default;
};

}  // namespace ui_action

using UiAction = std::variant<ui_action::FileDialog, ui_action::Message, ui_action::Preferences, ui_action::About,
                              ui_action::Setup, ui_action::OpenUrl, ui_action::ScanSdCard, ui_action::Exit,
                              ui_action::ConfirmCardChange>;

}  // namespace frontend::session
