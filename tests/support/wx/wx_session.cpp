#include "support/wx/wx_session.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/toolbar.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "support/paths.hpp"

namespace test_support {

namespace {

// Each test program has a display of its own, started at the first use and
// stopped at exit, so desktop tests run side by side without sharing the
// pointer, the keyboard or the focus.
std::optional<std::string> start_display() {
    const std::filesystem::path dir = std::filesystem::path(QUORLAN_XVFB_DIR) / std::to_string(::getpid());
    static const std::string script = std::string("sh ") + QUORLAN_XVFB_SCRIPT + " ";
    static const std::string stop = script + "stop " + dir.string();
    if (run_command(script + "start " + dir.string() + " >/dev/null") != 0) return std::nullopt;
    std::atexit([] { run_command(stop); });
    std::ifstream file(dir / "display");
    std::string display;
    if (!std::getline(file, display) || display.empty()) return std::nullopt;
    return display;
}

bool start_application() {
    const std::optional<std::string> display = xvfb_display();
    if (!display) return false;
    setenv("DISPLAY", display->c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // A failed toolkit assertion fails the test instead of opening a dialog.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& function, const wxString& condition,
                          const wxString& message) {
        ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion " << condition.utf8_str() << " in "
                                              << function.utf8_str() << ": " << message.utf8_str();
    });
    wxApp::SetInstance(new wxApp);
    static int argc = 1;
    static char name[] = "quorlan-test";
    static char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv)) return false;
    if (!wxTheApp->CallOnInit()) return false;
    std::atexit([] { wxEntryCleanup(); });
    return true;
}

}  // namespace

std::optional<std::string> xvfb_display() {
    static const std::optional<std::string> display = start_display();
    return display;
}

bool wx_display_ready() {
    static const bool ready = start_application();
    return ready;
}

std::filesystem::path test_output_dir() {
    std::filesystem::path dir = QUORLAN_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(dir);
    return dir;
}

std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

void settle(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool settle_until(const std::function<bool()>& done, std::chrono::milliseconds patience) {
    return eventually(
        [&] {
            wxYield();
            return done();
        },
        patience);
}

namespace {

// A window of the program's own, never shown, that marks a point in the X
// server's stream of events: the server sends the notice of a change of its
// property after every event it made before the change, and the toolkit
// handles events in the order they came.
class EventMark {
public:
    EventMark()
        : widget_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), atom_(gdk_atom_intern_static_string("QUORLAN_TEST_MARK")) {
        gtk_widget_add_events(widget_, GDK_PROPERTY_CHANGE_MASK);
        gtk_widget_realize(widget_);
        g_signal_connect(widget_, "property-notify-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventProperty* event, gpointer self) {
                             auto* mark = static_cast<EventMark*>(self);
                             if (event->atom == mark->atom_) ++mark->handled_;
                             return FALSE;
                         }),
                         this);
    }

    // Changes the property and lets the toolkit run until it has handled
    // the notice; false when it never came.
    bool pass() {
        static const guchar value = 1;
        gdk_property_change(gtk_widget_get_window(widget_), atom_, gdk_atom_intern_static_string("STRING"), 8,
                            GDK_PROP_MODE_REPLACE, &value, 1);
        gdk_display_flush(gtk_widget_get_display(widget_));
        const unsigned long changes = ++changes_;
        return settle_until([&] { return handled_ >= changes; });
    }

private:
    GtkWidget* widget_;
    GdkAtom atom_;
    unsigned long changes_ = 0;
    unsigned long handled_ = 0;
};

}  // namespace

void handle_x_events() {
    // Lives as long as the toolkit: never destroyed.
    static EventMark* const mark = new EventMark;
    if (!mark->pass()) ADD_FAILURE() << "the toolkit never handled the X server's events";
}

bool settle_until_destroyed(wxWindow& window) {
    const wxWeakRef<wxWindow> alive(&window);
    return settle_until([&] { return !alive; });
}

bool settle_until_allocated(wxWindow& window) {
    GtkWidget* const widget = window.GetHandle();
    const bool allocated = settle_until([&] {
        const wxSize size = window.GetSize();
        return gtk_widget_get_allocated_width(widget) == size.x && gtk_widget_get_allocated_height(widget) == size.y;
    });
    wxYield();
    return allocated;
}

int xdotool(const std::string& arguments, std::string* output) {
    std::atomic<bool> done{false};
    int status = -1;
    std::thread run([&] {
        status = run_command("xdotool " + arguments, output);
        done = true;
    });
    while (!done) {
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.join();
    // The server turns xdotool's fake input into events between the requests
    // of its clients, so a round trip alone can pass before them: the old
    // settle follows it.
    handle_x_events();
    settle(std::chrono::milliseconds(150));
    return status;
}

MapWatch::MapWatch(wxTopLevelWindow& window)
    : widget_(window.GetHandle()),
      handler_(g_signal_connect(widget_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer mapped) {
                                    *static_cast<bool*>(mapped) = true;
                                    return FALSE;
                                }),
                                &mapped_)) {}

MapWatch::~MapWatch() { g_signal_handler_disconnect(widget_, handler_); }

bool MapWatch::wait() {
    return settle_until([this] { return mapped_; });
}

std::string dump_toolbar(const wxToolBar& toolbar) {
    std::ostringstream out;
    for (std::size_t i = 0; i < toolbar.GetToolsCount(); ++i) {
        const wxToolBarToolBase* tool = toolbar.GetToolByPos(static_cast<int>(i));
        if (tool->IsSeparator()) {
            out << "separator\n";
        } else {
            out << tool->GetId() << " \"" << utf8(tool->GetLabel()) << "\" tooltip \"" << utf8(tool->GetShortHelp())
                << "\"\n";
        }
    }
    return out.str();
}

}  // namespace test_support
