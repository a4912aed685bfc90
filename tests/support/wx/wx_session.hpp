#pragma once
// One wxWidgets application per test program, on the X display that the
// ctest fixture started (Xvfb with openbox).

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

// The fixture's display (":N"); none when it did not start.
std::optional<std::string> xvfb_display();

// Starts the application on the fixture's display at the first call; false
// when there is no display, so that the caller skips.
bool wx_display_ready();

// Where tests leave pictures for people to look at.
std::filesystem::path test_output_dir();

}  // namespace test_support

#define QUORLAN_REQUIRE_DISPLAY()                                                   \
    do {                                                                            \
        if (!::test_support::wx_display_ready()) GTEST_SKIP() << "no X display";    \
    } while (false)
