// The program itself on a stand-in 48K ROM, on both paths at scales 1 to 3
// with and without scanlines: the canvas in a screenshot of the display
// matches the golden picture (see live_screenshot.sh).

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/paths.hpp"
#include "support/wx/wx_session.hpp"

namespace {

TEST(LivePicture, ScreenshotsMatchTheGoldenOnBothPaths) {
    QUORLAN_REQUIRE_DISPLAY();
    const auto source = test_support::source_dir() / "tests/desktop/presentation";
    const auto work = test_support::test_output_dir() / "live";
    for (const char* path : {"gl", "dc"}) {
        for (int scale = 1; scale <= 3; ++scale) {
            for (int level : {0, 2}) {
                std::string output;
                const int status = test_support::run_command(
                    fmt::format("sh {}/live_screenshot.sh {} {} {} {} {} {} 2>&1", source.string(), QUORLAN_EXECUTABLE,
                                source.string(), work.string(), path, scale, level),
                    &output);
                EXPECT_EQ(status, 0) << output;
            }
        }
    }
}

}  // namespace
