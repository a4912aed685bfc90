// The Preferences dialog on the test display: its pages, live volumes,
// Cancel, the Controller page's binding capture and the pointer capture
// around the dialog.
#include "desktop/preferences/preferences.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filepicker.h>
#include <wx/textctrl.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include "frontend/config/config.hpp"
#include "frontend/gamepad/mapping.hpp"
#include "support/paths.hpp"
#include "support/wx/modal_driver.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::preferences {
namespace {

using frontend::config::Config;
using frontend::session::SharedState;
using test_support::named;

// The dialog is modal, so a test hands show() a function that runs while the dialog is up. Values
// are gathered there and mostly checked after it has closed, together with the shared state and
// the saved file.
class PreferencesDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh home for each test, so settings written by one do not reach the next.
        home_ = test_support::scratch_dir("preferences_dialog");
        ::setenv("HOME", home_.c_str(), 1);
        shared_ = std::make_shared<SharedState>();
    }

    void write_config(const std::function<void(Config&)>& change) {
        ASSERT_TRUE(frontend::config::update(change));
    }
    // Returns the raw text rather than parsed settings, so a comparison also notices a file
    // rewritten with other formatting.
    std::string file_text() const {
        const auto bytes = test_support::read_file(home_ / ".quorlan/config.json");
        return {bytes.begin(), bytes.end()};
    }
    // Returns once the dialog has closed, so the given function has to close it, by a click on OK
    // or Cancel or by a key press.
    void show(const std::function<void(wxDialog&)>& act) {
        test_support::drive_modal("Preferences", [&] { show_preferences(nullptr, shared_); }, act);
    }
    // Used for reading and for changing the state. The result is returned by value, so no
    // reference to the state outlives the lock.
    template <typename Read>
    auto state(Read read) {
        std::lock_guard lock(shared_->mutex);
        return read(*shared_);
    }

    std::filesystem::path home_;
    std::shared_ptr<SharedState> shared_;
};

wxNotebook& notebook_of(wxDialog& dialog) {
    for (wxWindow* child : dialog.GetChildren()) {
        if (auto* notebook = dynamic_cast<wxNotebook*>(child)) return *notebook;
    }
    // Throwing here means callers always get a real notebook and need no null check.
    throw std::runtime_error("no notebook");
}

// The titles of the tabs GTK shows whole in the notebook's row (not scrolled away).
std::vector<std::string> whole_tabs(wxNotebook& notebook) {
    GtkNotebook* widget = GTK_NOTEBOOK(notebook.GetHandle());
    GtkAllocation row;
    gtk_widget_get_allocation(GTK_WIDGET(widget), &row);
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < notebook.GetPageCount(); ++i) {
        GtkWidget* label = gtk_notebook_get_tab_label(widget, gtk_notebook_get_nth_page(widget, static_cast<int>(i)));
        GtkAllocation tab;
        gtk_widget_get_allocation(label, &tab);
        // A tab that was scrolled away is hidden or unmapped, and one that is cut off reaches past
        // an edge of the notebook. Both kinds are left out.
        const bool whole = gtk_widget_get_child_visible(label) && gtk_widget_get_mapped(label) && tab.x >= row.x &&
                           tab.x + tab.width <= row.x + row.width;
        if (whole) titles.push_back(test_support::utf8(notebook.GetPageText(i)));
    }
    return titles;
}

// Titles are compared exactly. With a title that no page has, the current page stays selected and
// no error is raised.
void show_page(wxDialog& dialog, const wxString& title) {
    wxNotebook& notebook = notebook_of(dialog);
    for (std::size_t i = 0; i < notebook.GetPageCount(); ++i) {
        if (notebook.GetPageText(i) == title) notebook.SetSelection(i);
    }
    test_support::settle_until([&] { return notebook.GetCurrentPage()->IsShownOnScreen(); });
    test_support::handle_x_events();
}

TEST_F(PreferencesDialog, NinePagesAtLeast520Wide) {
    QUORLAN_REQUIRE_DISPLAY();
    std::vector<std::string> pages;
    std::vector<std::string> tabs_in_view;
    int width = 0;
    bool open_while_shown = false;
    show([&](wxDialog& dialog) {
        wxNotebook& notebook = notebook_of(dialog);
        for (std::size_t i = 0; i < notebook.GetPageCount(); ++i) pages.push_back(test_support::utf8(notebook.GetPageText(i)));
        tabs_in_view = whole_tabs(notebook);
        width = dialog.GetSize().GetWidth();
        // Compared in the coordinates of the dialog's client area, where a bottom edge beyond its
        // height would mean a cut-off button.
        const wxRect ok = dialog.FindWindow(wxID_OK)->GetRect();
        EXPECT_LE(ok.GetBottom(), dialog.GetClientSize().GetHeight()) << "the buttons are inside the dialog";
        // Read while the dialog is still up; the opposite value is expected at the end, after it
        // has closed.
        open_while_shown = state([](SharedState& s) { return s.preferences_open; });
        for (const char* page : {"General", "Input", "Audio", "Advanced"}) {
            show_page(dialog, page);
            test_support::screenshot(std::string("preferences_") + page + ".png");
        }
        test_support::click(*dialog.FindWindow(wxID_CANCEL));
    });
    EXPECT_EQ(pages, (std::vector<std::string>{"General", "Media", "Display", "Input", "Controller", "Audio", "Debug",
                                               "Advanced", "Updates"}));
    // Equal lists require each of the nine tabs to be fully visible, and in the same order.
    EXPECT_EQ(tabs_in_view, pages) << "every tab is in view at the dialog's own size";
    EXPECT_GE(width, kMinimumWidth);
    EXPECT_TRUE(open_while_shown);
    EXPECT_FALSE(state([](SharedState& s) { return s.preferences_open; }));
}

// A notebook laid out smaller than its tab row, as a dialog sized without
// the window manager's frame leaves it, makes GTK complain on stderr.
TEST_F(PreferencesDialog, OpeningAndTurningEveryPageLogsNoGtkCritical) {
    QUORLAN_REQUIRE_DISPLAY();
    // The capture redirects the stderr descriptor, so output still in the buffer has to be written
    // out first or it would be taken for the dialog's.
    std::fflush(stderr);
    ::testing::internal::CaptureStderr();
    wxSize notebook_size;
    int tab_row = 0;
    show([&](wxDialog& dialog) {
        wxNotebook& notebook = notebook_of(dialog);
        // Turning the pages makes GTK lay out each of them, so complaints about pages not shown at
        // opening are caught too.
        for (std::size_t i = 0; i < notebook.GetPageCount(); ++i) show_page(dialog, notebook.GetPageText(i));
        notebook_size = notebook.GetSize();
        int natural = 0;
        // Takes the minimum width GTK asks for and ignores the natural one. A notebook narrower
        // than this minimum is what the complaint is about.
        gtk_widget_get_preferred_width(GTK_WIDGET(notebook.GetHandle()), &tab_row, &natural);
        test_support::click(*dialog.FindWindow(wxID_CANCEL));
    });
    std::fflush(stderr);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_GE(notebook_size.x, tab_row) << "the notebook is narrower than its tabs";
    EXPECT_EQ(logged.find("Gtk-CRITICAL"), std::string::npos) << logged;
}

TEST_F(PreferencesDialog, SlidersAreHeardAtOnceAndCancelRestoresTheOpeningGains) {
    QUORLAN_REQUIRE_DISPLAY();
    // The sliders work in decibels and the settings in gains. A gain of 2.0 is 20 * log10(2) =
    // 6.02 dB, which puts the master slider at 6.
    write_config([](Config& c) { c.audio = {2.0f, 1.0f, 0.5f, 1.0f}; });
    const std::string before = file_text();
    std::array<float, 4> live{};
    show([&](wxDialog& dialog) {
        show_page(dialog, "Audio");
        auto& master = named<wxSlider>(dialog, "volume_master");
        EXPECT_EQ(master.GetValue(), 6);
        master.SetValue(-48);
        // SetValue() sends no event, so the dialog learns of the move from this one.
        test_support::send_command(master, wxEVT_SLIDER);
        live = state([](SharedState& s) { return s.mix_levels; });
        test_support::click(*dialog.FindWindow(wxID_CANCEL));
    });
    // The lowest position means silence: -48 dB by the formula would be a gain of about 0.004, not
    // exactly 0.
    EXPECT_EQ(live[0], 0.0f);
    EXPECT_EQ(live[1], 1.0f);
    // Moving one slider pushes the gains of all four from their positions. The stored 0.5 is -6.02
    // dB, shown as -6, and comes back as 10^(-6/20) = 0.501.
    EXPECT_NEAR(live[2], 0.501f, 1e-3) << "-6 dB";
    // Cancel brings back the exact 0.5 and not the rounded 0.501, so the opening gains are kept
    // apart from the slider positions.
    EXPECT_EQ(state([](SharedState& s) { return s.mix_levels; }), (std::array<float, 4>{2.0f, 1.0f, 0.5f, 1.0f}));
    EXPECT_EQ(file_text(), before);
}

// Return in the slot 0 field presses OK, which pushes the settings.
TEST_F(PreferencesDialog, ReturnInAFieldPressesOk) {
    QUORLAN_REQUIRE_DISPLAY();
    // The key has to come through the X server, since the test is about what the toolkit does with
    // Return in a text field.
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
    show([&](wxDialog& dialog) {
        show_page(dialog, "Media");
        dialog.Raise();
        wxTextCtrl* field = named<wxFilePickerCtrl>(dialog, "sd0").GetTextCtrl();
        ASSERT_NE(field, nullptr);
        field->SetFocus();
        // xdotool sends the key to whatever has the focus, so the dialog must be active and the
        // field focused first.
        test_support::settle_until([&] { return dialog.IsActive() && wxWindow::FindFocus() == field; });
        EXPECT_EQ(test_support::xdotool("key Return"), 0);
    });
    // The request is still set because no main window runs here to carry it out.
    EXPECT_TRUE(state([](SharedState& s) { return s.scale_request; })) << "OK pushes the window scale";
}

TEST_F(PreferencesDialog, WithoutPadsTheControllerPageSaysSo) {
    QUORLAN_REQUIRE_DISPLAY();
    std::string shown;
    show([&](wxDialog& dialog) {
        show_page(dialog, "Controller");
        test_support::screenshot("preferences_controller_none.png");
        wxWindow* page = notebook_of(dialog).GetCurrentPage();
        for (wxWindow* child : page->GetChildren()) {
            if (auto* text = dynamic_cast<wxStaticText*>(child)) shown += test_support::utf8(text->GetLabel());
            // Looks for buttons among the page's direct children: without a pad there must be
            // nothing to bind or reset.
            EXPECT_EQ(dynamic_cast<wxButton*>(child), nullptr);
        }
        test_support::click(*dialog.FindWindow(wxID_OK));
    });
    EXPECT_EQ(shown, "No controllers detected.\nConnect a gamepad and reopen Preferences.");
}

TEST_F(PreferencesDialog, ControllerPortsBindingAndReset) {
    QUORLAN_REQUIRE_DISPLAY();
    // Pad C is known from the settings alone, while A and B are connected. The list shows the
    // connected pads first, so Pad C has index 2.
    write_config([](Config& c) { c.controller.devices["Pad C"] = {"left", {{"up", {"north"}}}}; });
    state([](SharedState& s) { return s.pad_names = {"Pad A", "Pad B"}; });
    std::vector<std::string> devices;
    std::string waiting, bound, down_after_bind, up_of_c;
    bool requested = false, cleared = false;
    show([&](wxDialog& dialog) {
        show_page(dialog, "Controller");
        auto& device = named<wxChoice>(dialog, "controller_device");
        auto& port = named<wxChoice>(dialog, "controller_port");
        for (unsigned i = 0; i < device.GetCount(); ++i) devices.push_back(test_support::utf8(device.GetString(i)));
        device.SetSelection(2);
        // Selecting in code sends no event, so each selection in this test is followed by the
        // command the dialog listens for.
        test_support::send_command(device, wxEVT_CHOICE);
        up_of_c = test_support::utf8(named<wxStaticText>(dialog, "binding_up").GetLabel());
        EXPECT_EQ(port.GetSelection(), 0) << "Pad C drives the left port";
        device.SetSelection(0);
        test_support::send_command(device, wxEVT_CHOICE);
        EXPECT_EQ(port.GetSelection(), 2) << "Pad A has no mapping";
        // Gives Pad A the left port, which Pad C holds. A port has one device, so Pad C is
        // expected to end up with "none".
        port.SetSelection(0);
        test_support::send_command(port, wxEVT_CHOICE);

        test_support::send_command(named<wxButton>(dialog, "bind_fire"), wxEVT_BUTTON);
        waiting = test_support::utf8(named<wxStaticText>(dialog, "binding_fire").GetLabel());
        requested = state([](SharedState& s) { return s.capture_gamepad_input; });
        test_support::screenshot("preferences_controller_binding.png");
        // Plays the part of the program's gamepad polling, which would answer the capture request.
        // The input comes from Pad B while Pad A is selected, to show that the binding goes to the
        // selected device.
        state([](SharedState& s) { return s.captured_input = frontend::session::CapturedInput{"Pad B", "rightshoulder"}; });
        // The dialog picks up the captured input from a timer, so the event loop has to run until
        // the label changes.
        test_support::settle_until([&] { return named<wxStaticText>(dialog, "binding_fire").GetLabel() != wxString::FromUTF8("Press…"); });
        bound = test_support::utf8(named<wxStaticText>(dialog, "binding_fire").GetLabel());
        // Pad A now has a binding of its own for fire. The other actions still show the defaults,
        // though they are not stored, as the saved bindings below confirm.
        down_after_bind = test_support::utf8(named<wxStaticText>(dialog, "binding_down").GetLabel());
        cleared = !state([](SharedState& s) { return s.capture_gamepad_input; });

        // Pad B learns a binding, then gets the defaults back.
        device.SetSelection(1);
        test_support::send_command(device, wxEVT_CHOICE);
        test_support::send_command(named<wxButton>(dialog, "bind_start"), wxEVT_BUTTON);
        state([](SharedState& s) { return s.captured_input = frontend::session::CapturedInput{"Pad A", "back"}; });
        test_support::settle_until([&] { return named<wxStaticText>(dialog, "binding_start").GetLabel() == "back"; });
        // Reset writes the complete default table into the device, so Pad B is saved with 8
        // bindings where Pad A has one.
        test_support::send_command(named<wxButton>(dialog, "controller_reset"), wxEVT_BUTTON);
        EXPECT_EQ(test_support::utf8(named<wxStaticText>(dialog, "binding_start").GetLabel()), "start");
        test_support::click(*dialog.FindWindow(wxID_OK));
    });
    EXPECT_EQ(devices, (std::vector<std::string>{"Pad A", "Pad B", "Pad C"}));
    EXPECT_EQ(up_of_c, "north");
    EXPECT_EQ(waiting, "Press…");
    EXPECT_TRUE(requested);
    EXPECT_EQ(bound, "rightshoulder") << "the selected device learns another pad's input";
    EXPECT_EQ(down_after_bind, "dpad-down / leftsticky-");
    EXPECT_TRUE(cleared);

    const Config saved = Config::load();
    const auto& pads = saved.controller.devices;
    ASSERT_EQ(pads.size(), 3u);
    EXPECT_EQ(pads.at("Pad A").port, "left");
    EXPECT_EQ(pads.at("Pad A").bindings, (frontend::gamepad::Bindings{{"fire", {"rightshoulder"}}}));
    EXPECT_EQ(pads.at("Pad B").bindings, frontend::gamepad::default_gamepad_bindings());
    EXPECT_EQ(pads.at("Pad B").bindings.size(), 8u);
    EXPECT_EQ(pads.at("Pad C").port, "none") << "one device per port";
    // The running program is handed the same controller settings that went into the file.
    EXPECT_EQ(state([](SharedState& s) { return s.controller_update; }), saved.controller);
}

TEST_F(PreferencesDialog, ClosingEndsAPendingCapture) {
    QUORLAN_REQUIRE_DISPLAY();
    state([](SharedState& s) { return s.pad_names = {"Pad A"}; });
    show([&](wxDialog& dialog) {
        show_page(dialog, "Controller");
        // Leaves the dialog waiting for an input that does not come, so that closing it has to
        // withdraw the request.
        test_support::send_command(named<wxButton>(dialog, "bind_up"), wxEVT_BUTTON);
        test_support::click(*dialog.FindWindow(wxID_CANCEL));
    });
    EXPECT_FALSE(state([](SharedState& s) { return s.capture_gamepad_input; }));
    // Planted after the dialog has closed. A timer still running would take it within the pause,
    // and the last check would find the value gone.
    state([](SharedState& s) { return s.captured_input = frontend::session::CapturedInput{"Pad A", "south"}; });
    test_support::settle(std::chrono::milliseconds(200));
    EXPECT_TRUE(state([](SharedState& s) { return s.captured_input.has_value(); })) << "no timer polls any more";
}

TEST_F(PreferencesDialog, ThePointerCapturedAtOpeningIsAskedForAgain) {
    QUORLAN_REQUIRE_DISPLAY();
    struct Case {
        const char* what;
        bool untick_mouse;
        int button;
        // The request expected after closing: true asks for the pointer again, false leaves it
        // released.
        std::optional<bool> after;
    } cases[] = {
        {"Cancel", false, wxID_CANCEL, true},
        {"OK", false, wxID_OK, true},
        {"OK with the mouse turned off", true, wxID_OK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state([](SharedState& s) {
            s.mouse_captured = true;
            s.mouse_enabled = true;
            // Clears what the previous case left behind, so the request seen below comes from this
            // dialog.
            return s.mouse_capture_request.reset();
        });
        std::optional<bool> during;
        show([&](wxDialog& dialog) {
            during = state([](SharedState& s) {
                // The dialog must remember from its opening that the pointer was captured, because
                // this flag is already false when it closes.
                s.mouse_captured = false;  // the tick released it
                return s.mouse_capture_request;
            });
            if (c.untick_mouse) {
                show_page(dialog, "Input");
                // The box is changed without an event, so the new value has to be read from the
                // control when OK is pressed.
                named<wxCheckBox>(dialog, "mouse_enabled").SetValue(false);
            }
            test_support::click(*dialog.FindWindow(c.button));
        });
        // An empty optional does not equal false, so this passes only if opening the dialog really
        // asked for the pointer's release.
        EXPECT_EQ(during, false);
        EXPECT_EQ(state([](SharedState& s) { return s.mouse_capture_request; }), c.after);
    }
}

}  // namespace
}  // namespace desktop::preferences
