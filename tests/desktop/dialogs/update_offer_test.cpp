// The update offer: its texts and button ids, the two links, and Skip This
// Version writing the skipped version only.
#include "desktop/dialogs/update_offer.hpp"

#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/stattext.h>

#include "frontend/config/config.hpp"
#include "support/paths.hpp"
#include "support/wx/fake_browser.hpp"
#include "support/wx/modal_driver.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::dialogs {
namespace {

// The version and the date appear in the dialog's texts. The first address belongs to Release
// Notes and the second to Download.
const frontend::update_check::UpdateInfo kInfo{"9.9.9", "stable", "2027-01-02", "https://example.org/notes",
                                               "https://example.org/get"};

// Returns the file byte for byte, so a comparison notices even a rewrite that keeps the same
// values.
std::string config_text(const std::filesystem::path& home) {
    const auto bytes = test_support::read_file(home / ".quorlan/config.json");
    return {bytes.begin(), bytes.end()};
}

// The filter is put between single quotes for the shell, so it must not contain one itself. jq
// ends its output with a newline and leaves strings quoted, and callers have to expect both. The
// check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
std::string jq(const std::string& filter, const std::filesystem::path& home) {
    std::string out;
    EXPECT_EQ(test_support::run_command("jq -c '" + filter + "' " + (home / ".quorlan/config.json").string(), &out), 0);
    return out;
}

// Searches the dialog's direct children only. It throws instead of returning null, so callers may
// dereference the result at once.
wxButton* button_labelled(wxDialog& dialog, const wxString& label) {
    for (wxWindow* child : dialog.GetChildren()) {
        auto* button = dynamic_cast<wxButton*>(child);
        if (button != nullptr && button->GetLabel() == label) return button;
    }
    throw std::runtime_error("no button " + test_support::utf8(label));
}

TEST(UpdateOffer, TextsLinksAndSkip) {
    QUORLAN_REQUIRE_DISPLAY();
    const auto home = test_support::scratch_dir("update_offer");
    ::setenv("HOME", home.c_str(), 1);
    // Writes a configuration under the new HOME first, which gives jq a file to read and a value
    // that Skip has to leave alone.
    ASSERT_TRUE(frontend::config::update([](frontend::config::Config& c) { c.update.last_check = "2026-12-01"; }));
    // Everything except the one key that Skip may write, kept for the comparison after the dialog.
    const std::string before = jq("del(.update.skip_version)", home);
    test_support::FakeBrowser browser("update_offer_browser");

    std::vector<std::string> texts;
    int skip_id = 0, later_id = 0;
    test_support::drive_modal(wxString::FromUTF8("Quorlan — update available"), [] { show_update_offer(kInfo, nullptr); },
                              [&](wxDialog& dialog) {
                                  // The texts are collected in child order, and the expectation
                                  // below depends on that order.
                                  for (wxWindow* child : dialog.GetChildren()) {
                                      if (auto* text = dynamic_cast<wxStaticText*>(child)) {
                                          texts.push_back(test_support::utf8(text->GetLabel()));
                                      }
                                  }
                                  test_support::screenshot("update_offer.png");
                                  // Following a link must leave the dialog open: three are clicked
                                  // in a row, one of them twice, and the other buttons are still
                                  // used afterwards.
                                  for (const char* link : {"Release Notes…", "Download…", "Release Notes…"}) {
                                      test_support::click(*button_labelled(dialog, wxString::FromUTF8(link)));
                                  }
                                  // The ids are read before the click on Skip, which ends the
                                  // dialog.
                                  skip_id = button_labelled(dialog, "Skip This Version")->GetId();
                                  later_id = button_labelled(dialog, "Later")->GetId();
                                  test_support::click(*button_labelled(dialog, "Skip This Version"));
                              });
    // The version and build date after "You have" come from the running program and not from
    // kInfo, so this expectation has to follow them when they change.
    EXPECT_EQ(texts, (std::vector<std::string>{"Quorlan 9.9.9 is available",
                                               "You have 1.0.0-rc3 (built 2026-10-06).\n"
                                               "The new version was released 2027-01-02."}));
    EXPECT_EQ(skip_id, kSkipThisVersion);
    // With wxID_CANCEL as its id, Later is also what wxWidgets triggers for the Escape key.
    EXPECT_EQ(later_id, wxID_CANCEL);
    // A multiset ignores the order in which the links arrive but still counts the repeated one.
    EXPECT_EQ(browser.links(3), (std::multiset<std::string>{"https://example.org/notes", "https://example.org/notes",
                                                            "https://example.org/get"}));
    EXPECT_EQ(jq("del(.update.skip_version)", home), before);
    EXPECT_EQ(jq(".update.skip_version", home), "\"9.9.9\"\n");

    // Later and the close box change nothing.
    const std::string skipped = config_text(home);
    // The version offered here, 9.9.10, differs from the skipped 9.9.9, so writing it by mistake
    // would change the file and be seen.
    for (const bool by_close_box : {false, true}) {
        test_support::drive_modal(wxString::FromUTF8("Quorlan — update available"),
                                  [] { show_update_offer({"9.9.10"}, nullptr); }, [&](wxDialog& dialog) {
                                      if (by_close_box) dialog.Close();
                                      else test_support::click(*button_labelled(dialog, "Later"));
                                  });
        EXPECT_EQ(config_text(home), skipped);
    }
}

}  // namespace
}  // namespace desktop::dialogs
