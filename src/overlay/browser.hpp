#pragma once
// The overlay's file browser: a folder's sub-folders and matching files, for
// choosing a file to open, a folder and name to save under (the name typed on
// the on-screen keyboard), or a folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/keyboard/keyboard.hpp"
#include "overlay/input/input.hpp"
#include "overlay/ui.hpp"

namespace overlay {

struct BrowserEntry {
    std::string name;  // the file name, invalid UTF-8 replaced
    std::string path;  // folder joined with name; the parent folder for ".."
    bool is_dir = false;

    bool operator==(const BrowserEntry&) const = default;
};

struct BrowserState {
    std::string folder;
    std::vector<BrowserEntry> entries;
    std::vector<std::string> extensions;  // lower case, no dot; empty: every file
    std::optional<std::string> save_name;  // present in save mode
    std::optional<keyboard::KeyboardEditor> editor;  // while the keyboard is open
    std::optional<std::string> focus_name;  // the entry that takes the focus after a listing
    bool folders_only = false;
    bool focus_applied = false;
};

enum class BrowseOutcome : std::uint8_t { None, Cancelled, Chosen };

struct BrowserResult {
    BrowseOutcome outcome = BrowseOutcome::None;
    std::string path;  // when Chosen

    bool operator==(const BrowserResult&) const = default;
};

// "..", when the folder has a parent, then the sub-folders, then the files:
// names beginning with "." skipped, a symbolic link listed as a file, files
// kept when `extensions` is empty or holds their lower-cased extension; each
// group sorted by the names' Unicode lower case, ties in directory order. An
// unreadable folder lists only "..".
std::vector<BrowserEntry> list_browse_dir(std::string_view folder, const std::vector<std::string>& extensions);

// Lists `folder` again; in folder mode only ".." and the folders remain.
void refresh_browser(BrowserState& state);

// Draws the page and gives the chosen path, if any. Entering a folder lists
// it; the name button opens the keyboard.
BrowserResult show_browser_page(Ui& ui, std::string_view heading, BrowserState& state);

// One frame: the keyboard while it is open (its outcome handled here), else
// Back cancels (nothing drawn), else the page.
BrowserResult run_browser_page(Ui& ui, std::string_view heading, BrowserState& state, const input::FrameInput& input);

}  // namespace overlay
