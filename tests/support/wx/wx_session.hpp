#pragma once
// One wxWidgets application per test program, on an X display of its own
// (Xvfb with openbox).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <wx/string.h>

class wxToolBar;
class wxTopLevelWindow;
typedef struct _GtkWidget GtkWidget;

namespace test_support {

// The program's display (":N"), started at the first call; none when it
// did not start.
std::optional<std::string> xvfb_display();

// Starts the application on the program's display at the first call; false
// when there is no display, so that the caller skips.
bool wx_display_ready();

// Where tests leave pictures for people to look at.
std::filesystem::path test_output_dir();

std::string utf8(const wxString& text);

// Lets the toolkit and the window manager run for `time`.
void settle(std::chrono::milliseconds time);

// Lets the toolkit run until `done` holds or `limit` has passed.
void settle_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(3));

// Runs xdotool with `arguments` on the test display while the toolkit keeps
// running, then settles; the command's status.
int xdotool(const std::string& arguments);

// Made before a top-level window is shown, tells when the toolkit has
// handled the window manager's map of it. Until then a hidden window can be
// shown again by a late map.
class MapWatch {
public:
    explicit MapWatch(wxTopLevelWindow& window);
    ~MapWatch();
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    // Lets the toolkit run until the map has been handled, or for at most
    // twenty seconds (a busy machine); false when it was not.
    bool wait();

private:
    GtkWidget* widget_;
    unsigned long handler_;
    bool mapped_ = false;
};

// A toolbar's tools, a line each: id, label and tooltip, or "separator".
std::string dump_toolbar(const wxToolBar& toolbar);

}  // namespace test_support

#define QUORLAN_REQUIRE_DISPLAY()                                                   \
    do {                                                                            \
        if (!::test_support::wx_display_ready()) GTEST_SKIP() << "no X display";    \
    } while (false)
