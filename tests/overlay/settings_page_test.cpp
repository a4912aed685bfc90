// The settings page frame by frame: entering a page, changing values with
// Left, Right and Activate, and going back.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/config/config.hpp"
#include "overlay/gui_frame.hpp"
#include "overlay/settings_page.hpp"

namespace {

using namespace overlay::settings;
using namespace overlay::input;
using frontend::settings::Choice;
using frontend::settings::Toggle;

// Drives the settings page through successive frames that share one Ui, one page state and one set
// of pages, so focus and cursors carry over from one run to the next. SetUp spends an empty frame
// on the page list, which lets the focus settle before a test sends codes. Outcomes are only
// returned, never written back to pages_, so later frames still see the default values.
class SettingsFrames : public ::testing::Test {
protected:
    void SetUp() override { run({}); }

    SettingsOutcome run(std::vector<std::uint8_t> codes) {
        return frame_(codes, {}, [&](overlay::Ui& ui, const FrameInput& input) {
            return overlay::run_settings_page(ui, state_, pages_, input);
        });
    }

    overlay_test::GuiFrame frame_;
    // Tests address these pages by index, so they assert the title first; a reordered list then
    // fails there.
    std::vector<SettingsPage> pages_ = frontend::settings::build_settings_pages(frontend::config::Config{});
    SettingsPageState state_{SettingsMode::PageList, 0, 0, 0, false};
};

TEST_F(SettingsFrames, EntersAPageChangesValuesAndGoesBack) {
    ASSERT_EQ(pages_[2].title, "Display");
    // Both moves and the activation happen in one frame: the focus goes from 0 to 2 and opens that
    // page.
    EXPECT_EQ(run({kNavDown, kNavDown, kNavActivate}), SettingsOutcome{outcome::Nothing{}});
    EXPECT_EQ(state_.mode, SettingsMode::InPage);
    EXPECT_EQ(state_.page, 2u);
    EXPECT_EQ(state_.list_cursor, 2u);

    // Window scale ×2: Right picks ×3; Left and Right together nothing.
    EXPECT_EQ(run({kNavRight}), SettingsOutcome{(outcome::Changed{SettingKey::Scale, Choice{{"\xC3\x97" "1", "\xC3\x97" "2", "\xC3\x97" "3", "\xC3\x97" "4"}, 2}})});
    EXPECT_EQ(run({kNavLeft, kNavRight}), SettingsOutcome{outcome::Nothing{}});
    // Maintain aspect ratio: activation flips, Right does nothing.
    EXPECT_EQ(run({kNavDown, kNavDown, kNavRight}), SettingsOutcome{outcome::Nothing{}});
    EXPECT_EQ(run({kNavActivate}), SettingsOutcome{(outcome::Changed{SettingKey::MaintainAspect, Toggle{false}})});
    EXPECT_EQ(state_.cursor, 2u);

    // Back returns to the list on Display, Back again closes.
    EXPECT_EQ(run({kNavBack}), SettingsOutcome{outcome::Nothing{}});
    EXPECT_EQ(state_.mode, SettingsMode::PageList);
    // The list cursor saved on entry is restored, so the next Activate reopens Display without any
    // Down.
    EXPECT_EQ(state_.cursor, 2u);
    EXPECT_EQ(run({kNavActivate}), SettingsOutcome{outcome::Nothing{}});
    EXPECT_EQ(state_.page, 2u);
    EXPECT_EQ(run({kNavBack}), SettingsOutcome{outcome::Nothing{}});
    EXPECT_EQ(run({kNavBack}), SettingsOutcome{outcome::Close{}});
    // Closing resets both cursors, so the page starts from the top when opened again.
    EXPECT_EQ(state_.cursor, 0u);
    EXPECT_EQ(state_.list_cursor, 0u);
}

TEST_F(SettingsFrames, PathItemsAskToBrowseWithTheirWildcard) {
    // Replaces the state SetUp left on the page list, going straight into a page.
    state_ = {SettingsMode::InPage, 1, 0, 1, false};
    ASSERT_EQ(pages_[1].title, "Media");
    EXPECT_EQ(run({kNavActivate}), SettingsOutcome{(outcome::Browse{SettingKey::Sd0, std::string(frontend::settings::kSdCardWildcard)})});
}

TEST_F(SettingsFrames, APageIndexOutOfRangeCloses) {
    state_ = {SettingsMode::InPage, 99, 0, 0, false};
    // No key is needed: the bad index alone ends the page.
    EXPECT_EQ(run({}), SettingsOutcome{outcome::Close{}});
}

}  // namespace
