// The first-run setup against a local HTTPS server: the refusal with nothing
// ticked, a second Download while one runs, the gauge, and closing during a
// download.
#include "desktop/dialogs/setup_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "desktop/dialogs/layout.hpp"
#include "frontend/https/local_https.hpp"
#include "frontend/onboarding/make_zip.hpp"
#include "support/paths.hpp"
#include "support/wx/modal_driver.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::dialogs {
namespace {

namespace fs = std::filesystem;
using frontend::session::SharedState;
using test_support::named;

// The gauge runs over 1000 steps: 0.4567 comes to 456.7 and shows as 456, so the fraction is
// dropped and not rounded. NaN gives 0. Infinity and 1e30 are held at INT_MAX, because converting
// a float that does not fit an int is undefined in C++.
TEST(SetupGauge, CutsTowardZero) {
    EXPECT_EQ(setup_gauge_value(0.4567f), 456);
    EXPECT_EQ(setup_gauge_value(1.0f), 1000);
    EXPECT_EQ(setup_gauge_value(0.0f), 0);
    EXPECT_EQ(setup_gauge_value(std::nanf("")), 0);
    EXPECT_EQ(setup_gauge_value(std::numeric_limits<float>::infinity()), INT_MAX);
    EXPECT_EQ(setup_gauge_value(1e30f), INT_MAX);
}

// The suite shares one server, while each test gets its own SharedState and destination folder.
// The state is held by a shared_ptr because a download may outlast the dialog that started it, and
// the tests go on reading it then.
class SetupDialog : public ::testing::Test {
protected:
    // Fills the document root before the server is created on it. The ROM entries lie under
    // "roms/" in the archive, while a test below looks for 48.rom directly in the chosen folder,
    // so unpacking has to drop the leading directory. The same holds for the card image under
    // "sd/".
    static void SetUpTestSuite() {
        const fs::path root = test_support::scratch_dir("setup_dialog_server");
        const fs::path downloads = root / "docroot" / "downloads";
        std::vector<std::string> roms;
        for (const char* name : {"48.rom", "128-0.rom", "128-1.rom", "plus3-0.rom", "plus3-1.rom", "plus3-2.rom",
                                 "plus3-3.rom"}) {
            roms.push_back(std::string("roms/") + name + "@16384");
        }
        onboarding_test::make_zip(downloads / "quorlan-classic-roms.zip", roms, true);
        onboarding_test::make_zip(downloads / "quorlan-next-sd-1gb.zip",
                                  {"sd/dorevu-next-1gb.img@12000000", "sd/tbblue_loader.rom@16384"}, true);
        server_ = new https_test::LocalHttps(root / "docroot");
    }
    static void TearDownTestSuite() { delete server_; }

    // HOME has to change before a dialog opens, because the default folder is derived from it.
    // roms_missing starts true so that a test can see the dialog clear it.
    void SetUp() override {
        const fs::path root = test_support::scratch_dir("setup_dialog_case");
        ::setenv("HOME", (root / "home").c_str(), 1);
        fs::create_directories(root / "home");
        dest_ = root / "data";
        shared_ = std::make_shared<SharedState>();
        shared_->roms_missing = true;
    }

    // Opens the dialog and hands it to act while it is up. Each act ends by clicking the cancel
    // button, which lets the modal call return. Values are copied out of the controls inside act
    // and checked after show, when the dialog can no longer be asked.
    void show(const std::function<void(wxDialog&)>& act) {
        test_support::drive_modal(wxString::FromUTF8("Quorlan — first-run setup"), [&] {
            show_setup_dialog(nullptr, shared_, server_->client(https_test::Server::main, "/slow"));
        }, act);
    }
    // Takes the mutex because a download job may still be using the state when a test reads it.
    bool roms_missing() {
        std::lock_guard lock(shared_->mutex);
        return shared_->roms_missing;
    }
    // The result stays empty while a job runs and is filled when it ends, so this tells a running
    // job from a finished one even after the dialog is gone.
    bool has_result() {
        std::lock_guard lock(shared_->mutex);
        return shared_->onboarding_result.has_value();
    }

    static https_test::LocalHttps* server_;
    fs::path dest_;
    std::shared_ptr<SharedState> shared_;
};

https_test::LocalHttps* SetupDialog::server_ = nullptr;

// The label may hold line breaks put in by wrapping. Tests that compare a long message turn them
// into spaces first, so that the expected text does not depend on font or dialog width.
std::string status_of(wxDialog& dialog) { return test_support::utf8(named<wxStaticText>(dialog, "setup_status").GetLabel()); }

TEST_F(SetupDialog, NothingTickedIsRefused) {
    QUORLAN_REQUIRE_DISPLAY();
    std::string status, folder;
    show([&](wxDialog& dialog) {
        // Read before anything is changed, so this is the default folder, which should be
        // "Quorlan" under the HOME set by the fixture.
        folder = test_support::utf8(named<wxTextCtrl>(dialog, "setup_folder").GetValue());
        // Both boxes start ticked: the tests below download without ticking anything. They must
        // therefore be cleared here to reach the refusal.
        named<wxCheckBox>(dialog, "setup_roms").SetValue(false);
        named<wxCheckBox>(dialog, "setup_sd_image").SetValue(false);
        test_support::click(named<wxButton>(dialog, "setup_download"));
        // The status is empty until the click is answered, so any text at all ends the wait.
        test_support::settle_until([&] { return !status_of(dialog).empty(); });
        status = status_of(dialog);
        test_support::screenshot("setup_dialog_refused.png");
        test_support::click(*dialog.FindWindow(wxID_CANCEL));
    });
    std::replace(status.begin(), status.end(), '\n', ' ');
    EXPECT_EQ(status, "Pick a folder and at least one item to download. Have the ROM files already? Close this and "
                      "choose their folder in Preferences (ROM directory).");
    EXPECT_EQ(folder, (fs::path(std::getenv("HOME")) / "Quorlan").string());
    // Nothing was downloaded, yet the flag set in SetUp is gone: going through the dialog is
    // enough to clear it, with or without a download.
    EXPECT_FALSE(roms_missing());
}

// A failure names a long folder, partly without spaces, as an address is:
// the status wraps, the unbroken part on a line of its own, and shows all of
// it with the reason beneath, and where to set the ROMs and the card, the
// two things the download was to fetch.
TEST_F(SetupDialog, ALongErrorWrapsAndIsShownWhole) {
    QUORLAN_REQUIRE_DISPLAY();
    // /dev/null is not a directory, so creating a folder beneath it fails with the same reason on
    // any machine, whatever the user's rights and before anything is fetched. The run of 80
    // letters has no space at which it could be broken.
    const std::string folder = "/dev/null/a folder whose name goes on and on, longer than the dialog is wide/" +
                               std::string(80, 'x') + " and more words after it";
    std::string status;
    bool whole = false;
    std::vector<std::string> overlong_lines;
    show([&](wxDialog& dialog) {
        named<wxTextCtrl>(dialog, "setup_folder").SetValue(wxString::FromUTF8(folder));
        test_support::click(named<wxButton>(dialog, "setup_download"));
        auto& line = named<wxStaticText>(dialog, "setup_status");
        // Two different cuts are checked: a label given less room than its text needs, and a label
        // of full size that reaches past the bottom edge of the dialog.
        const auto shown_whole = [&] {
            const wxSize shown = line.GetSize();
            const wxSize needed = line.GetBestSize();
            return needed.x <= shown.x && needed.y <= shown.y &&
                   line.GetScreenRect().GetBottom() < dialog.GetScreenRect().GetBottom();
        };
        // Waits for the layout as well as the text, since the label can change before the dialog
        // has made room for it.
        test_support::settle_until([&] { return status_of(dialog).starts_with("Failed") && shown_whole(); });
        status = status_of(dialog);
        whole = shown_whole();
        const int gauge = named<wxGauge>(dialog, "setup_gauge").GetSize().GetWidth();
        // The '\0' turns off wxSplit's escape character, a backslash by default, so that every
        // newline separates.
        for (const wxString& each : wxSplit(line.GetLabel(), '\n', '\0')) {
            // A line may be wider than the gauge only if it is a single word. One that also holds
            // a space could have been broken there, so it is recorded as a fault of the wrapping.
            if (line.GetTextExtent(each).x > gauge && each.Find(' ') != wxNOT_FOUND) {
                overlong_lines.push_back(test_support::utf8(each));
            }
        }
        test_support::screenshot("setup_dialog_long_error.png");
        test_support::click(*dialog.FindWindow(wxID_CANCEL));
    });
    // Must come before the replacement below, which removes the line breaks this looks for.
    EXPECT_NE(status.find('\n'), std::string::npos) << status;
    std::replace(status.begin(), status.end(), '\n', ' ');
    EXPECT_EQ(status, "Failed: create " + folder +
                          " Not a directory Have the files already? Close this and choose them in Preferences: the "
                          "ROM directory (General) and the SD card (Media, SD card slot 0).");
    EXPECT_TRUE(whole) << "the status line is cut";
    EXPECT_EQ(overlong_lines, std::vector<std::string>{}) << "words follow a word wider than the gauge";
}

// Needs no display, because wrap_words takes the function that measures text. At 120 pixels "one
// two three" would be 130 wide, so the break falls before "three". "no such host" is exactly 120
// and stays on one line, so the limit itself still fits. A word that is too wide is never split,
// and line breaks already in the text are kept.
TEST(WrapWords, BreaksAtSpacesAndGivesALongWordItsOwnLine) {
    struct Row {
        const char* text;
        const char* lines;
    } const rows[] = {
        {"short", "short"},
        {"", ""},
        {"one two three four", "one two\nthree four"},
        {"Failed: GET https://example.org/a/long/address: no host", "Failed: GET\nhttps://example.org/a/long/address:\nno host"},
        {"https://example.org/a/long/address", "https://example.org/a/long/address"},
        {"Failed: GET\nno such host here", "Failed: GET\nno such host\nhere"},
    };
    // Ten pixels a character, lines of at most twelve characters.
    const auto text_width = [](const wxString& text) { return static_cast<int>(text.length()) * 10; };
    for (const Row& row : rows) {
        EXPECT_EQ(test_support::utf8(wrap_words(wxString::FromUTF8(row.text), 120, text_width)), row.lines)
            << row.text;
    }
}

// The values are chosen so that an act that never ran fails: the gauge readings start at 0 and
// result_at_close starts true.
TEST_F(SetupDialog, ClosingDuringADownloadLeavesItRunning) {
    QUORLAN_REQUIRE_DISPLAY();
    int gauge_before = 0, gauge_after = 0;
    std::string status_after;
    bool result_at_close = true;
    show([&](wxDialog& dialog) {
        named<wxTextCtrl>(dialog, "setup_folder").SetValue(dest_.string());
        auto& download = named<wxButton>(dialog, "setup_download");
        test_support::click(download);
        auto& gauge = named<wxGauge>(dialog, "setup_gauge");
        // The gauge counts each download on its own: wait well into the SD
        // image's, which under a loaded machine can take more than seconds.
        test_support::settle_until(
            [&] { return status_of(dialog) == "Downloading Next SD image…" && gauge.GetValue() > 100; });
        gauge_before = gauge.GetValue();
        test_support::click(download);  // ignored while the first runs
        // Gives a second job, had the click started one, time to show itself by setting the gauge
        // back.
        test_support::settle(std::chrono::milliseconds(400));
        gauge_after = gauge.GetValue();
        status_after = status_of(dialog);
        test_support::screenshot("setup_dialog_downloading.png");
        // Read just before closing, to prove that the job was still running when the dialog went
        // away.
        result_at_close = has_result();
        test_support::click(*dialog.FindWindow(wxID_CANCEL));
    });
    EXPECT_GT(gauge_before, 100);
    EXPECT_EQ(status_after, "Downloading Next SD image…");
    EXPECT_GE(gauge_after, gauge_before) << "a second job would have started from 0";
    EXPECT_FALSE(result_at_close);
    EXPECT_FALSE(roms_missing());
    // Waiting for the result also makes the next check sound: the image is looked for only once
    // the job has ended.
    EXPECT_TRUE(test_support::eventually([&] { return has_result(); })) << "the job went on after the dialog closed";
    EXPECT_TRUE(fs::exists(dest_ / "dorevu-next-1gb.img"));
}

// Only the ROMs are fetched here, and the job is left to end before the dialog closes. The gauge
// should then stand at 1000, which is what setup_gauge_value gives for 1.0.
TEST_F(SetupDialog, AFinishedJobFillsTheGauge) {
    QUORLAN_REQUIRE_DISPLAY();
    int gauge = 0;
    std::string status;
    show([&](wxDialog& dialog) {
        named<wxTextCtrl>(dialog, "setup_folder").SetValue(dest_.string());
        named<wxCheckBox>(dialog, "setup_sd_image").SetValue(false);
        test_support::click(named<wxButton>(dialog, "setup_download"));
        test_support::settle_until([&] { return status_of(dialog) == "Done."; });
        gauge = named<wxGauge>(dialog, "setup_gauge").GetValue();
        status = status_of(dialog);
        test_support::click(*dialog.FindWindow(wxID_CANCEL));
    });
    EXPECT_EQ(status, "Done.");
    EXPECT_EQ(gauge, 1000);
    EXPECT_TRUE(fs::exists(dest_ / "48.rom"));
}

}  // namespace
}  // namespace desktop::dialogs
