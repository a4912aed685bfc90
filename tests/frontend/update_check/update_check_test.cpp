// The due rule, the comparison with this build, and today's UTC date under
// faketime in a zone ahead of UTC.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <memory>

#include <gtest/gtest.h>

#include "frontend/config/config.hpp"
#include "frontend/update_check/update_check.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace {

namespace fs = std::filesystem;
using frontend::config::Config;
using frontend::https::HttpsClient;
using frontend::https::HttpsSettings;
using frontend::update_check::compare_with_build;
using frontend::update_check::is_due;
using frontend::update_check::ToolEntry;
using frontend::update_check::UpdateInfo;
using frontend::update_check::UpdateSlot;

// The rows are measured against 2026-10-10. Daily, weekly and monthly mean 1, 7 and 28 days, with
// the limit itself counting as due: from 2026-09-12 there are 18 days left in September plus 10 in
// October, which makes 28. A last check in the future is not due, while text that is no real date,
// such as February 30, is due at once.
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
    // The last check is the same day as in the table's "not due" row, so the true result comes
    // from the unreadable current date alone.
    EXPECT_TRUE(is_due("2026-10-10", "daily", "garbled"));
    EXPECT_TRUE(is_due("2025-12-31", "daily", "2026-01-01"));  // across a year
}

// The rows take 1.0.0-rc3, built on 2026-10-06, as this build. An offer needs a version text that
// differs from the build's and from the skipped one, a channel spelled exactly "stable" or "rc",
// and a release date after the build date. An equal date is not enough, yet "2026-10-06T08:00" is,
// as in a plain text comparison, where a longer string sorts after its own prefix.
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
        // Both conditions are needed: an empty offer must not be dereferenced, and an unwanted one
        // has already been reported by the line above.
        if (offer && c.offered) {
            EXPECT_EQ(*offer, (UpdateInfo{c.entry.latest, c.entry.channel, c.entry.released, c.entry.notes_url,
                                          c.entry.downloads_url}));
        }
    }
}

// Under faketime the test runs this program again with
// QUORLAN_UTC_DAY_LAST_CHECK set; that run does a scheduled daily check and
// prints today's date and the check's log lines.
TEST(UpdateCheckLinks, OnlyHttpsLinksOpenInTheBrowser) {
    using frontend::update_check::opens_in_browser;
    EXPECT_TRUE(opens_in_browser("https://example.org/notes"));
    // The match is on the exact lower-case start of the text, so a capitalised scheme or one
    // leading space is enough to be refused.
    for (const char* link : {"http://example.org/notes", "HTTPS://example.org", "file:///etc/passwd", "javascript:x",
                             " https://example.org", ""}) {
        EXPECT_FALSE(opens_in_browser(link)) << link;
    }
}

// One test body plays two roles, chosen by the environment variable. The outer run starts this
// program under a faked clock, and the inner run reports through its standard output, because the
// clock can't be changed for a process that is already running.
TEST(UpdateCheckToday, CountsTheUtcDayNotTheLocalOne) {
    if (const char* last_check = std::getenv("QUORLAN_UTC_DAY_LAST_CHECK")) {
        // The inner run needs its own home before it writes settings, as it shares the outer run's
        // environment.
        const fs::path home = test_support::scratch_dir("utc-day-home");
        ::setenv("HOME", home.c_str(), 1);
        ASSERT_TRUE(frontend::config::update([&](Config& config) {
            config.update.last_check = last_check;
            // With a daily interval a difference of one calendar day decides the result, so a
            // wrong day shows up in the log line as well as in the printed date.
            config.update.interval = "daily";
        }).ok());
        test_support::LogCapture log({"frontend::update_check"});
        // Nothing listens on port 1: a due check fails at once.
        frontend::update_check::run_scheduled_check(
            std::make_shared<UpdateSlot>(),
            HttpsClient(HttpsSettings{"https://127.0.0.1:1", std::nullopt, std::chrono::seconds(5), std::chrono::seconds(5)}));
        // The "today" and "log" prefixes let the outer run tell these lines from the test
        // framework's own output.
        std::printf("today %s\n", frontend::update_check::today().c_str());
        for (const std::string& line : log.texts()) std::printf("log %s\n", line.c_str());
        // Ends the inner run here; going on would start the program again from within itself.
        return;
    }
    // A missing tool fails the test instead of skipping it.
    ASSERT_EQ(test_support::run_command("command -v faketime >/dev/null"), 0) << "faketime is missing (scripts/deps.sh)";
    const std::string self = fs::read_symlink("/proc/self/exe");
    // At 23:50 UTC on the 6th it is already 12:50 on the 7th in Auckland. Code using the local day
    // would print 2026-10-07 and send a request, where the UTC day gives 2026-10-06 and "not due
    // yet". Twenty minutes later the UTC day changes too, and the same last check becomes due.
    struct Case {
        const char* utc;  // Auckland (UTC+13) is on 2026-10-07 at both
        const char* today;
        const char* line;
    } cases[] = {
        {"2026-10-06 23:50:00 UTC", "today 2026-10-06\n", "log update check: not due yet (last check 2026-10-06, daily)\n"},
        {"2026-10-07 00:10:00 UTC", "today 2026-10-07\n", "log update check: querying https://127.0.0.1:1/versions.json\n"},
    };
    for (const Case& c : cases) {
        std::string output;
        // The variables are set for this one command and don't reach the outer process. The filter
        // must keep matching this test's suite name, or the inner run would print none of the
        // expected lines.
        const std::string command = std::string("ASAN_OPTIONS=") + test_support::kFaketimeAsanOptions +
                                    " TZ=Pacific/Auckland " +
                                    "QUORLAN_UTC_DAY_LAST_CHECK=2026-10-06 faketime '" + c.utc + "' '" + self +
                                    "' --gtest_filter=UpdateCheckToday.* 2>/dev/null";
        // A failed assertion in the inner run gives a non-zero exit code and is caught here, with
        // its output shown.
        ASSERT_EQ(test_support::run_command(command, &output), 0) << output;
        EXPECT_NE(output.find(c.today), std::string::npos) << c.utc << "\n" << output;
        // The expected text ends in a newline, so the logged line has to end there too. For the
        // second case the "querying" line is enough, as it is written before the connection fails.
        EXPECT_NE(output.find(c.line), std::string::npos) << c.utc << "\n" << output;
    }
}

}  // namespace
