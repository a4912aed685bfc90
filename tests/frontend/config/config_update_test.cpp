// Many writers at once through the one serialised update; run under
// ThreadSanitizer too.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/config/config.hpp"
#include "support/log_capture.hpp"

namespace {

using frontend::config::Config;
using frontend::config::DeviceMapping;
using frontend::config::Window;

// Matches cases 0 to 7 in change(); a thread numbered 8 or above would run its updates without
// changing anything.
constexpr int kThreads = 8;
// The last i is 199, which still fits the eight-bit scale; the port ends at 20199.
constexpr int kUpdates = 200;

// Thread t's change number i, each thread on its own key.
void change(int thread, int i, Config& config) {
    const std::string n = std::to_string(i);
    switch (thread) {
        case 0: config.update.last_check = "2026-01-" + n; break;
        case 1: config.update.skip_version = "1." + n; break;
        case 2: config.roms_dir = "/roms/" + n; break;
        case 3: config.controller.devices["pad three"] = DeviceMapping{"left", {{"fire", {"b" + n}}}}; break;
        case 4: config.default_machine = "machine " + n; break;
        case 5: config.view.scale = static_cast<std::uint8_t>(i); break;
        case 6: config.esp.port = static_cast<std::uint16_t>(20000 + i); break;
        case 7: config.window = Window{i, -i, 2 * i, 3 * i}; break;
    }
}

TEST(ConfigUpdate, ConcurrentWritersEachKeepTheirLastValue) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array, and the
    // path is built from it only afterwards.
    char pattern[] = "/tmp/quorlan-home-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    ASSERT_EQ(Config::load(), Config{});

    test_support::LogCapture log({"frontend::config"});
    std::atomic<int> failed_saves{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; failed_saves is shared by reference
        // and outlives the threads, which are joined below.
        writers.emplace_back([t, &failed_saves] {
            for (int i = 0; i < kUpdates; ++i) {
                if (!frontend::config::update([&](Config& config) { change(t, i, config); }).ok()) ++failed_saves;
            }
        });
    }
    // A reader alongside never finds a broken file.
    std::thread reader([&writing] {
        while (writing) (void)Config::load();
    });
    // The flag drops after the last writer is done, so the reader runs alongside the writers to
    // the end.
    for (std::thread& writer : writers) writer.join();
    writing = false;
    reader.join();

    EXPECT_EQ(failed_saves, 0);
    EXPECT_TRUE(log.lines().empty());
    Config expected;
    // The keys are disjoint, so thread order does not matter. A save made from a stale copy could
    // leave some key short of its final value, such as roms_dir at /roms/199.
    for (int t = 0; t < kThreads; ++t) change(t, kUpdates - 1, expected);
    EXPECT_EQ(Config::load(), expected);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home / ".quorlan")) names.push_back(entry.path().filename());
    // No temporary or lock file may stay behind beside the saved one.
    EXPECT_EQ(names, std::vector<std::string>{"config.json"});
    std::filesystem::remove_all(home);
}

}  // namespace
