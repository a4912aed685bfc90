// The file browser: listing a folder, and choosing a file, a folder or a
// name to save under, frame by frame.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "overlay/browser.hpp"
#include "overlay/gui_frame.hpp"
#include "support/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace overlay;
using namespace overlay::input;

// Folders get a trailing slash, so that one comparison of strings checks both the order and which
// entries count as folders.
std::vector<std::string> names(const std::vector<BrowserEntry>& entries) {
    std::vector<std::string> out;
    for (const BrowserEntry& entry : entries) out.push_back(entry.is_dir ? entry.name + "/" : entry.name);
    return out;
}

class Browser : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = test_support::scratch_dir("browser");
        // Both loops mix upper and lower case, so a sort by plain byte value would give a
        // different order from the one expected.
        for (const char* folder : {"Games", "apps", "Zed"}) fs::create_directory(root_ / folder);
        // The awkward names are here on purpose: two that start with a dot, one that ends in a
        // dot, two that differ only in case, and one that is not valid UTF-8.
        for (const char* file : {".hidden", "GAME.SNA", "x.Z80", "README", "tape.tap", "a.", ".z80", "Case.txt",
                                 "case.TXT", "bad\xFF.txt"}) {
            test_support::write_text(root_ / file, "x");
        }
        test_support::write_text(root_ / "Games" / "manic.tap", "x");
        fs::create_symlink(root_ / "Games", root_ / "linkdir");
        // A link whose target does not exist. Listing the folder must show it as a file and not
        // fail on it.
        fs::create_symlink(root_ / "nowhere", root_ / "dangling");
    }

    // The two names differing only in case, in the folder's own order.
    std::vector<std::string> case_pair() const {
        std::vector<std::string> pair;
        for (const auto& entry : fs::directory_iterator(root_)) {
            const std::string name = entry.path().filename();
            if (name == "Case.txt" || name == "case.TXT") pair.push_back(name);
        }
        return pair;
    }

    // Runs the page for one frame with the given navigation codes and typed keys, and returns what
    // the page decided. A default BrowserResult means that nothing has been chosen or cancelled
    // yet.
    BrowserResult frame(BrowserState& state, std::vector<std::uint8_t> codes, std::vector<std::uint32_t> typed = {}) {
        return gui_(codes, typed, [&](overlay::Ui& ui, const FrameInput& input) {
            return run_browser_page(ui, "Open", state, input);
        });
    }

    BrowserState open_state(std::vector<std::string> extensions = {}) {
        BrowserState state;
        state.folder = root_.string();
        state.extensions = std::move(extensions);
        refresh_browser(state);
        // An empty frame to settle the focus. An activation that came in the same frame as the
        // first focus would do nothing.
        frame(state, {});
        return state;
    }

    fs::path root_;
    // Kept for the whole test, so the focus carries over from one frame() call to the next.
    overlay_test::GuiFrame gui_;
};

TEST_F(Browser, ListsFoldersThenFilesSortedWithoutCase) {
    const std::vector<BrowserEntry> entries = list_browse_dir(root_.string(), {});
    const std::vector<std::string> pair = case_pair();
    // Fails on a file system that ignores case, where the two names would be one file.
    ASSERT_EQ(pair.size(), 2u);
    // Names starting with a dot are left out. The byte that is not UTF-8 is shown as U+FFFD, the
    // three bytes EF BF BD. Both links stand among the files, without a slash.
    const std::vector<std::string> expected{"../",      "apps/",   "Games/", "Zed/",     "a.",       "bad\xEF\xBF\xBD.txt",
                                            pair[0],    pair[1],   "dangling", "GAME.SNA", "linkdir", "README",
                                            "tape.tap", "x.Z80"};
    EXPECT_EQ(names(entries), expected);
    EXPECT_EQ(entries[0].path, root_.parent_path().string());
    const auto link = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "linkdir"; });
    EXPECT_EQ(link->path, (root_ / "linkdir").string());
    // The path keeps the name's own bytes, so that it can be opened.
    EXPECT_EQ(entries[5].path, (root_ / "bad\xFF.txt").string());

    // Extensions are given without a dot and match in any case, so GAME.SNA and x.Z80 are listed.
    // Folders are kept whatever the filter, while names without an extension, such as README and
    // linkdir, drop out.
    EXPECT_EQ(names(list_browse_dir(root_.string(), {"sna", "z80"})),
              (std::vector<std::string>{"../", "apps/", "Games/", "Zed/", "GAME.SNA", "x.Z80"}));
    EXPECT_EQ(names(list_browse_dir(root_.string() + "/", {"tap"})),
              (std::vector<std::string>{"../", "apps/", "Games/", "Zed/", "tape.tap"}));
}

TEST_F(Browser, UnreadableFolderAndRoot) {
    // A folder that cannot be listed still offers the way up, so the user is never stuck in it.
    EXPECT_EQ(names(list_browse_dir((root_ / "missing").string(), {})), std::vector<std::string>{"../"});
    EXPECT_EQ(names(list_browse_dir((root_ / "README").string(), {})), std::vector<std::string>{"../"});
    const std::vector<BrowserEntry> top = list_browse_dir("/", {});
    ASSERT_FALSE(top.empty());
    // The root has no parent, so its list does not begin with a way up.
    EXPECT_NE(top[0].name, "..");
    // The path leads back to the test folder. The five entries are "../", the three folders and
    // GAME.SNA.
    EXPECT_EQ(names(list_browse_dir((root_ / "Games/..").string(), {"sna"})).size(), 5u);
}

TEST_F(Browser, ChoosesAFileAndGoesUpToTheFolderItLeft) {
    BrowserState state = open_state({"tap"});
    // "../", "apps/", "Games/", "Zed/", "tape.tap": enter Games.
    EXPECT_EQ(frame(state, {kNavDown, kNavDown, kNavActivate}), BrowserResult{});
    EXPECT_EQ(state.folder, (root_ / "Games").string());
    EXPECT_EQ(names(state.entries), (std::vector<std::string>{"../", "manic.tap"}));
    // Back up: the focus is on Games.
    EXPECT_EQ(frame(state, {kNavActivate}), BrowserResult{});
    EXPECT_EQ(state.folder, root_.string());
    EXPECT_EQ(state.focus_name, "Games");
    // The frame that lists the folder puts the focus on Games.
    EXPECT_EQ(frame(state, {}), BrowserResult{});
    EXPECT_EQ(frame(state, {kNavActivate}), BrowserResult{});
    EXPECT_EQ(state.folder, (root_ / "Games").string());
    EXPECT_EQ(frame(state, {kNavActivate}), BrowserResult{});
    // From Games, up three times wraps round to the last entry.
    EXPECT_EQ(frame(state, {kNavUp, kNavUp, kNavUp}), BrowserResult{});
    EXPECT_EQ(frame(state, {}, {kKeyEnter}), (BrowserResult{BrowseOutcome::Chosen, (root_ / "tape.tap").string()}));
}

TEST_F(Browser, ALinkToAFolderIsChosenAsAFile) {
    BrowserState state = open_state();
    // Focus is requested by name. It moves only while focus_applied is false, so the two must be
    // set together.
    state.focus_name = "linkdir";
    state.focus_applied = false;
    // An activation in the frame that moves the focus activates nothing.
    EXPECT_EQ(frame(state, {kNavActivate}), BrowserResult{});
    EXPECT_EQ(state.folder, root_.string());
    // The result is the path of the link itself, not that of the folder it points to.
    EXPECT_EQ(frame(state, {kNavActivate}), (BrowserResult{BrowseOutcome::Chosen, (root_ / "linkdir").string()}));
}

TEST_F(Browser, FolderModeListsFoldersAndOffersTheFolderFirst) {
    BrowserState state;
    state.folder = root_.string();
    state.folders_only = true;
    refresh_browser(state);
    frame(state, {});
    EXPECT_EQ(names(state.entries), (std::vector<std::string>{"../", "apps/", "Games/", "Zed/"}));
    // The first item on the page is the current folder itself, ahead of "../", so activating
    // without moving chooses it.
    EXPECT_EQ(frame(state, {kNavActivate}), (BrowserResult{BrowseOutcome::Chosen, root_.string()}));
    // From that first item one step down is "../" and two are "apps/". Activating a listed folder
    // enters it and does not choose it.
    EXPECT_EQ(frame(state, {kNavDown, kNavDown, kNavActivate}), BrowserResult{});
    EXPECT_EQ(state.folder, (root_ / "apps").string());
    EXPECT_EQ(frame(state, {kNavActivate}), (BrowserResult{BrowseOutcome::Chosen, (root_ / "apps").string()}));
}

TEST_F(Browser, SaveModeTypesANameOnTheKeyboard) {
    BrowserState state = open_state();
    // A name that is not empty puts the name button and "Save here" ahead of the list. The focus
    // has to be applied again, because open_state() had already settled it on the list.
    state.save_name = "quorlan.png";
    state.focus_applied = false;
    frame(state, {});
    // The name button has the focus and opens the keyboard on the name.
    EXPECT_EQ(frame(state, {kNavActivate}), BrowserResult{});
    ASSERT_TRUE(state.editor);
    EXPECT_EQ(state.editor->text(), "quorlan.png");
    // Back closes the keyboard only.
    EXPECT_EQ(frame(state, {kNavBack}), BrowserResult{});
    EXPECT_FALSE(state.editor);
    EXPECT_EQ(state.save_name, "quorlan.png");
    EXPECT_EQ(frame(state, {kNavActivate}), BrowserResult{});
    // Three backspaces leave the name up to its dot, and Enter accepts the text. It closes the
    // keyboard but does not save yet.
    EXPECT_EQ(frame(state, {}, {kKeyBackspace, kKeyBackspace, kKeyBackspace, 'j', 'p', 'g', kKeyEnter}),
              BrowserResult{});
    EXPECT_FALSE(state.editor);
    EXPECT_EQ(state.save_name, "quorlan.jpg");

    // Done with spaces only keeps the name.
    EXPECT_EQ(frame(state, {kNavActivate}), BrowserResult{});
    state.editor->chars = U"  ";
    // Row 4, column 3 is the Done key. The editor's fields are set directly to avoid moving to it
    // key by key.
    state.editor->row = 4;
    state.editor->column = 3;
    EXPECT_EQ(frame(state, {kNavActivate}), BrowserResult{});
    EXPECT_FALSE(state.editor);
    EXPECT_EQ(state.save_name, "quorlan.jpg");

    // The name button has the focus again; "Save here" is next.
    EXPECT_EQ(frame(state, {}), BrowserResult{});
    EXPECT_EQ(frame(state, {kNavDown, kNavActivate}),
              (BrowserResult{BrowseOutcome::Chosen, (root_ / "quorlan.jpg").string()}));
    // An existing file saves under the name too: "..", 3 folders, then "a.".
    EXPECT_EQ(frame(state, {kNavDown, kNavDown, kNavDown, kNavDown, kNavDown}), BrowserResult{});
    // The focused file is "a.", but the result has the typed name: in this mode activating a file
    // saves in its folder under save_name.
    EXPECT_EQ(frame(state, {kNavActivate}), (BrowserResult{BrowseOutcome::Chosen, (root_ / "quorlan.jpg").string()}));
}

TEST_F(Browser, BackCancels) {
    BrowserState state = open_state();
    // Codes are handled in order and Back ends the page: the activation after it must not turn the
    // result into a choice, and the path stays empty.
    EXPECT_EQ(frame(state, {kNavDown, kNavBack, kNavActivate}), (BrowserResult{BrowseOutcome::Cancelled, {}}));
}

}  // namespace
