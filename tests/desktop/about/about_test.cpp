// The About dialog against an injected release feed: the three outcomes of
// the check, no check on opening while checks are off, and the logos'
// colours.
#include "desktop/about/about.hpp"

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/stattext.h>

#include "common/build_stamp/build_stamp.hpp"
#include "frontend/config/config.hpp"
#include "frontend/https/local_https.hpp"
#include "support/paths.hpp"
#include "support/wx/fake_browser.hpp"
#include "support/wx/modal_driver.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::about {
namespace {

namespace fs = std::filesystem;
using test_support::named;

// Checks the plain-string side of the logos: the grey chosen for each appearance and the way it is
// written into the markup. The flag picks the lighter grey, #d0d0d0, when true and #404040 when
// false.
TEST(AboutLogos, TakeTheFillColourOfTheAppearance) {
    EXPECT_EQ(logo_colour(false), "#404040");
    EXPECT_EQ(logo_colour(true), "#d0d0d0");
    // Two svg tags in the input show that the fill goes into each one, directly after the tag name
    // and ahead of the attributes already there.
    EXPECT_EQ(fill_logo("<svg a><svg b>", "#d0d0d0"), "<svg fill=\"#d0d0d0\" a><svg fill=\"#d0d0d0\" b>");
    std::vector<std::string> names;
    for (const CommunityLink& link : community_links()) {
        names.emplace_back(link.name);
        EXPECT_TRUE(link.logo_svg.starts_with("<svg ")) << link.name;
        EXPECT_TRUE(wxBitmapBundle::FromSVG(fill_logo(link.logo_svg, "#404040").c_str(), wxSize(22, 22)).IsOk());
    }
    // The order matters as well as the names: CommunityButtonsOpenTheirPages takes the Mastodon
    // entry by its index, 2.
    EXPECT_EQ(names, (std::vector<std::string>{"Discord", "Bluesky", "Mastodon", "Patreon"}));
}

// Drawn in a view box twice as large around the logo's own, no logo leaves
// ink outside its 24 × 24 square, and the butterfly is symmetric.
TEST(AboutLogos, StayInsideTheirSquare) {
    QUORLAN_REQUIRE_DISPLAY();
    for (const CommunityLink& link : community_links()) {
        std::string svg = fill_logo(link.logo_svg, "#404040");
        const std::string box = "viewBox=\"0 0 24 24\">";
        // The exact text, closing bracket included, has to be in the markup, because the
        // replacement below also inserts the group that must follow the opening tag.
        const std::size_t at = svg.find(box);
        ASSERT_NE(at, std::string::npos) << link.name;
        ASSERT_TRUE(svg.ends_with("</svg>")) << link.name;
        // At 48 pixels for 48 units, one unit is one pixel. The shift moves the logo's corner (0,
        // 0) to pixel (12, 12) and (24, 24) to (36, 36), which leaves a 12-pixel margin where
        // stray ink becomes visible instead of being clipped.
        svg.replace(at, box.size(), "viewBox=\"0 0 48 48\"><g transform=\"translate(12 12)\">");
        // The 6 is the length of the closing svg tag, which the assertion above has confirmed is
        // at the end. The new tail also closes the group opened by the previous replacement.
        svg.replace(svg.size() - 6, 6, "</g></svg>");
        const wxImage image = wxBitmapBundle::FromSVG(svg.c_str(), wxSize(48, 48)).GetBitmap(wxSize(48, 48)).ConvertToImage();
        ASSERT_TRUE(image.IsOk() && image.HasAlpha()) << link.name;
        int outside = 0;
        int inside = 0;
        int asymmetric = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 48; ++x) {
                // Alpha runs from 0 to 255, so the threshold of 64 keeps faint antialiased edges
                // from counting as ink.
                const bool ink = image.GetAlpha(x, y) > 64;
                const bool square = x >= 12 && x < 36 && y >= 12 && y < 36;
                (square ? inside : outside) += ink;
                // Compares each pixel with its mirror image in the same row, x = 12 with x = 35
                // for example. A mismatched pair is met from both sides and counts twice, so the
                // limit of 8 below allows four such pairs.
                asymmetric += ink != (image.GetAlpha(47 - x, y) > 64);
            }
        }
        EXPECT_EQ(outside, 0) << link.name;
        // At least an eighth of the square must be inked, that is more than 72 of 576 pixels, so a
        // blank rendering can't pass merely by having nothing outside.
        EXPECT_GT(inside, 24 * 24 / 8) << link.name;
        if (link.name == "Bluesky") {
            EXPECT_LE(asymmetric, 8) << "the butterfly's halves";
        }
    }
}

// The dialog's "Built …" line.
std::string built_line(wxWindow& window) {
    // Searches depth first through nested windows and returns the first match; an empty string
    // means that this subtree has none, and the search goes on with the next sibling.
    for (wxWindow* child : window.GetChildren()) {
        const std::string label = test_support::utf8(child->GetLabel());
        if (dynamic_cast<wxStaticText*>(child) != nullptr && label.starts_with("Built ")) return label;
        if (std::string inner = built_line(*child); !inner.empty()) return inner;
    }
    return {};
}

class AboutDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path docroot = test_support::scratch_dir("about_feed");
        const std::pair<const char*, const char*> feeds[] = {
            {"current", R"({"tools": {"quorlan": {"latest": "1.0.0-rc3", "channel": "stable", "released": "2026-10-06"}}})"},
            {"newer", R"({"tools": {"quorlan": {"latest": "9.9.9", "channel": "stable", "released": "2027-01-02"}}})"},
        };
        for (const auto& [name, text] : feeds) {
            fs::create_directories(docroot / name);
            test_support::write_text(docroot / name / "versions.json", text);
        }
        // The feeds are on disk before the server starts, and the one server is shared by the
        // suite's tests until TearDownTestSuite deletes it.
        server_ = new https_test::LocalHttps(docroot);
    }
    static void TearDownTestSuite() { delete server_; }

    void SetUp() override {
        home_ = test_support::scratch_dir("about_home");
        ::setenv("HOME", home_.c_str(), 1);
    }

    // The status line at opening (after the press of "Check for updates"
    // when asked) and once the check has answered.
    std::pair<std::string, std::string> statuses(const std::string& prefix, bool press_check = false) {
        std::pair<std::string, std::string> seen;
        // The first callable opens the dialog and the second operates it. Both write to or read
        // from this function's locals by reference, so they must be finished before seen is
        // returned.
        test_support::drive_modal("About Quorlan", [&] { show_about_dialog(nullptr, server_->client(https_test::Server::main, prefix)); },
                                  [&](wxDialog& dialog) {
                                      EXPECT_EQ(built_line(dialog), fmt::format("Built {}", common::build_stamp::build_date));
                                      auto& status = named<wxStaticText>(dialog, "about_status");
                                      seen.first = test_support::utf8(status.GetLabel());
                                      if (press_check) {
                                          // Half a second of event handling gives an unwanted
                                          // check time to show itself before the status is
                                          // required to be still empty.
                                          test_support::settle(std::chrono::milliseconds(500));
                                          EXPECT_EQ(test_support::utf8(status.GetLabel()), "") << "no check on opening";
                                          test_support::send_command(named<wxButton>(dialog, "about_check"), wxEVT_BUTTON);
                                          // Read straight after the press, before more events are
                                          // handled, so this is the progress text and not the
                                          // answer.
                                          seen.first = test_support::utf8(status.GetLabel());
                                      }
                                      // Neither an empty label nor the progress text counts as an
                                      // answer, so the wait goes on until some other text appears.
                                      test_support::settle_until([&] {
                                          const wxString label = status.GetLabel();
                                          return !label.empty() && label != wxString::FromUTF8("Checking for updates…");
                                      });
                                      seen.second = test_support::utf8(status.GetLabel());
                                      // The name uses what follows the last slash: "/files/newer"
                                      // gives about_newer.png and "/status404/x" gives
                                      // about_x.png.
                                      test_support::screenshot("about_" + prefix.substr(prefix.rfind('/') + 1) + ".png");
                                      test_support::click(*dialog.FindWindow(wxID_CANCEL));
                                  });
        return seen;
    }

    static https_test::LocalHttps* server_;
    fs::path home_;
};

https_test::LocalHttps* AboutDialog::server_ = nullptr;

TEST_F(AboutDialog, ShowsTheOutcomeOfTheCheck) {
    QUORLAN_REQUIRE_DISPLAY();
    struct Case {
        const char* prefix;
        const char* shown;
    } cases[] = {
        {"/files/current", "✓ You’re up to date"},
        {"/files/newer", "⬆ Update available: 9.9.9"},
        {"/status404/x", "Could not reach the update server"},
    };
    // Each case opens a dialog of its own, and only the final status is compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(statuses(c.prefix).second, c.shown);
    }
    EXPECT_EQ(frontend::config::Config::load().update.last_check, frontend::update_check::today());
}

TEST_F(AboutDialog, ChecksOnOpeningOnlyWhenChecksAreOn) {
    QUORLAN_REQUIRE_DISPLAY();
    // Has to be stored before the dialog opens, since the setting decides whether opening starts a
    // check. The press inside statuses must still start one.
    ASSERT_TRUE(frontend::config::update([](frontend::config::Config& c) { c.update.check_enabled = false; }));
    const auto [pressed, answered] = statuses("/files/newer", true);
    EXPECT_EQ(pressed, "Checking for updates…");
    EXPECT_EQ(answered, "⬆ Update available: 9.9.9");
}

TEST_F(AboutDialog, CommunityButtonsOpenTheirPages) {
    QUORLAN_REQUIRE_DISPLAY();
    // Stands in for the browser before the button is clicked, so that the opened address is
    // recorded.
    test_support::FakeBrowser browser("about_browser");
    test_support::drive_modal("About Quorlan", [&] { show_about_dialog(nullptr, server_->client(https_test::Server::main, "/files/current")); },
                              [&](wxDialog& dialog) {
                                  test_support::click(named<wxBitmapButton>(dialog, "Mastodon"));
                                  test_support::click(*dialog.FindWindow(wxID_CANCEL));
                              });
    // Comparing the whole multiset means that a second opening of the same page would fail too.
    // Index 2 is Mastodon in the order checked by the logo test.
    EXPECT_EQ(browser.links(1), (std::multiset<std::string>{std::string(community_links()[2].address)}));
}

}  // namespace
}  // namespace desktop::about
