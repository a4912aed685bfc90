/*
 * Lists a folder and runs a page on which the user picks a file, a folder or a place to save. The
 * listing is kept in the browser state and is read again when a folder is entered, not on each
 * frame. Each frame goes either to the keyboard editor, while one is open, or to the page, whose
 * buttons yield a result or change the state for the next frame. A flag in the state makes one
 * button take the focus after each change of listing.
 */
#include "overlay/browser.hpp"

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <locale.h>
#include <sys/stat.h>
#include <system_error>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "overlay/keyboard_page.hpp"
#include "overlay/pages.hpp"

namespace overlay {
namespace {

namespace fs = std::filesystem;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("overlay");
    return instance;
}

// The folder as an absolute path without "." and ".." parts and without a
// trailing separator (the root keeps its own).
fs::path normal_folder(std::string_view folder) {
    std::error_code error;
    fs::path path = fs::absolute(fs::path(folder), error);
    if (error) path = fs::path(folder);
    path = path.lexically_normal();
    // Normalising "/a/b/.." gives "/a/", which has no file name; its parent path is "/a". The root
    // has no relative part and is left alone.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

// Unicode lower case, one code point at a time, by the C.UTF-8 locale's
// tables; ASCII only where that locale is missing.
std::string unicode_lower(std::string_view text) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) return common::lower_ascii(text);
    std::string lower;
    lower.reserve(text.size());
    for (const char32_t c : common::utf8_code_points(text)) {
        common::append_utf8(lower, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8)));
    }
    return lower;
}

// The extension rule: a dot that is not the name's first character, and the
// ASCII-lowered text after the last dot among `extensions`.
bool extension_listed(std::string_view name, const std::vector<std::string>& extensions) {
    // An empty list lets every name through. Otherwise "disk.tar.GZ" is looked up as "gz", so the
    // listed extensions must be in lower case and without a dot.
    if (extensions.empty()) return true;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string extension = common::lower_ascii(name.substr(dot + 1));
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

enum class Kind { Folder, File, Unknown };

Kind entry_kind(int dir_fd, const dirent& entry) {
    switch (entry.d_type) {
        case DT_DIR: return Kind::Folder;
        // Some file systems do not report a type in the directory entry, so it has to be asked for
        // below.
        case DT_UNKNOWN: break;
        default: return Kind::File;
    }
    struct stat info {};
    // Links are not followed, which matches the switch above, where a link counts as a file. A
    // failure, such as an entry deleted meanwhile, gives Unknown and the entry is left out.
    if (fstatat(dir_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Unknown;
    return S_ISDIR(info.st_mode) ? Kind::Folder : Kind::File;
}

void sort_by_name(std::vector<BrowserEntry>& entries) {
    std::vector<std::pair<std::string, BrowserEntry>> keyed;
    keyed.reserve(entries.size());
    // The key is made before the entry is moved from: std::move is just a cast here, and the move
    // itself happens inside emplace_back. Making keys once also saves lowering names in every
    // comparison.
    for (BrowserEntry& entry : entries) keyed.emplace_back(unicode_lower(entry.name), std::move(entry));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.clear();
    for (auto& [key, entry] : keyed) entries.push_back(std::move(entry));
}

std::string joined(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).string();
}

// Index of the entry to focus: the one named by focus_name, or the first when there is no such
// name or it is not listed.
std::uint64_t entry_focus(const BrowserState& state) {
    if (!state.focus_name) return 0;
    for (std::uint64_t i = 0; i < state.entries.size(); ++i) {
        if (state.entries[i].name == *state.focus_name) return i;
    }
    return 0;
}

void enter_folder(BrowserState& state, const BrowserEntry& entry) {
    state.focus_name.reset();
    if (entry.name == "..") {
        // Going up from "/a/b" puts the focus on "b" in the listing of "/a". The name must be
        // taken before state.folder is overwritten.
        const std::string left = normal_folder(state.folder).filename().string();
        if (!left.empty() && left != "." && left != "..") state.focus_name = left;
    }
    state.folder = entry.path;
    refresh_browser(state);
    state.focus_applied = false;
}

}  // namespace

std::vector<BrowserEntry> list_browse_dir(std::string_view folder, const std::vector<std::string>& extensions) {
    const fs::path dir = normal_folder(folder);
    std::vector<BrowserEntry> folders;
    std::vector<BrowserEntry> files;
    if (DIR* stream = opendir(dir.c_str())) {
        const int dir_fd = dirfd(stream);
        while (const dirent* entry = readdir(stream)) {
            const std::string_view raw(entry->d_name);
            // Drops hidden names along with the system's own "." and ".."; the parent entry is
            // added separately below.
            if (raw.starts_with('.')) continue;
            const Kind kind = entry_kind(dir_fd, *entry);
            if (kind == Kind::Unknown) continue;
            // The shown name is made valid UTF-8, while the path keeps the raw bytes so that the
            // file can still be opened. Both are copied here because the next readdir may
            // overwrite the entry.
            BrowserEntry listed{common::utf8_lossy(raw), (dir / std::string(raw)).string(), kind == Kind::Folder};
            if (kind == Kind::Folder) {
                folders.push_back(std::move(listed));
            } else if (extension_listed(listed.name, extensions)) {
                files.push_back(std::move(listed));
            }
        }
        // This closes dir_fd too, which belongs to the stream.
        closedir(stream);
    } else {
        logger()->debug("overlay: cannot list {}: {}", dir.string(), std::generic_category().message(errno));
    }
    sort_by_name(folders);
    sort_by_name(files);

    std::vector<BrowserEntry> entries;
    entries.reserve(folders.size() + files.size() + 1);
    // Added even when the folder could not be read, so the user can still leave it. The root has
    // no parent and gets no such entry.
    if (dir.has_relative_path()) entries.push_back({"..", dir.parent_path().string(), true});
    for (BrowserEntry& entry : folders) entries.push_back(std::move(entry));
    for (BrowserEntry& entry : files) entries.push_back(std::move(entry));
    return entries;
}

void refresh_browser(BrowserState& state) {
    state.entries = list_browse_dir(state.folder, state.extensions);
    if (state.folders_only) {
        // The ".." entry is marked as a folder and stays.
        std::erase_if(state.entries, [](const BrowserEntry& entry) { return !entry.is_dir; });
    }
}

BrowserResult show_browser_page(Ui& ui, std::string_view heading, BrowserState& state) {
    // One button takes the focus once per listing. In that frame the focus
    // the library kept from the last listing is stale: only the button that
    // takes the focus may be activated.
    const bool applying = !state.focus_applied;
    bool taking = false;
    // Must be evaluated for a button just before pressed() tests that button, as in the nested
    // calls below, since both share `taking`.
    const auto options = [&](bool wanted) {
        taking = wanted && !state.focus_applied;
        if (taking) state.focus_applied = true;
        return ButtonOptions{.take_focus = taking};
    };
    const auto pressed = [&](bool activated) { return activated && (!applying || taking); };

    BrowserResult result;
    ui.begin_page(kBrowserPageId, kPageWidth);
    ui.heading(heading);
    ui.label(state.folder);
    ui.separator();
    if (state.folders_only) {
        if (pressed(ui.button("Use this folder", options(true)))) result = {BrowseOutcome::Chosen, state.folder};
    }
    if (state.save_name) {
        if (pressed(ui.button("Name:  " + *state.save_name, options(true)))) {
            state.editor = keyboard::KeyboardEditor::open(*state.save_name);
        }
        if (pressed(ui.button("Save here", options(false)))) result = {BrowseOutcome::Chosen, joined(state.folder, *state.save_name)};
    }
    if (state.folders_only || state.save_name) ui.separator();

    // Acted on after the loop, because entering a folder replaces the entries being drawn.
    std::optional<std::uint64_t> activated;
    // Matters just when neither button above was drawn, as those ask for the focus first.
    const std::uint64_t focus = entry_focus(state);
    ui.begin_scroll("entries");
    for (std::uint64_t i = 0; i < state.entries.size(); ++i) {
        const BrowserEntry& entry = state.entries[i];
        if (pressed(ui.button(entry.is_dir ? entry.name + "/" : entry.name, options(i == focus)))) activated = i;
    }
    ui.end_scroll();
    ui.end_page();

    if (activated) {
        // A copy, because enter_folder refreshes state.entries and would leave a reference
        // dangling.
        const BrowserEntry entry = state.entries[*activated];
        if (entry.is_dir) {
            enter_folder(state, entry);
            result = {};
        } else if (state.save_name) {
            // Picking an existing file while saving still uses the name typed, not that file's
            // name.
            result = {BrowseOutcome::Chosen, joined(state.folder, *state.save_name)};
        } else {
            result = {BrowseOutcome::Chosen, entry.path};
        }
    }
    return result;
}

BrowserResult run_browser_page(Ui& ui, std::string_view heading, BrowserState& state,
                               const input::FrameInput& input) {
    if (state.editor) {
        const keyboard::KeyboardOutcome outcome = run_keyboard(ui, *state.editor, input);
        if (const auto* finished = std::get_if<keyboard::Finished>(&outcome)) {
            const bool blank = std::all_of(finished->text.begin(), finished->text.end(),
                                           [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
            // Empty text counts as blank too, since all_of is true for no characters; the previous
            // name then stays.
            if (!blank) state.save_name = finished->text;
        }
        if (!std::holds_alternative<keyboard::Editing>(outcome)) {
            state.editor.reset();
            // The page was not drawn while the editor was open, so its focus is set afresh and a
            // stale one cannot press a button.
            state.focus_applied = false;
        }
        return {};
    }
    // Tested after the editor branch, so a back press during editing does not cancel the browser
    // here.
    if (has_code(input.codes, kNavBack)) return {BrowseOutcome::Cancelled, {}};
    return show_browser_page(ui, heading, state);
}

}  // namespace overlay
