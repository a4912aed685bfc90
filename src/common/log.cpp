#include "common/log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <unistd.h>

#include <spdlog/pattern_formatter.h>

#include "common/fd.hpp"
#include "common/utf8.hpp"

namespace common::log {

struct Pattern {
    std::regex regex;
};

namespace detail {
std::atomic<int> max_level{spdlog::level::info};
}  // namespace detail

namespace {

constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v";

std::mutex registry_mutex;
Filter current_filter = Filter::parse("info");

spdlog::sink_ptr& shared_sink() {
    static spdlog::sink_ptr sink = std::make_shared<LogTee>(-1, false, nullptr);
    return sink;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::optional<Level> level_named(std::string_view word) {
    std::string lower(word);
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
    if (no_colour != nullptr && no_colour[0] != '\0') return false;
    const char* term = std::getenv("TERM");
    if (term == nullptr || std::string_view(term) == "dumb") return false;
    return ::isatty(STDERR_FILENO) == 1;
}

void apply_locked(const Filter& filter) {
    current_filter = filter;
    detail::max_level.store(filter.max_level(), std::memory_order_relaxed);
    spdlog::apply_all([&](const Logger& logger) { logger->set_level(filter.level_for(logger->name())); });
}

}  // namespace

Filter Filter::parse(std::string_view text, std::vector<std::string>* rejected) {
    Filter filter;
    const std::size_t slash = text.find('/');
    const std::string_view list = text.substr(0, slash);
    const auto reject = [&](std::string_view what) {
        if (rejected != nullptr) rejected->emplace_back(what);
    };
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string_view directive = trim(list.substr(at, comma - at));
        at = comma + 1;
        if (directive.empty()) continue;
        const std::size_t equals = directive.find('=');
        if (equals == std::string_view::npos) {
            if (auto level = level_named(directive)) {
                filter.default_level = level;
            } else {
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
    if (!filter.default_level && filter.directives.empty()) filter.default_level = spdlog::level::err;
    return filter;
}

Level Filter::level_for(std::string_view target) const {
    const Directive* best = nullptr;
    for (const Directive& directive : directives) {
        if (target.starts_with(directive.target) && (best == nullptr || directive.target.size() >= best->target.size())) {
            best = &directive;
        }
    }
    if (best != nullptr) return best->level;
    return default_level.value_or(spdlog::level::off);
}

Level Filter::max_level() const {
    Level most = default_level.value_or(spdlog::level::off);
    for (const Directive& directive : directives) most = std::min(most, directive.level);
    return most;
}

Style parse_style(std::string_view text) {
    if (text == "always") return Style::Always;
    if (text == "never") return Style::Never;
    return Style::Auto;
}

LogTee::LogTee(int file, bool colour, std::shared_ptr<const Pattern> pattern)
    : file_(file), colour_(colour), pattern_(std::move(pattern)) {
    set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern));
}

LogTee::~LogTee() {
    if (file_ >= 0) ::close(file_);
}

void LogTee::sink_it_(const spdlog::details::log_msg& message) {
    if (pattern_ && !std::regex_search(message.payload.begin(), message.payload.end(), pattern_->regex)) return;
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    std::string record(formatted.data(), formatted.size());
    if (colour_ && message.color_range_end > message.color_range_start) {
        record.insert(message.color_range_end, "\033[0m");
        record.insert(message.color_range_start, colour_of(message.level));
    }
    if (file_ >= 0) {
        // A log file that stops taking lines loses them; the terminal still shows them.
        (void)write_all(file_, {reinterpret_cast<const std::uint8_t*>(record.data()), record.size()});
    }
    ::flockfile(stderr);
    std::fwrite(record.data(), 1, record.size(), stderr);
    std::fflush(stderr);
    ::funlockfile(stderr);
}

void LogTee::flush_() { std::fflush(stderr); }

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
        std::fprintf(stderr, "warning: invalid filter directive '%s' in the log filter — ignored\n",
                     utf8_lossy(directive).c_str());
    }
    const Style style = parse_style(style_text.value_or(""));

    int file = -1;
    if (log_file) {
        // Non-blocking, kept so: a FIFO without a reader fails here instead of
        // stalling start-up, and one that stops reading loses lines instead
        // of holding every thread that logs.
        file = ::open(log_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
        if (file < 0) {
            std::fprintf(stderr, "--log-file %s: %s — logging to stderr only\n", utf8_lossy(*log_file).c_str(),
                         errno_text().c_str());
        }
    }
    const bool colour = style == Style::Always || (style == Style::Auto && file < 0 && stderr_wants_colour());
    auto sink = std::make_shared<LogTee>(file, colour, filter.pattern);

    std::lock_guard lock(registry_mutex);
    spdlog::apply_all([&](const Logger& logger) {
        for (spdlog::sink_ptr& each : logger->sinks()) {
            if (each == shared_sink()) each = sink;
        }
    });
    shared_sink() = sink;
    apply_locked(filter);
}

Logger get(std::string_view target) {
    std::lock_guard lock(registry_mutex);
    std::string name(target);
    if (Logger existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, shared_sink());
    logger->set_level(current_filter.level_for(name));
    spdlog::register_logger(logger);
    return logger;
}

void set_level(Level level) {
    std::lock_guard lock(registry_mutex);
    Filter filter;
    filter.default_level = level;
    apply_locked(filter);
}

}  // namespace common::log
