// The About dialog's checks on their own threads: several at once, each
// storing its outcome into the slot that another thread takes from (run
// under ThreadSanitizer too).
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/about/about.hpp"
#include "frontend/https/local_https.hpp"
#include "support/paths.hpp"

namespace desktop::about {
namespace {

TEST(ManualUpdateCheck, ThreadsStoreWhileTheDialogTakes) {
    const auto root = test_support::scratch_dir("manual_check");
    std::filesystem::create_directories(root / "docroot");
    ::setenv("HOME", (root / "home").c_str(), 1);
    test_support::write_text(root / "docroot" / "versions.json",
                             R"({"tools": {"quorlan": {"latest": "9.9.9", "channel": "stable", "released": "2027-01-02"}}})");
    https_test::LocalHttps server(root / "docroot");
    auto slot = std::make_shared<ManualUpdateSlot>();
    for (int i = 0; i < 3; ++i) start_manual_update_check(slot, server.client(https_test::Server::main, "/files"));
    start_manual_update_check(slot, server.client(https_test::Server::main, "/status404"));
    int available = 0, failed = 0, taken = 0;
    const auto take = [&] {
        std::optional<ManualUpdateOutcome> outcome;
        {
            std::lock_guard lock(slot->mutex);
            outcome = std::exchange(slot->outcome, std::nullopt);
        }
        if (!outcome) return;
        ++taken;
        const std::string text = outcome_text(*outcome);
        available += text == "⬆ Update available: 9.9.9";
        failed += text == "Could not reach the update server";
    };
    // Until every check has let go of the slot.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (slot.use_count() > 1 && std::chrono::steady_clock::now() < end) {
        take();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    take();
    EXPECT_EQ(slot.use_count(), 1);
    // Outcomes stored between two takes replace each other.
    EXPECT_GE(taken, 1);
    EXPECT_EQ(available + failed, taken);
    EXPECT_LE(available, 3);
    EXPECT_LE(failed, 1);
}

}  // namespace
}  // namespace desktop::about
