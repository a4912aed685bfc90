// Whether a display counts as small, the line that reports a measurement,
// and a real measurement on an X server started at 210 dots per inch.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include "common/log.hpp"
#include "desktop/display_watch/display_watch.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"
#include "support/wx/wx_session.hpp"

namespace {

using desktop::display_watch::DisplayInfo;
using desktop::display_watch::DisplaySource;
using desktop::display_watch::DisplayWatch;
using desktop::display_watch::is_small_display;

// A source whose display and measurement the test sets by hand. Only read() is counted, since
// asking for the index is how the watch finds out whether it has to measure again.
class FakeSource final : public DisplaySource {
public:
    int at = 0;
    Reading reading;
    int reads = 0;

    int index() override { return at; }
    Reading read(int) override {
        ++reads;
        return reading;
    }
};

// Passes the contents through a real file to cover the trimming too. The stream is a temporary, so
// it is flushed and closed at the end of its statement, before the file is read back.
std::optional<std::string> product_from_file(const std::string& contents) {
    const auto path = test_support::test_output_dir() / "product_name";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << contents;
    return desktop::display_watch::read_product_name(path);
}

TEST(DisplayWatch, MeasuresOnceAndReportsTheDisplay) {
    struct Case {
        const char* shows;
        int height;
        double ppi;
        std::optional<std::string> product;
        bool small;
        const char* line;
    };
    // With a real density the height in inches decides: 800 / 210 is 3.8, small, and 2160 / 163 is
    // 13.3, not small even on a product that is otherwise known as a handheld. At 96, 0 or -1 ppi
    // the density counts as nominal and the product name decides instead. A negative height is
    // reported as 0 and comes out small.
    const Case cases[] = {
        {"a 3.8-inch handheld screen", 800, 210.0, std::nullopt, true,
         "display: LCD 800px tall at 210 ppi (3.8 in), product unknown: small"},
        {"a nominal density, unknown product", 800, 96.0, std::nullopt, false,
         "display: LCD 800px tall at 96 ppi (nominal density), product unknown: not small"},
        {"a nominal density on a known handheld", 800, 96.0, product_from_file("Jupiter\n"), true,
         "display: LCD 800px tall at 96 ppi (nominal density), product Jupiter: small"},
        {"no density on the other handheld", 1080, 0.0, product_from_file("  Galileo "), true,
         "display: LCD 1080px tall at 0 ppi (nominal density), product Galileo: small"},
        {"a negative density, another product", 1080, -1.0, product_from_file("Desktop"), false,
         "display: LCD 1080px tall at -1 ppi (nominal density), product Desktop: not small"},
        {"a desktop monitor", 2160, 163.0, product_from_file("Jupiter"), false,
         "display: LCD 2160px tall at 163 ppi (13.3 in), product Jupiter: not small"},
        {"no height", -5, 200.0, std::nullopt, true,
         "display: LCD 0px tall at 200 ppi (0.0 in), product unknown: small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        test_support::LogCapture log({"desktop::display_watch"}, spdlog::level::info);
        FakeSource source;
        source.reading = {"LCD", c.height, c.ppi};
        DisplayWatch watch;
        watch.product_name = c.product;
        EXPECT_EQ(watch.small_display(&source), c.small);
        // The second call is for the same display index, so it must answer from the first
        // measurement: one read and one log line in all.
        EXPECT_EQ(watch.small_display(&source), c.small);
        EXPECT_EQ(source.reads, 1);
        EXPECT_EQ(log.texts(), std::vector<std::string>{c.line});
    }
}

TEST(DisplayWatch, MeasuresAgainOnlyOnAnotherDisplay) {
    test_support::LogCapture log({"desktop::display_watch"}, spdlog::level::info);
    FakeSource source;
    source.reading = {"A", 800, 210.0};
    DisplayWatch watch;
    EXPECT_TRUE(watch.small_display(&source));
    source.at = 1;
    source.reading = {"B", 2160, 163.0};
    EXPECT_FALSE(watch.small_display(&source));
    // A negative index, like a null source below, gives "not small" without a measurement. That is
    // why the reads and the log lines stay at two.
    source.at = -1;
    EXPECT_FALSE(watch.small_display(&source));
    EXPECT_FALSE(watch.small_display(nullptr));
    EXPECT_EQ(source.reads, 2);
    EXPECT_EQ(log.texts().size(), 2u);
}

// The limit is exclusive: 1049 / 210 is 4.995 inches and small, 1050 / 210 is exactly 5 and not.
// Product names are compared with their case, so "jupiter" is no known handheld. A blank file and
// a missing one both give no product.
TEST(DisplayWatch, SmallOnlyUnderFiveInches) {
    EXPECT_TRUE(is_small_display({std::nullopt, 1049, 210.0f}));
    EXPECT_FALSE(is_small_display({std::nullopt, 1050, 210.0f}));
    EXPECT_FALSE(is_small_display({std::string("jupiter"), 800, 96.0f}));
    EXPECT_FALSE(product_from_file(" \n").has_value());
    EXPECT_FALSE(desktop::display_watch::read_product_name("/nonexistent/product_name").has_value());
}

// An X server of its own at 210 dpi, 1280 × 800: the toolkit's measurement of
// a window's display gives the small result.
class OwnXServer {
public:
    // With -displayfd the server picks a free display number and writes it, followed by a newline,
    // to the given descriptor once it is ready. Reading that line therefore both learns the number
    // and waits for the start. The descriptor survives execlp because pipe() does not mark it
    // close-on-exec.
    OwnXServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-dpi", "210",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            // Reached only if Xvfb could not be executed. _exit skips the exit handlers and
            // buffered output copied from the parent.
            _exit(127);
        }
        // The parent must drop its own writing end, or the read below would never see the end of
        // the pipe and would hang if the server died without writing a number.
        close(fds[1]);
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number_ += c;
        close(fds[0]);
    }
    ~OwnXServer() {
        // The pid is -1 if the pipe or the fork failed, and kill(-1) would signal every process
        // the user may signal.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // Collects the child so that it does not stay behind as a zombie.
        waitpid(pid_, nullptr, 0);
    }
    // Empty if the server never reported a number; otherwise a number of 99 gives ":99".
    std::string display() const { return number_.empty() ? std::string() : ":" + number_; }

private:
    pid_t pid_ = -1;
    std::string number_;
};

TEST(DisplayWatch, AnXServerAt210DpiIsSmall) {
    if (std::system("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "no Xvfb";
    // Declared first so that it is destroyed last: an X client whose server goes away is normally
    // ended by its own library, so the toolkit has to be shut down before this.
    const OwnXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    // GTK reads these when it starts, so they must be set before wxEntryStart. GDK_BACKEND keeps
    // it on this X server even inside a Wayland session.
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);

    test_support::LogCapture log({"desktop::display_watch"}, spdlog::level::info);
    // wxWidgets uses this instance instead of creating its own, and wxEntryCleanup deletes it.
    wxApp::SetInstance(new wxApp);
    int argc = 1;
    char name[] = "display-test";
    char* argv[] = {name, nullptr};
    ASSERT_TRUE(wxEntryStart(argc, argv));
    ASSERT_TRUE(wxTheApp->CallOnInit());
    auto* frame = new wxFrame(nullptr, wxID_ANY, "display", wxPoint(10, 10), wxSize(200, 100));
    frame->Show();
    // Lets the window actually appear, so that it lies on a display when it is measured.
    wxYield();
    DisplayWatch watch;
    const auto source = desktop::display_watch::wx_display_source(*frame);
    const bool small = watch.small_display(source.get());
    frame->Destroy();
    // Destroy() only queues a top-level window for deletion, so events are run once more before
    // the cleanup.
    wxYield();
    wxEntryCleanup();

    // Checked after the cleanup, because a failing ASSERT leaves the test at once. The figure
    // follows from the height: 800 pixels at 210 dpi are 96.76 mm, rounded to 97, and 800 × 25.4 /
    // 97 is about 209.5.
    EXPECT_TRUE(small) << testing::PrintToString(log.texts());
    ASSERT_EQ(log.texts().size(), 1u);
    // The server rounds its size to whole millimetres: 209.5 ppi.
    EXPECT_THAT(log.texts()[0], testing::MatchesRegex("display: .* 800px tall at 209\\.[0-9]+ ppi \\(3\\.8 in\\), "
                                                      "product unknown: small"));
}

}  // namespace
