#pragma once
// Asks the maker's web server whether a newer release exists: the scheduled
// check the desktop runs once per start on a thread of its own, and the
// about dialog's check by hand. Neither ever runs on the GUI or emulation
// thread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "frontend/https/https_client.hpp"
#include "frontend/update_check/feed.hpp"

namespace frontend::update_check {

inline constexpr std::string_view kBuildDate = "2026-10-06";
inline constexpr std::string_view kFeedPath = "/versions.json";
inline constexpr std::size_t kMaxFeedBytes = 10 * 1024 * 1024;

// A release worth offering, copied from the feed's entry.
struct UpdateInfo {
    std::string latest;
    std::string channel;
    std::string released;
    std::string notes_url;
    std::string downloads_url;

    bool operator==(const UpdateInfo&) const = default;
};

// Where the scheduled check leaves a found update for the desktop's UI tick.
struct UpdateSlot {
    std::mutex mutex;
    std::optional<UpdateInfo> info;
};

// The maker's server with the check's 5-second connect and read timeouts.
https::HttpsClient feed_client();

// Today's UTC date, "%Y-%m-%d".
std::string today();

// Whether the scheduled check is due: a `last_check` or `today` that is no
// date is due; else "daily" after 1 day, "monthly" after 28, any other
// interval after 7.
bool is_due(std::string_view last_check, std::string_view interval, std::string_view today);

// GETs the feed (at most kMaxFeedBytes) and reads it. Logs nothing.
common::Result<Feed> fetch_feed(const https::HttpsClient& client);

// Stores `date` as the configuration's last_check; a failure is logged.
void record_last_check(const std::string& date);

// Whether a link from the feed may be opened in the browser: https:// only;
// any other link is shown to the user, not opened.
bool opens_in_browser(std::string_view link);

// The entry as an update for this build, or none.
std::optional<UpdateInfo> compare_with_build(const ToolEntry& entry, std::string_view skip_version);

// The scheduled check, from the configuration's preference and interval to
// the slot. Releases its share of the slot before it returns.
void run_scheduled_check(std::shared_ptr<UpdateSlot> slot, const https::HttpsClient& client = feed_client());

struct UpToDate {
    bool operator==(const UpToDate&) const = default;
};
struct CheckFailed {
    std::string text;  // the error with its causes
    bool operator==(const CheckFailed&) const = default;
};
using ManualOutcome = std::variant<UpdateInfo, UpToDate, CheckFailed>;

// The check by hand: the same fetch, record and comparison, whatever the
// preference, interval and last check; writes none of the scheduled check's
// log lines.
ManualOutcome check_now(const https::HttpsClient& client = feed_client());

}  // namespace frontend::update_check
