// The scheduled and the manual check against the local HTTPS servers: the
// feed's reading rules, the size limit, status failures, redirects, the
// recorded date and the log lines.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "common/version.hpp"
#include "frontend/config/config.hpp"
#include "frontend/https/local_https.hpp"
#include "frontend/update_check/update_check.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace {

namespace fs = std::filesystem;
using frontend::config::Config;
using frontend::update_check::CheckFailed;
using frontend::update_check::check_now;
using frontend::update_check::kMaxFeedBytes;
using frontend::update_check::run_scheduled_check;
using frontend::update_check::today;
using frontend::update_check::UpdateInfo;
using frontend::update_check::UpdateSlot;
using frontend::update_check::UpToDate;
using https_test::LocalHttps;
using https_test::Server;

// The feed used as the good answer throughout. The manual check test compares the parsed result
// with these five fields one by one, and the size cases pad this same text, so a change here has
// to be matched in those expectations.
const std::string kAvailable =
    R"({"tools": {"quorlan": {"latest": "1.1.0", "channel": "stable", "released": "2026-11-01",)"
    R"( "notes_url": "https://n", "downloads_url": "https://d"}}})";

// Trailing spaces are legal JSON whitespace, so padding changes the byte count and not the
// meaning. The size passed must not be below the text's own length, because resize would then cut
// the JSON short.
std::string padded_to(std::string text, std::size_t size) {
    text.resize(size, ' ');
    return text;
}

// The document root and the server are built once for the suite and shared through static
// pointers, while SetUp gives a new home directory to each test. State that a check leaves behind
// therefore lives in the configuration under HOME, not in the server.
class FeedFetch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The feeds have to be written below this directory before a request asks for them; a name
        // such as "later" becomes later/versions.json and is fetched through the prefix
        // /files/later.
        docroot_ = new fs::path(test_support::scratch_dir("feed-docroot"));
        // Several entries pin one reading rule each. "others" has the tool's name with a capital,
        // which must not match. "tool_twice" gives the tool two entries, and the 1.1.0 of the
        // second one is expected, not the 9 of the first. "invalid_utf8" uses ordinary escaped
        // literals because a raw string would keep \xff as four characters instead of one bad
        // byte. The last two differ by a single byte, so they sit on either side of the limit.
        const std::pair<const char*, std::string> feeds[] = {
            {"available", kAvailable},
            {"later", R"({"tools": {"quorlan": {"latest": "1.2.0", "channel": "rc", "released": "2026-12-01"}}})"},
            {"empty", "{}"},
            {"others", R"({"tools": {"Quorlan": {"latest": "9"}, "other": {"latest": "9"}}})"},
            {"uptodate", R"({"tools": {"quorlan": {"latest": "1.0.0-rc3", "channel": "stable", "released": "2027-01-01"}}})"},
            {"two_tools", R"({"tools": {}, "tools": {}})"},
            {"field_twice", R"({"tools": {"quorlan": {"latest": "1", "latest": "2"}}})"},
            {"null_field", R"({"tools": {"quorlan": {"channel": null}}})"},
            {"unknown_keys", R"({"x": [1, {"y": null}], "tools": {"quorlan": {"latest": "1.1.0", "extra": 5,)"
                             R"( "channel": "stable", "released": "2026-11-01"}, "other": {"z": true}}, "w": false})"},
            {"tool_twice", R"({"tools": {"quorlan": {"latest": "9"}, "quorlan": {"latest": "1.1.0", "channel": "rc",)"
                           R"( "released": "2026-10-07"}}})"},
            {"invalid_utf8", "{\"tools\": {\"quorlan\": {\"latest\": \"1.1\xff\", \"channel\": \"stable\", "
                             "\"released\": \"2026-11-01\"}}}"},
            {"exact_limit", padded_to(kAvailable, kMaxFeedBytes)},
            {"over_limit", padded_to(kAvailable, kMaxFeedBytes + 1)},
        };
        for (const auto& [name, text] : feeds) {
            fs::create_directories(*docroot_ / name);
            test_support::write_text(*docroot_ / name / "versions.json", text);
        }
        server_ = new LocalHttps(*docroot_);
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the server was built over the document root, so it goes
        // first.
        delete server_;
        delete docroot_;
    }

    void SetUp() override {
        // HOME has to point at the scratch directory before the configuration is touched, or the
        // test would work on the settings of whoever runs it. The update that changes nothing
        // makes a home with unusable settings fail here and not later inside a check.
        home_ = test_support::scratch_dir("feed-home");
        ::setenv("HOME", home_.c_str(), 1);
        ASSERT_TRUE(frontend::config::update([](Config&) {}).ok());
    }

    static https_test::LocalHttps& server() { return *server_; }
    // The prefix selects how the server behaves: /files serves the document root, /status404 and
    // /status500 answer with that status, and /redirect5 and /redirect6 redirect before the feed
    // is reached.
    static frontend::https::HttpsClient client(const std::string& prefix) {
        return server_->client(Server::main, prefix, std::chrono::seconds(5));
    }
    // Gives the address that the check is expected to log and quote in its errors, so it must be
    // built from the same server and prefix as the client.
    static std::string address(const std::string& prefix) {
        return server_->base(Server::main, prefix) + "/versions.json";
    }

    fs::path home_;
    static inline fs::path* docroot_ = nullptr;
    static inline LocalHttps* server_ = nullptr;
};

// Closes a failed scheduled check's log line, straight after the bracket around the cause.
const std::string kTail = " — will retry next launch";

TEST_F(FeedFetch, ScheduledCheckLogsEachOutcomeAndRecordsTheDateOnlyAfterAFetch) {
    const std::string up_to_date = "update check: up to date (" + std::string(common::release) + ")";
    const std::string no_entry = "update check: feed has no 'quorlan' entry";
    const std::string offered = "update check: 1.1.0 available (have " + std::string(common::release) + ")";
    // The positions in the expected causes count columns from 1 and point at the offending token.
    // In {"tools": {}, "tools": {}} the second key's opening quote is character 15; in
    // "null_field" the word null starts at character 35. For the size limit, 10485760 bytes pass
    // and 10485761 fail. Five redirects are followed and six are refused.
    struct Case {
        std::string prefix;
        std::string outcome;  // the line after "querying"; for a failure a part of the cause
        // True when the feed was downloaded and could be read, even if it has no entry for this
        // tool; that is what decides whether the date is recorded.
        bool fetched;
        std::optional<std::string> offered_latest;
    } cases[] = {
        {"/files/available", offered, true, "1.1.0"},
        {"/files/empty", no_entry, true, {}},
        {"/files/others", no_entry, true, {}},
        {"/files/uptodate", up_to_date, true, {}},
        {"/files/two_tools", "'tools' given twice at line 1 column 15", false, {}},
        {"/files/field_twice", "'latest' given twice at line 1 column 39", false, {}},
        {"/files/null_field", "'channel' is not a string at line 1 column 35", false, {}},
        {"/files/unknown_keys", offered, true, "1.1.0"},
        {"/files/tool_twice", "update check: 1.1.0 available (have " + std::string(common::release) + ")", true, "1.1.0"},
        {"/files/invalid_utf8", "update check: 1.1\uFFFD available (have " + std::string(common::release) + ")", true,
         "1.1\uFFFD"},
        {"/files/exact_limit", offered, true, "1.1.0"},
        {"/files/over_limit", "response too big (over 10485760 bytes)", false, {}},
        {"/status404/available", "404", false, {}},
        {"/status500/available", "500", false, {}},
        {"/redirect5/available", offered, true, "1.1.0"},
        {"/redirect6/available", "redirect", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        // Starts the case with a new home and so an empty last_check. Without it, the date
        // recorded by the first successful case would make the following ones stop at "not due
        // yet" before any request.
        SetUp();
        test_support::LogCapture log({"frontend::update_check"});
        auto slot = std::make_shared<UpdateSlot>();
        run_scheduled_check(slot, client(c.prefix));

        const auto lines = log.texts();
        // Has to be an assertion that stops the test, since both elements are indexed below.
        ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
        EXPECT_EQ(lines[0], "update check: querying " + address(c.prefix));
        if (c.fetched) {
            EXPECT_EQ(lines[1], c.outcome);
        } else {
            // A failure has two forms: "GET" and the address when the transfer itself fails
            // (status, size, redirects), and "invalid feed" and the address when the body arrives
            // but breaks a reading rule.
            EXPECT_TRUE(lines[1].starts_with("update check: fetch failed (GET " + address(c.prefix)) ||
                        lines[1].starts_with("update check: fetch failed (invalid feed " + address(c.prefix)))
                << lines[1];
            EXPECT_NE(lines[1].find(c.outcome), std::string::npos) << lines[1];
            EXPECT_TRUE(lines[1].ends_with(")" + kTail)) << lines[1];
        }
        // After a failure the date stays empty, which leaves the check due at the next launch, as
        // the log line promises.
        EXPECT_EQ(Config::load().update.last_check, c.fetched ? today() : "");
        std::lock_guard lock(slot->mutex);
        EXPECT_EQ(slot->info ? std::optional(slot->info->latest) : std::nullopt, c.offered_latest);
    }
}

TEST_F(FeedFetch, ScheduledCheckHonoursThePreferenceAndTheIntervalAndReplacesAnEarlierFind) {
    auto slot = std::make_shared<UpdateSlot>();
    run_scheduled_check(slot, client("/files/available"));
    // The first run recorded today's date. Clearing it makes the second run due again; otherwise
    // the slot would keep 1.1.0 and the replacement would not be tested.
    ASSERT_TRUE(frontend::config::update([](Config& config) { config.update.last_check = ""; }).ok());
    run_scheduled_check(slot, client("/files/later"));
    {
        std::lock_guard lock(slot->mutex);
        ASSERT_TRUE(slot->info);
        EXPECT_EQ(slot->info->latest, "1.2.0");
    }

    // Created after the two fetching runs, so their lines stay out of the comparison below.
    test_support::LogCapture log({"frontend::update_check"});
    run_scheduled_check(slot, client("/files/available"));  // checked today already
    // The recorded date is still today's, so both reasons to stop now apply. The expected line
    // names the preference, which shows that it is looked at before the interval.
    ASSERT_TRUE(frontend::config::update([](Config& config) { config.update.check_enabled = false; }).ok());
    run_scheduled_check(slot, client("/files/available"));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"update check: not due yet (last check " + today() + ", weekly)",
                                                     "update check: disabled in preferences"}));
    std::lock_guard lock(slot->mutex);
    // Neither of the two runs that stopped early may clear or replace the earlier find.
    EXPECT_EQ(slot->info->latest, "1.2.0");
}

TEST_F(FeedFetch, ManualCheckIgnoresThePreferenceWritesNoLineAndReportsTheOutcome) {
    // Sets up all three reasons for a scheduled check to stay quiet. The manual check passes over
    // the first two but still honours the skipped version: "later" offers 1.2.0 and comes back as
    // up to date.
    ASSERT_TRUE(frontend::config::update([](Config& config) {
        config.update.check_enabled = false;
        config.update.last_check = today();
        config.update.skip_version = "1.2.0";
    }).ok());
    test_support::LogCapture log({"frontend::update_check"});

    const auto available = check_now(client("/files/available"));
    ASSERT_TRUE(std::holds_alternative<UpdateInfo>(available));
    EXPECT_EQ(std::get<UpdateInfo>(available),
              (UpdateInfo{"1.1.0", "stable", "2026-11-01", "https://n", "https://d"}));
    EXPECT_TRUE(std::holds_alternative<UpToDate>(check_now(client("/files/later"))));  // skipped
    EXPECT_TRUE(std::holds_alternative<UpToDate>(check_now(client("/files/empty"))));
    const auto failed = check_now(client("/status404/available"));
    ASSERT_TRUE(std::holds_alternative<CheckFailed>(failed));
    // The text starts directly with the request and carries neither the "update check:" prefix nor
    // the retry ending of the scheduled check's log line.
    EXPECT_TRUE(std::get<CheckFailed>(failed).text.starts_with("GET " + address("/status404/available") + ": "))
        << std::get<CheckFailed>(failed).text;
    EXPECT_NE(std::get<CheckFailed>(failed).text.find("404"), std::string::npos);

    EXPECT_TRUE(log.texts().empty()) << testing::PrintToString(log.texts());
}

}  // namespace
