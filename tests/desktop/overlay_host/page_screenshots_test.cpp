// Every overlay page painted on a GL 3.3 canvas under Xvfb matches its golden
// picture within a small tolerance. The pictures are left in the test output
// for people to look at; QUORLAN_UPDATE_GOLDENS=1 writes new goldens.

#include <epoxy/gl.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>

#include "capture/png_screenshot.hpp"
#include "desktop/overlay_host/message_pages.hpp"
#include "frontend/config/config.hpp"
#include "overlay/browser.hpp"
#include "overlay/keyboard_page.hpp"
#include "overlay/message_page.hpp"
#include "overlay/painter.hpp"
#include "overlay/settings_page.hpp"
#include "overlay/setup_page.hpp"
#include "support/paths.hpp"
#include "support/wx/wx_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace overlay;

// The window, the layout, the viewport and the read-back share this size. The goldens have to be
// made at the same size, since the comparison counts differing pixels.
constexpr int kWidth = 800;
constexpr int kHeight = 600;
// Pixels whose colour differs by more than the fuzz; text edges may move a
// little between rasteriser versions.
constexpr int kFuzzPercent = 10;
// 800 * 600 / 200 allows 2400 differing pixels, half a percent of the picture.
constexpr int kAllowedPixels = kWidth * kHeight / 200;

// Holds one window, GL context, Ui and painter for a whole test. SetUp() builds them in dependency
// order, shoot() then reuses them for one page after another, and TearDown() takes them down in
// reverse.
class PageScreenshots : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLAN_REQUIRE_DISPLAY();
        // wxWidgets windows are not deleted directly, so this is a plain pointer that TearDown()
        // ends with Destroy(). The canvas is a child of the frame and goes with it.
        frame_ = new wxFrame(nullptr, wxID_ANY, "overlay pages", wxPoint(0, 0), wxSize(kWidth, kHeight),
                             wxBORDER_NONE | wxFRAME_NO_TASKBAR);
        // The list ends at the 0. WX_GL_RGBA, WX_GL_DOUBLEBUFFER and WX_GL_CORE_PROFILE stand
        // alone, while the depth size and the two version entries are each followed by their
        // value.
        const int attributes[] = {WX_GL_RGBA,          WX_GL_DOUBLEBUFFER, WX_GL_DEPTH_SIZE,    16, WX_GL_CORE_PROFILE,
                                  WX_GL_MAJOR_VERSION, 3,                  WX_GL_MINOR_VERSION, 3,  0};
        canvas_ = new wxGLCanvas(frame_, wxID_ANY, attributes);
        frame_->SetClientSize(kWidth, kHeight);
        frame_->Show();
        canvas_->SetSize(0, 0, kWidth, kHeight);
        // Showing and resizing take effect through window system events, so they have to be
        // handled before the canvas has its final size. The check below stops the test if that
        // size was not reached.
        test_support::settle_until([this] { return canvas_->IsShownOnScreen() && canvas_->GetSize() == wxSize(kWidth, kHeight); });
        ASSERT_EQ(canvas_->GetSize(), wxSize(kWidth, kHeight));
        context_ = std::make_unique<wxGLContext>(canvas_);
        // The version queries and the creation of the painter below need a current context.
        ASSERT_TRUE(canvas_->SetCurrent(*context_));
        // The software rasteriser learns the drawable's size at a swap.
        canvas_->SwapBuffers();
        test_support::handle_x_events();
        GLint major = 0;
        GLint minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        // The version is passed as one number: 3.3 becomes 3 * 10 + 3 = 33.
        painter_ = create_overlay_painter(ui_, major * 10 + minor);
        ASSERT_TRUE(painter_);
    }

    void TearDown() override {
        // The context is made current so that the painter can release its GL objects, then the
        // painter goes before the context and the context before the window. The null checks cover
        // a SetUp() that stopped early.
        if (context_) canvas_->SetCurrent(*context_);
        painter_.reset();
        context_.reset();
        if (frame_) {
            frame_->Destroy();
            // A top-level window puts off its deletion to the event loop, so the loop has to run
            // here or the frame would still be there when the next test starts.
            test_support::settle_until_destroyed(*frame_);
        }
    }

    // Lays the page out over a few frames, paints it over a plain picture and
    // compares it with its golden.
    void shoot(const std::string& name, const std::function<void(Ui&)>& page) {
        canvas_->SetCurrent(*context_);
        // The frames get no input. The same Ui serves one page after another, and painting comes
        // after the last frame, so earlier frames serve to let sizes settle.
        for (int i = 0; i < 3; ++i) ui_.run_frame(kWidth, kHeight, {}, {}, [&] { page(ui_); });
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0.16f, 0.22f, 0.30f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        painter_->paint();
        glFinish();
        std::vector<std::uint8_t> flipped(static_cast<std::size_t>(kWidth) * kHeight * 3);
        // Rows are read without padding. At 800 * 3 = 2400 bytes a row is a multiple of the
        // default alignment of 4 anyway, but another width might not be.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // The picture is read before SwapBuffers() because the contents of the back buffer are
        // undefined after a swap.
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, flipped.data());
        std::vector<std::uint8_t> pixels(flipped.size());
        const std::size_t stride = static_cast<std::size_t>(kWidth) * 3;
        for (int y = 0; y < kHeight; ++y) {
            // GL returns the bottom row first and the PNG wants the top row first. For y = 0 the
            // source is row 599, at byte 599 * 2400 = 1437600.
            std::copy_n(flipped.data() + (kHeight - 1 - y) * stride, stride, pixels.data() + y * stride);
        }
        canvas_->SwapBuffers();

        const fs::path actual = test_support::test_output_dir() / "overlay_pages" / (name + ".png");
        fs::create_directories(actual.parent_path());
        ASSERT_TRUE(capture::write_png_screenshot(actual, kWidth, kHeight, pixels));
        const fs::path golden = test_support::source_dir() / "tests/desktop/overlay_host/goldens" / (name + ".png");
        // The presence of the variable counts, not its value. The golden is then a copy of the
        // picture just taken, so the comparison below finds no difference.
        if (std::getenv("QUORLAN_UPDATE_GOLDENS") != nullptr) fs::copy_file(actual, golden, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(fs::exists(golden)) << "no golden for " << name << "; the picture is " << actual;
        std::string output;
        // ImageMagick prints the count on stderr, hence the redirection, and "null:" discards the
        // difference image. Its exit status also signals mere differences, so the printed text is
        // judged instead.
        test_support::run_command(fmt::format("compare -metric AE -fuzz {}% '{}' '{}' null: 2>&1", kFuzzPercent,
                                              golden.string(), actual.string()),
                                  &output);
        // An error text, such as one about a missing tool, does not start with a digit. Without
        // this check atof would read it as 0 and the page would pass.
        ASSERT_TRUE(!output.empty() && std::isdigit(static_cast<unsigned char>(output[0]))) << output;
        EXPECT_LE(std::atof(output.c_str()), kAllowedPixels) << name << ": " << output << " pixels differ; see " << actual;
    }

    wxFrame* frame_ = nullptr;
    wxGLCanvas* canvas_ = nullptr;
    std::unique_ptr<wxGLContext> context_;
    // Declared before the painter, which is created from it, so that the painter is destroyed
    // first.
    Ui ui_;
    std::unique_ptr<OverlayPainter> painter_;
};

// Lists the parent and one folder ahead of three files. The folder page below relies on that order
// when it cuts the list short.
BrowserState browser(const char* folder) {
    BrowserState state;
    state.folder = folder;
    state.entries = {{"..", "/home/player", true},
                     {"Arcade", "/home/player/Games/Arcade", true},
                     {"chaos.sna", "/home/player/Games/chaos.sna", false},
                     {"Jet Set Willy.tzx", "/home/player/Games/Jet Set Willy.tzx", false},
                     {"Manic Miner.tap", "/home/player/Games/Manic Miner.tap", false}};
    return state;
}

// The pages share one test so that the window and the context are set up once. States are filled
// in by hand rather than reached through input, which keeps each picture independent of
// navigation.
TEST_F(PageScreenshots, EveryPage) {
    shoot("message_exit", [](Ui& ui) { show_message_page(ui, desktop::overlay_host::overlay_exit_message(), 0); });
    const std::vector<std::string> problems{"no MBR boot signature (0x55AA)", "no FAT partition in the MBR"};
    shoot("message_sd_report", [&](Ui& ui) {
        show_message_page(ui, desktop::overlay_host::sd_check_report(0, "next.img", false, 0, 0, 0, problems), 1);
    });

    BrowserState open = browser("/home/player/Games");
    open.focus_name = "chaos.sna";
    shoot("browser_open", [&](Ui& ui) { show_browser_page(ui, "Open", open); });
    BrowserState save = browser("/home/player/Games");
    save.save_name = "quorlan.png";
    shoot("browser_save", [&](Ui& ui) { show_browser_page(ui, "Save Screenshot", save); });
    BrowserState folder = browser("/home/player/Games");
    // Keeps ".." and "Arcade", the two folders at the head of the list, so no files are left for
    // the folders-only page.
    folder.entries.resize(2);
    folder.folders_only = true;
    shoot("browser_folder", [&](Ui& ui) { show_browser_page(ui, "Install to", folder); });

    // The cursor, the selected key and shift are set directly, so the picture does not depend on
    // how key presses are handled.
    keyboard::KeyboardEditor editor = keyboard::KeyboardEditor::open("quorlan.png");
    editor.cursor = 7;
    editor.row = 1;
    editor.column = 3;
    editor.shift = true;
    shoot("keyboard", [&](Ui& ui) { show_keyboard_page(ui, "Save as", editor); });

    // Built from a default Config rather than a loaded one, so the pictures do not change with the
    // settings of whoever runs the test.
    const auto pages = frontend::settings::build_settings_pages(frontend::config::Config{});
    settings::SettingsPageState list{settings::SettingsMode::PageList, 0, 2, 0, false};
    shoot("settings_list", [&](Ui& ui) { show_settings_page(ui, "Settings", list, pages, 0); });
    settings::SettingsPageState display{settings::SettingsMode::InPage, 2, 1, 2, false};
    shoot("settings_display", [&](Ui& ui) { show_settings_page(ui, pages[2].title, display, pages, 0); });

    auto shared = std::make_shared<SharedState>();
    SetupPageState idle;
    idle.install_folder = "/home/player/Documents/Quorlan";
    shoot("setup_idle", [&](Ui& ui) { show_setup_page(ui, idle, shared); });
    // A copy of the idle state, so the two setup pictures differ by the job alone. No work runs
    // behind it: the progress is put in by hand and stands still at 45 of 100.
    SetupPageState running = idle;
    running.job = std::make_shared<OnboardingProgress>();
    running.job->mark_running();
    running.job->set("Downloading ROM pack\xE2\x80\xA6", 45, 100);
    shoot("setup_running", [&](Ui& ui) { show_setup_page(ui, running, shared); });
}

}  // namespace
