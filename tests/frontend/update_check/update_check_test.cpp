// The due rule, the comparison with this build and today's UTC date.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frontend/update_check/update_check.hpp"
#include "support/paths.hpp"

namespace {

using frontend::update_check::compare_with_build;
using frontend::update_check::is_due;
using frontend::update_check::ToolEntry;
using frontend::update_check::UpdateInfo;

TEST(UpdateCheckDue, CountsWholeDaysBetweenDatesByInterval) {
    struct Case {
        const char* last_check;
        const char* interval;
        bool due;
    } cases[] = {
        {"", "daily", true},             // never checked
        {"", "monthly", true},
        {"2026-10-10", "daily", false},  // the same day
        {"2026-10-09", "daily", true},
        {"2026-10-04", "weekly", false},  // 6 days
        {"2026-10-03", "weekly", true},   // 7 days
        {"2026-09-13", "monthly", false},  // 27 days
        {"2026-09-12", "monthly", true},   // 28 days
        {"2026-10-13", "daily", false},    // three days ahead
        {"2026-10-13", "monthly", false},
        {"2026-10-04", "Weekly", false},  // any other word is weekly
        {"2026-10-03", "Weekly", true},
        {"2026-10-04", "fortnightly", false},
        {"2026-10-03", "", true},
        {"2026-10-9", "daily", true},   // one-digit day still a date
        {"2026-13-01", "daily", true},  // garbled dates are due
        {"2026-02-30", "monthly", true},
        {"26-10-09", "monthly", true},
        {"2026-10-09x", "monthly", true},
        {" 2026-10-09", "monthly", true},
        {"yesterday", "monthly", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_due(c.last_check, c.interval, "2026-10-10"), c.due) << c.last_check << " " << c.interval;
    }
    EXPECT_TRUE(is_due("2026-10-10", "daily", "garbled"));
    EXPECT_TRUE(is_due("2025-12-31", "daily", "2026-01-01"));  // across a year
}

TEST(UpdateCheckCompare, OffersOnlyLaterStableOrRcReleasesNotSkipped) {
    const ToolEntry base{"1.1.0", "stable", "2026-10-07", "https://n", "https://d"};
    struct Case {
        const char* what;
        ToolEntry entry;
        const char* skip;
        bool offered;
    } cases[] = {
        {"later stable release", base, "", true},
        {"empty latest", {"", "stable", "2026-10-07"}, "", false},
        {"this build's version with a later date", {"1.0.0-rc3", "stable", "2027-01-01"}, "", false},
        {"skipped version", base, "1.1.0", false},
        {"another skipped version", base, "1.0.9", true},
        {"rc channel", {"1.1.0", "rc", "2026-10-07"}, "", true},
        {"beta channel", {"1.1.0", "beta", "2026-10-07"}, "", false},
        {"Stable with a capital", {"1.1.0", "Stable", "2026-10-07"}, "", false},
        {"empty channel", {"1.1.0", "", "2026-10-07"}, "", false},
        {"released on the build date", {"1.1.0", "stable", "2026-10-06"}, "", false},
        {"released with a time on the build date", {"1.1.0", "stable", "2026-10-06T08:00"}, "", true},
        {"released empty", {"1.1.0", "stable", ""}, "", false},
        {"released earlier", {"1.1.0", "stable", "2026-09-30"}, "", false},
    };
    for (const Case& c : cases) {
        const auto offer = compare_with_build(c.entry, c.skip);
        EXPECT_EQ(offer.has_value(), c.offered) << c.what;
        if (offer && c.offered) {
            EXPECT_EQ(*offer, (UpdateInfo{c.entry.latest, c.entry.channel, c.entry.released, c.entry.notes_url,
                                          c.entry.downloads_url}));
        }
    }
}

// Under faketime this program runs again with QUORLAN_UTC_DAY_LAST_CHECK set:
// that run prints today's date and whether a daily check is due, then exits
// before any test.
[[maybe_unused]] const bool utc_day_child = [] {
    const char* last_check = std::getenv("QUORLAN_UTC_DAY_LAST_CHECK");
    if (last_check == nullptr) return false;
    const std::string date = frontend::update_check::today();
    std::printf("%s %s\n", date.c_str(), is_due(last_check, "daily", date) ? "due" : "not-due");
    std::fflush(stdout);
    std::_Exit(0);
}();

TEST(UpdateCheckToday, CountsTheUtcDayNotTheLocalOne) {
    ASSERT_EQ(test_support::run_command("command -v faketime >/dev/null"), 0) << "faketime is missing (scripts/deps.sh)";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    struct Case {
        const char* utc;       // Auckland (UTC+13) is on 2026-10-07 at both
        const char* expected;
    } cases[] = {
        {"2026-10-06 23:50:00 UTC", "2026-10-06 not-due"},
        {"2026-10-07 00:10:00 UTC", "2026-10-07 due"},
    };
    for (const Case& c : cases) {
        std::string output;
        const std::string command = std::string("ASAN_OPTIONS=verify_asan_link_order=0 TZ=Pacific/Auckland QUORLAN_UTC_DAY_LAST_CHECK=2026-10-06 faketime '") +
                                    c.utc + "' '" + self + "'";
        ASSERT_EQ(test_support::run_command(command, &output), 0) << output;
        EXPECT_EQ(output, std::string(c.expected) + "\n") << c.utc;
    }
}

}  // namespace
