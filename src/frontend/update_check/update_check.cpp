/*
 * Decides whether a newer release should be offered, either on a schedule or on request. Both
 * paths download the feed, store today's date as the last check, pick this program's entry and
 * weigh it against the running build. The scheduled path first consults the saved preferences and
 * leaves its result in a slot guarded by a mutex; the manual one returns its outcome directly.
 */
#include "frontend/update_check/update_check.hpp"

#include <charconv>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/version.hpp"
#include "frontend/config/config.hpp"

namespace frontend::update_check {
namespace {

using namespace std::chrono_literals;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::update_check");
    return instance;
}

// "%Y-%m-%d": four-digit year, month and day of one or two digits.
std::optional<std::chrono::sys_days> parse_date(std::string_view text) {
    int numbers[3] = {};
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != '-') return std::nullopt;
            ++p;
        }
        const char* const start = p;
        const auto [next, error] = std::from_chars(p, end, numbers[i]);
        // The error test must come first: at the end of the text from_chars fails, and the short
        // circuit then keeps *start from reading past it. The sign test is needed because
        // from_chars accepts a minus for int.
        if (error != std::errc() || *start == '+' || *start == '-') return std::nullopt;
        const auto digits = next - start;
        // "2024-3-7" passes, while "24-03-07" fails on its two-digit year.
        if (i == 0 ? digits != 4 : (digits < 1 || digits > 2)) return std::nullopt;
        p = next;
    }
    if (p != end) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(numbers[0]),
                                           std::chrono::month(static_cast<unsigned>(numbers[1])),
                                           std::chrono::day(static_cast<unsigned>(numbers[2]))};
    // Rejects dates that do not exist, such as 2023-02-29, before the conversion to a day count.
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date);
}

}  // namespace

https::HttpsClient feed_client() {
    return https::HttpsClient(https::HttpsSettings{std::string(https::kMakerAddress), std::nullopt, 5s, 5s});
}

// The date is in UTC, as system_clock counts it, and zero-padded so that it sorts as text and
// parse_date can read it back.
std::string today() {
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day date(day);
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
}

// An empty or unreadable date makes the check due. An interval other than "daily" or "monthly"
// counts as weekly: from 2024-02-26 to 2024-03-04 is 7 days, so the check is due.
bool is_due(std::string_view last_check, std::string_view interval, std::string_view today) {
    const auto last = parse_date(last_check);
    const auto now = parse_date(today);
    if (!last || !now) return true;
    const auto days = (*now - *last).count();
    if (interval == "daily") return days >= 1;
    if (interval == "monthly") return days >= 28;
    return days >= 7;
}

common::Result<Feed> fetch_feed(const https::HttpsClient& client) {
    const std::string address = client.address(kFeedPath);
    std::vector<std::uint8_t> body;
    auto fetched = client.get(
        kFeedPath, fmt::format("read {}", address),
        [&](std::span<const std::uint8_t> bytes, std::uint64_t) -> common::Result<void> {
            // The subtraction cannot wrap, because a chunk is appended only after passing this
            // test and body therefore never exceeds the limit. With 10 bytes left, a chunk of 10
            // is taken and one of 11 ends the download.
            if (bytes.size() > kMaxFeedBytes - body.size()) {
                return common::Error(fmt::format("GET {}", address),
                                     common::Error(fmt::format("response too big (over {} bytes)", kMaxFeedBytes)));
            }
            body.insert(body.end(), bytes.begin(), bytes.end());
            return common::success();
        },
        [] { return common::success(); });
    if (!fetched) return fetched.take_error();
    return read_feed(body).context(fmt::format("invalid feed {}", address));
}

// A failed save is only logged, so the check that called this still goes on to its result.
void record_last_check(const std::string& date) {
    auto saved = config::update([&](config::Config& config) { config.update.last_check = date; });
    if (!saved) logger()->warn("update check: could not persist last_check: {}", saved.error().to_string());
}

// Versions are tested for equality only, never ordered; the release date decides what is newer.
std::optional<UpdateInfo> compare_with_build(const ToolEntry& entry, std::string_view skip_version) {
    if (entry.latest.empty()) return std::nullopt;
    if (entry.latest == common::release) return std::nullopt;
    if (entry.latest == skip_version) return std::nullopt;
    if (entry.channel != "stable" && entry.channel != "rc") return std::nullopt;
    // Text order equals date order for zero-padded year-month-day: "2024-10-02" sorts after
    // "2024-09-30". A release dated the same day as the build is not offered.
    if (std::string_view(entry.released) <= kBuildDate) return std::nullopt;
    return UpdateInfo{entry.latest, entry.channel, entry.released, entry.notes_url, entry.downloads_url};
}

void run_scheduled_check(std::shared_ptr<UpdateSlot> slot, const https::HttpsClient& client) {
    const config::Config config = config::Config::load();
    const std::string date = today();
    const config::Update& settings = config.update;
    if (!settings.check_enabled) {
        logger()->debug("update check: disabled in preferences");
        return;
    }
    if (!is_due(settings.last_check, settings.interval, date)) {
        logger()->debug("update check: not due yet (last check {}, {})", settings.last_check, settings.interval);
        return;
    }
    logger()->info("update check: querying {}", client.address(kFeedPath));
    auto feed = fetch_feed(client);
    if (!feed) {
        logger()->info("update check: fetch failed ({}) — will retry next launch", feed.error().to_string());
        return;
    }
    // Recorded only after a successful fetch, so a failed one leaves the old date and the check
    // stays due.
    record_last_check(date);
    const auto entry = feed->entry_for_this_program();
    if (!entry) {
        logger()->info("update check: feed has no '{}' entry", kProgramKey);
        return;
    }
    auto update = compare_with_build(*entry, settings.skip_version);
    if (!update) {
        logger()->info("update check: up to date ({})", common::release);
        return;
    }
    logger()->info("update check: {} available (have {})", update->latest, common::release);
    // Locked only once the network work is over, so a reader of the slot never waits for the
    // download.
    std::lock_guard lock(slot->mutex);
    slot->info = std::move(update);
}

// Ignores the enabled switch and the interval but still honours the skipped version. A feed
// without this program's entry is reported as up to date.
ManualOutcome check_now(const https::HttpsClient& client) {
    auto feed = fetch_feed(client);
    if (!feed) return CheckFailed{feed.error().to_string()};
    record_last_check(today());
    const auto entry = feed->entry_for_this_program();
    if (!entry) return UpToDate{};
    auto update = compare_with_build(*entry, config::Config::load().update.skip_version);
    if (!update) return UpToDate{};
    return std::move(*update);
}

bool opens_in_browser(std::string_view link) { return link.starts_with("https://"); }

}  // namespace frontend::update_check
