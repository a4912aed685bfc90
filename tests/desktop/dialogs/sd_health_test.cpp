// The SD health dialog's texts for cards made by sfdisk and mkfs.fat.
#include "desktop/dialogs/sd_health.hpp"

#include <gtest/gtest.h>
#include <wx/defs.h>

#include "machines/spectrum_next/sd_fixture.hpp"
#include "support/paths.hpp"

namespace desktop::dialogs {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> labels(const MessageDialogContent& content) {
    std::vector<std::string> out;
    for (const MessageButton& button : content.buttons) out.push_back(button.label + "=" + std::to_string(button.id));
    return out;
}

TEST(SdHealthTexts, NoCardHealthyCardAndProblems) {
    const fs::path dir = test_support::scratch_dir("sd_health_texts");
    const MessageDialogContent none = sd_health_content(1, std::nullopt, {}, true);
    EXPECT_EQ(none.title, "Scan / Fix SD Card");
    EXPECT_EQ(none.heading, "");
    EXPECT_EQ(none.body, "No SD card is attached to slot 1.");
    EXPECT_EQ(labels(none), std::vector<std::string>{"OK=5100"});

    const fs::path card = spectrum_next_test::make_sd_image(dir, 40, "empty.img");
    const MessageDialogContent healthy = sd_health_content(0, card, sdcard::open_card_volume(card), true);
    EXPECT_EQ(healthy.heading, "empty.img looks healthy");
    EXPECT_EQ(healthy.body, "Slot 0 — 0 file(s), 0 folder(s), 0.0 MB in use.");
    EXPECT_EQ(labels(healthy), std::vector<std::string>{"OK=5100"});
    EXPECT_EQ((std::pair{healthy.width, healthy.height}), (std::pair{480, 240}));

    const fs::path blank = dir / "blank.img";
    test_support::write_text(blank, std::string(4096, '\0'));
    const sdcard::VolumeReport unreadable = sdcard::open_card_volume(blank);
    ASSERT_EQ(unreadable.problems.size(), 1u);
    const MessageDialogContent offer = sd_health_content(1, blank, unreadable, true);
    EXPECT_EQ(offer.heading, "blank.img: no readable filesystem");
    EXPECT_EQ(offer.body, "Slot 1 has no readable FAT filesystem:\n\n• " + unreadable.problems[0] +
                              "\n\nReformatting ERASES everything on the card and writes a fresh, empty filesystem.");
    EXPECT_EQ(labels(offer), (std::vector<std::string>{"Cancel=5101", "Reformat…=5100"}));
}

TEST(SdHealthTexts, EachProblemIsABulletAndReformatMayBeWithheld) {
    sdcard::VolumeReport report;
    report.problems = {"/A: unreadable", "/B: unreadable"};
    const MessageDialogContent withheld = sd_health_content(0, fs::path("/cards/x.img"), report, false);
    EXPECT_EQ(withheld.body,
              "Slot 0 has no readable FAT filesystem:\n\n• /A: unreadable\n• /B: unreadable\n\n"
              "Reformat is not offered while the card has unsaved changes or is being written — eject it or let the "
              "guest finish, then scan again.");
    EXPECT_EQ(labels(withheld), std::vector<std::string>{"OK=5100"});
}

TEST(SdHealthTexts, CardNameIsTheFileNameOrTheWholePath) {
    EXPECT_EQ(card_name("/cards/next.img"), "next.img");
    EXPECT_EQ(card_name("/cards/"), "/cards/");
    EXPECT_EQ(card_name("/cards/.."), "/cards/..");
    EXPECT_EQ(card_name(std::string("/cards/bad\xff.img")), "bad\xEF\xBF\xBD.img");
}

}  // namespace
}  // namespace desktop::dialogs
