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

#include "support/eventually.hpp"

class wxToolBar;
class wxWindow;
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

// Lets the toolkit and the window manager run for `time`: only for a check
// that something does not happen. Anything awaited has its own wait below.
void settle(std::chrono::milliseconds time);

// Lets the toolkit run until `done` holds, with the patience of eventually;
// whether it holds.
bool settle_until(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience);

// Lets the toolkit run until it has handled every event the X server made
// before this call: the input of a client that has finished (xdotool) among
// them, and the answers to the program's own requests.
void handle_x_events();

// Lets the toolkit run until `window` is destroyed (a top-level window whose
// Close or Destroy deferred the deletion).
bool settle_until_destroyed(wxWindow& window);

// Lets the toolkit run until it has given `window` the size wxWidgets set for
// it, then the work that size queued (a text view's new layout); whether it
// got there.
bool settle_until_allocated(wxWindow& window);

// Runs xdotool with `arguments` on the test display while the toolkit keeps
// running, then handles the events it made; the command's status, and
// what it printed in `output` when given.
int xdotool(const std::string& arguments, std::string* output = nullptr);

// Made before a top-level window is shown, tells when the toolkit has
// handled the window manager's map of it. Until then a hidden window can be
// shown again by a late map.
class MapWatch {
public:
    explicit MapWatch(wxTopLevelWindow& window);
    ~MapWatch();
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    // Lets the toolkit run until the map has been handled; false when it
    // never was.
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
