// The overlay's message pages: texts, buttons, defaults and colours; the
// browser's start folder.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/build_stamp/build_stamp.hpp"
#include "common/version.hpp"
#include "desktop/overlay_host/message_pages.hpp"
#include "support/paths.hpp"

namespace {

using namespace desktop::overlay_host;
using overlay::MessageKind;

// Checks the finished message pages as the user would read them. Most are compared whole, so a
// change to a title, heading, text, button, default or kind fails the test. The card report is
// tried healthy, broken and broken without the offer to reformat, and the last test covers the
// folder a browser starts in.
TEST(OverlayMessages, AboutExitAndEmptySlot) {
    const MessagePage about = overlay_about_message();
    EXPECT_EQ(about, (MessagePage{"About Quorlan", "Quorlan",
                                  "Every Spectrum, from the 16K to the Next.\n\nVersion " +
                                      std::string(common::release) + "\nBuilt " +
                                      std::string(common::build_stamp::build_date),
                                  {"OK"}, 0, MessageKind::Info}));
    // Index 0 is Cancel, so confirming the page without moving the focus does not quit.
    EXPECT_EQ(overlay_exit_message(),
              (MessagePage{"Exit Quorlan", "Quit Quorlan?", "Anything not saved to a card or a state file is lost.",
                           {"Cancel", "Quit"}, 0, MessageKind::Warning}));
    EXPECT_EQ(overlay_sd_missing_message(1), (MessagePage{"Scan / Fix SD Card", "Nothing to scan",
                                                          "No SD card is attached to slot 1.", {"OK"}, 0,
                                                          MessageKind::Info}));
}

TEST(OverlayMessages, SdReports) {
    // 1,234,567 bytes are shown with one decimal as 1.2 MB. The escapes are the UTF-8 bytes of a
    // dash, and the space after them matters: a digit there would be read as part of the last
    // escape.
    EXPECT_EQ(sd_check_report(0, "card.img", true, 3, 2, 1'234'567, {}),
              (MessagePage{"Scan / Fix SD Card", "card.img looks healthy",
                           "Slot 0 \xE2\x80\x94 3 file(s), 2 folder(s), 1.2 MB in use.", {"OK"}, 0,
                           MessageKind::Info}));
    EXPECT_EQ(sd_check_report(1, "e.img", true, 0, 0, 0, {}).body,
              "Slot 1 \xE2\x80\x94 0 file(s), 0 folder(s), 0.0 MB in use.");

    const std::vector<std::string> problems{"no MBR boot signature", "no FAT partition"};
    // The problems become one bulleted line each, in the order given. Cancel is the default
    // because the other button leads to erasing the card.
    EXPECT_EQ(sd_check_report(1, "bad.img", false, 0, 0, 0, problems),
              (MessagePage{"Scan / Fix SD Card", "bad.img: no readable filesystem",
                           "Slot 1 has no readable FAT filesystem:\n\n\xE2\x80\xA2 no MBR boot signature\n"
                           "\xE2\x80\xA2 no FAT partition\n\nReformatting ERASES everything on the card and writes a "
                           "fresh, empty filesystem.",
                           {"Cancel", "Reformat\xE2\x80\xA6"}, 0, MessageKind::Warning}));

    // The final false withholds the reformat: the only button left is OK, and the closing text
    // gives the reason in place of the warning about erasing.
    const MessagePage busy = sd_check_report(0, "busy.img", false, 0, 0, 0, problems, false);
    EXPECT_EQ(busy.buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(busy.default_button, 0u);
    EXPECT_TRUE(busy.body.starts_with("Slot 0 has no readable FAT filesystem:\n\n\xE2\x80\xA2 no MBR"));
    EXPECT_TRUE(busy.body.ends_with(
        "\n\nReformat is not offered while the card has unsaved changes or is being written \xE2\x80\x94 eject it or "
        "let the guest finish, then scan again."))
        << busy.body;
}

TEST(OverlayMessages, BrowseStartsInTheRomFolderElseHome) {
    const auto home = test_support::scratch_dir("browse-home");
    ::setenv("HOME", home.c_str(), 1);
    // No configuration file has been written in the scratch home yet, so the home folder itself is
    // the answer.
    EXPECT_EQ(default_browse_dir(), home.string());
    // Written between two calls in the same process, so the second result shows that the
    // configuration is read again each time. The test does not create /opt/roms; the path is
    // returned as configured.
    test_support::write_text(home / ".quorlan/config.json", R"({"roms_dir": "/opt/roms"})");
    EXPECT_EQ(default_browse_dir(), "/opt/roms");
}

}  // namespace
