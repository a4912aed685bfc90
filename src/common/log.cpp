/*
 * Sends log records through one shared sink to standard error and, if asked, to a log file, and
 * drops records rather than wait for a pipe or socket that is full. `install` builds the sink from
 * the filter, style and file name and swaps it into the loggers that exist; until
 * `settle_log_file` runs, records for the file are held in memory. The registry mutex guards the
 * shared sink and the current filter, while the sink's own mutex guards its outputs.
 */
#include "common/log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/pattern_formatter.h>

#include "common/fd.hpp"
#include "common/file.hpp"
#include "common/utf8.hpp"

namespace common::log {

struct Pattern {
    std::regex regex;
};

namespace detail {
// The most verbose level the current filter allows for any target, atomic so that it can be read
// without the registry lock.
std::atomic<int> max_level{spdlog::level::info};
}  // namespace detail

namespace {

// `%^` and `%$` print nothing; they mark the level name as the range that `render` colours.
constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v";
// What start-up may log before the log file is settled.
constexpr std::size_t kHeldBytes = 1 << 20;

std::mutex registry_mutex;
Filter current_filter = Filter::parse("info");

// Starts without file, colour or pattern, so records logged before `install` go plain to standard
// error. It returns a reference so that `install` can replace the sink; callers hold the registry
// mutex.
spdlog::sink_ptr& shared_sink() {
    static spdlog::sink_ptr sink = std::make_shared<LogTee>(-1, std::string(), false, nullptr);
    return sink;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::optional<Level> level_named(std::string_view word) {
    std::string lower(word);
    // Lowers ASCII letters only, so the locale has no say. A word not listed below is no level,
    // and `Filter::parse` takes it, when it stands alone, as a target: `warning` names a target,
    // `warn` a level.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower == "trace") return spdlog::level::trace;
    if (lower == "debug") return spdlog::level::debug;
    if (lower == "info") return spdlog::level::info;
    if (lower == "warn") return spdlog::level::warn;
    if (lower == "error") return spdlog::level::err;
    if (lower == "off") return spdlog::level::off;
    return std::nullopt;
}

std::string_view colour_of(Level level) {
    switch (level) {
    case spdlog::level::trace: return "\033[37m";
    case spdlog::level::debug: return "\033[36m";
    case spdlog::level::info: return "\033[32m";
    case spdlog::level::warn: return "\033[33m\033[1m";
    case spdlog::level::err: return "\033[31m\033[1m";
    case spdlog::level::critical: return "\033[1m\033[41m";
    default: return "";
    }
}

bool stderr_wants_colour() {
    const char* no_colour = std::getenv("NO_COLOR");
    // NO_COLOR is asked first, so it wins over a capable terminal.
    if (no_colour != nullptr && no_colour[0] != '\0') return false;
    const char* term = std::getenv("TERM");
    if (term == nullptr || std::string_view(term) == "dumb") return false;
    return ::isatty(STDERR_FILENO) == 1;
}

// Call with the registry mutex held. The stored filter serves loggers that `get` makes later; the
// loop at the end brings the existing ones into line.
void apply_locked(const Filter& filter) {
    current_filter = filter;
    detail::max_level.store(filter.max_level(), std::memory_order_relaxed);
    spdlog::apply_all([&](const Logger& logger) { logger->set_level(filter.level_for(logger->name())); });
}

}  // namespace

// Splits the part before the first slash at commas and takes all the rest as one regex, commas
// included. `info,net=debug/timeout` sets the default to info and `net` to debug, and keeps only
// messages that match `timeout`. A bad directive is reported and skipped, and the others still
// count.
Filter Filter::parse(std::string_view text, std::vector<std::string>* rejected) {
    Filter filter;
    const std::size_t slash = text.find('/');
    const std::string_view list = text.substr(0, slash);
    const auto reject = [&](std::string_view what) {
        if (rejected != nullptr) rejected->emplace_back(what);
    };
    std::size_t at = 0;
    // `at` ends as size + 1, which stops the loop. When it equals the size, after a trailing comma
    // or for an empty list, the round finds an empty directive and skips it.
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string_view directive = trim(list.substr(at, comma - at));
        at = comma + 1;
        if (directive.empty()) continue;
        const std::size_t equals = directive.find('=');
        if (equals == std::string_view::npos) {
            if (auto level = level_named(directive)) {
                // A later bare level replaces an earlier one.
                filter.default_level = level;
            } else {
                // A target without a level is let through in full.
                filter.directives.push_back({std::string(directive), spdlog::level::trace});
            }
            continue;
        }
        const std::string_view target = trim(directive.substr(0, equals));
        const auto level = level_named(trim(directive.substr(equals + 1)));
        if (target.empty() || !level) {
            reject(directive);
            continue;
        }
        filter.directives.push_back({std::string(target), *level});
    }
    if (slash != std::string_view::npos) {
        const std::string pattern(text.substr(slash + 1));
        try {
            filter.pattern = std::make_shared<const Pattern>(Pattern{std::regex(pattern)});
        } catch (const std::regex_error&) {
            reject(pattern);
        }
    }
    // Without a usable directive only errors and worse pass. If targets are named but no default
    // is, other targets stay off, as `level_for` falls back to that.
    if (!filter.default_level && filter.directives.empty()) filter.default_level = spdlog::level::err;
    return filter;
}

Level Filter::level_for(std::string_view target) const {
    const Directive* best = nullptr;
    for (const Directive& directive : directives) {
        // The longest prefix wins, and `>=` gives a tie to the later directive. With
        // `net=warn,net::tcp=debug`, `net::tcp::in` logs at debug. The match is by characters, so
        // `net` covers `network` as well.
        if (target.starts_with(directive.target) && (best == nullptr || directive.target.size() >= best->target.size())) {
            best = &directive;
        }
    }
    if (best != nullptr) return best->level;
    return default_level.value_or(spdlog::level::off);
}

Level Filter::max_level() const {
    Level most = default_level.value_or(spdlog::level::off);
    // spdlog numbers its levels from trace upwards to off, so the smallest is the most verbose.
    for (const Directive& directive : directives) most = std::min(most, directive.level);
    return most;
}

Style parse_style(std::string_view text) {
    if (text == "always") return Style::Always;
    if (text == "never") return Style::Never;
    return Style::Auto;
}

// Takes ownership of `file`; a negative one means there is no log file. With a file, the sink
// starts by holding that file's records until `settle_file`.
LogTee::LogTee(int file, std::string file_name, bool colour, std::shared_ptr<const Pattern> pattern)
    : file_{.own = common::Fd(file), .fd = file},
      file_name_(std::move(file_name)),
      holding_(file >= 0),
      stderr_(standard_error()),
      colour_(colour),
      pattern_(std::move(pattern)) {
    set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern));
}

// A regular file takes every write at once; a socket is sent to without
// waiting; a pipe or terminal gets a non-blocking description of its own, so
// that the flag touches nobody else's, else poll decides.
LogTee::Output LogTee::standard_error() {
    struct stat status {};
    if (::fstat(STDERR_FILENO, &status) != 0 || S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
        return {.fd = STDERR_FILENO};
    }
    if (S_ISSOCK(status.st_mode)) return {.fd = STDERR_FILENO, .kind = Output::Kind::Send};
    const int own = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (own >= 0) return {.own = common::Fd(own), .fd = own};
    return {.fd = STDERR_FILENO, .kind = Output::Kind::Polled};
}

// Returns how many bytes were taken, which may be fewer than given; 0 stands for a full output as
// well as for a failed one. Only a real error is stored, and the first one is kept, so a full pipe
// does not count as broken.
std::size_t LogTee::write_now(Output& output, std::string_view bytes) {
    ssize_t written = -1;
    do {
        switch (output.kind) {
        case Output::Kind::Write: written = ::write(output.fd, bytes.data(), bytes.size()); break;
        case Output::Kind::Send:
            written = ::send(output.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            break;
        case Output::Kind::Polled: {
            pollfd ready{.fd = output.fd, .events = POLLOUT, .revents = 0};
            if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return 0;
            // A pipe that polls writable takes this much without waiting.
            written = ::write(output.fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
            break;
        }
        }
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && output.error == 0) output.error = errno;
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

std::string LogTee::render(const spdlog::details::log_msg& message) {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    std::string record(formatted.data(), formatted.size());
    // The formatter fills in the colour range, so it can be read only after `format` has run.
    if (colour_ && message.color_range_end > message.color_range_start) {
        // The end goes in first; inserting at the start would shift the end's offset.
        record.insert(message.color_range_end, "\033[0m");
        record.insert(message.color_range_start, colour_of(message.level));
    }
    return record;
}

// A record is never broken by another: the rest of one taken in part goes
// out before anything else.
void LogTee::deliver(Output& output, std::string_view record, spdlog::log_clock::time_point at, std::string_view name) {
    if (output.fd < 0) return;
    // Tries the kept rest again and tells whether all of it is gone. An error met here is dated to
    // the record the rest belongs to, not to the new one.
    const auto finish = [&] {
        if (!output.unfinished.empty()) output.unfinished.erase(0, write_now(output, output.unfinished));
        if (output.error != 0 && output.failed_at == spdlog::log_clock::time_point{}) output.failed_at = output.unfinished_at;
        return output.unfinished.empty();
    };
    const auto put = [&](std::string_view text) {
        const std::size_t written = write_now(output, text);
        if (output.error != 0 && output.failed_at == spdlog::log_clock::time_point{}) output.failed_at = at;
        if (written == 0) return false;
        // Once some bytes are taken the record counts as delivered: if 60 of 100 go out, the other
        // 40 are kept and sent before anything else.
        output.unfinished.assign(text.substr(written));
        output.unfinished_at = at;
        return true;
    };
    // While an old rest is stuck the new record is counted and dropped, not queued, so a blocked
    // output cannot make memory grow.
    if (!finish()) {
        ++output.dropped;
        return;
    }
    // Once the output takes bytes again, the count of lost lines goes out first, at the place
    // where they are missing.
    if (output.dropped > 0) {
        const bool one = output.dropped == 1;
        const std::string text = fmt::format("log: {} line{} lost: {} did not take {}", output.dropped,
                                             one ? " was" : "s were", name, one ? "it" : "them");
        if (!put(render(spdlog::details::log_msg(at, spdlog::source_loc{}, "common::log", spdlog::level::warn, text)))) {
            ++output.dropped;
            return;
        }
        output.dropped = 0;
        if (!finish()) {
            // The notice, though taken only in part, already covers the earlier losses, so the
            // count restarts with the record given up here.
            output.dropped = 1;
            return;
        }
    }
    if (!put(record)) ++output.dropped;
}

void LogTee::sink_it_(const spdlog::details::log_msg& message) {
    // Searches the message text alone, without time, level or target. A match anywhere in it is
    // enough.
    if (pattern_ && !std::regex_search(message.payload.begin(), message.payload.end(), pattern_->regex)) return;
    const std::string record = render(message);
    if (holding_) {
        // The time of the first held record dates a failure to write the held text later on.
        if (held_.empty()) held_since_ = message.time;
        if (held_.size() + record.size() <= kHeldBytes) held_ += record;
    } else {
        deliver(file_, record, message.time, "the log file");
        give_up_failed_file();
    }
    deliver(stderr_, record, message.time, "standard error");
}

void LogTee::give_up_failed_file() {
    // A full pipe sets no error, so only a real failure gives the file up.
    if (file_.error == 0) return;
    // The last argument is the line ending; the default would put a line feed in the middle of the
    // message.
    spdlog::pattern_formatter stamp("%Y-%m-%dT%H:%M:%S.%e", spdlog::pattern_time_type::local, "");
    spdlog::memory_buf_t since;
    stamp.format(spdlog::details::log_msg(file_.failed_at, spdlog::source_loc{}, "", spdlog::level::info, ""), since);
    const std::string text =
        fmt::format("--log-file {}: {} — the file lacks the log from {} on; logging to stderr only",
                    escape_controls(file_name_), errno_text(file_.error), std::string_view(since.data(), since.size()));
    // Drops the descriptor together with any unfinished rest. It must come after the text is
    // built, which reads the error and the time from `file_`.
    file_ = {};
    // Delivered directly, not through a logger, which would come back to this sink while its mutex
    // is held.
    deliver(stderr_, render(spdlog::details::log_msg(spdlog::source_loc{}, "common::log", spdlog::level::warn, text)),
            spdlog::log_clock::now(), "standard error");
}

void LogTee::flush_() {}

// Ends the holding of records; a second call does nothing. When the log file turns out to be one
// of the run's files, its path is returned and the file is given up without being emptied or
// written to.
std::optional<std::filesystem::path> LogTee::settle_file(std::span<const std::filesystem::path> run_files) {
    std::lock_guard lock(mutex_);
    if (!holding_) return std::nullopt;
    holding_ = false;
    std::string held = std::move(held_);
    held_.clear();
    if (const std::optional<FileIdentity> mine = file_identity(file_.fd)) {
        for (const std::filesystem::path& path : run_files) {
            // Compares the files themselves and not their names, so another path to the same file
            // is found too.
            if (file_identity(path) == mine) {
                file_ = {};
                return path;
            }
        }
    }
    struct stat mine {};
    // Emptied only after the comparison above. Nothing has been written yet, so the file offset is
    // still at the start.
    if (::fstat(file_.fd, &mine) == 0 && S_ISREG(mine.st_mode)) (void)::ftruncate(file_.fd, 0);
    deliver(file_, held, held_since_, "the log file");
    give_up_failed_file();
    return std::nullopt;
}

// Accepts `--log-file x` and `--log-file=x`, and the first one found wins. The bare flag as the
// last argument names no file.
std::optional<std::string> log_file_argument(std::span<const std::string_view> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--log-file") {
            if (i + 1 == args.size()) return std::nullopt;
            return std::string(args[i + 1]);
        }
        if (args[i].starts_with("--log-file=") && is_utf8(args[i])) {
            return std::string(args[i].substr(std::string_view("--log-file=").size()));
        }
    }
    return std::nullopt;
}

void install(std::optional<std::string_view> filter_text, std::optional<std::string_view> style_text,
             const std::optional<std::string>& log_file) {
    std::vector<std::string> rejected;
    Filter filter = Filter::parse(filter_text.value_or("info"), &rejected);
    for (const std::string& directive : rejected) {
        // Printed directly, as the sink this filter belongs to does not exist yet.
        std::fprintf(stderr, "warning: invalid filter directive '%s' in the log filter — ignored\n",
                     utf8_lossy(directive).c_str());
    }
    const Style style = parse_style(style_text.value_or(""));

    int file = -1;
    if (log_file) {
        // Non-blocking, kept so: a FIFO without a reader fails here instead of
        // stalling start-up, and one that stops reading loses lines instead
        // of holding every thread that logs.
        // Not emptied yet: it may turn out to be a file the run reads.
        file = ::open(log_file->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
        if (file < 0) {
            std::fprintf(stderr, "--log-file %s: %s — logging to stderr only\n", escape_controls(*log_file).c_str(),
                         errno_text().c_str());
        }
    }
    // Both outputs get the same rendered record, so automatic colour is left off when a file is
    // open, to keep escape codes out of it. If the open failed, the terminal decides again.
    const bool colour = style == Style::Always || (style == Style::Auto && file < 0 && stderr_wants_colour());
    auto sink = std::make_shared<LogTee>(file, log_file.value_or(""), colour, filter.pattern);

    // Held to the end, so that `get` cannot make a logger with the old sink between the swap and
    // the assignment.
    std::lock_guard lock(registry_mutex);
    spdlog::apply_all([&](const Logger& logger) {
        for (spdlog::sink_ptr& each : logger->sinks()) {
            // Needs the old shared sink for the comparison, so the shared sink is replaced only
            // after this loop. Other sinks of a logger stay as they are.
            if (each == shared_sink()) each = sink;
        }
    });
    shared_sink() = sink;
    apply_locked(filter);
}

std::optional<std::filesystem::path> settle_log_file(std::span<const std::filesystem::path> run_files) {
    std::shared_ptr<LogTee> tee;
    {
        // The registry lock covers only the copy of the pointer, which keeps the sink alive. The
        // file work then runs without holding up `get`.
        std::lock_guard lock(registry_mutex);
        tee = std::dynamic_pointer_cast<LogTee>(shared_sink());
    }
    return tee ? tee->settle_file(run_files) : std::nullopt;
}

Logger get(std::string_view target) {
    std::lock_guard lock(registry_mutex);
    std::string name(target);
    // The lookup and the registration share one lock, because spdlog throws when a name is
    // registered twice.
    if (Logger existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, shared_sink());
    logger->set_level(current_filter.level_for(name));
    spdlog::register_logger(logger);
    return logger;
}

// Replaces the whole filter, so levels set for single targets are lost. A message pattern stays in
// force, as it lives in the sink.
void set_level(Level level) {
    std::lock_guard lock(registry_mutex);
    Filter filter;
    filter.default_level = level;
    apply_locked(filter);
}

}  // namespace common::log
