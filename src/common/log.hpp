#pragma once
// Logging with one named logger per module path ("sdcard::store"), a level
// filter from directive text, and output to stderr or a file and stderr.
// Calls above the process-wide maximum level cost one comparison.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "common/fd.hpp"

namespace common::log {

using Logger = std::shared_ptr<spdlog::logger>;
using Level = spdlog::level::level_enum;

// Comma-separated directives "target=level", "target" (every level) or
// "level", optionally followed by "/" and a pattern that messages must contain
// (a regular expression). A target matches every logger whose name starts
// with it; the longest match decides, the bare level covers the rest (off
// when none is given).
// A compiled message pattern.
struct Pattern;

struct Filter {
    struct Directive {
        std::string target;
        Level level;
    };
    std::optional<Level> default_level;
    std::vector<Directive> directives;
    std::shared_ptr<const Pattern> pattern;

    // Unusable directives are skipped and each named in `rejected`; with no
    // usable directive left, only errors pass.
    static Filter parse(std::string_view text, std::vector<std::string>* rejected = nullptr);

    Level level_for(std::string_view target) const;
    // The most verbose level any target can log at.
    Level max_level() const;
};

enum class Style { Auto, Always, Never };

// "always" and "never"; anything else is automatic.
Style parse_style(std::string_view text);

// Formats each record once and hands it to the log file, when one is open,
// and to stderr. Neither output ever makes the caller wait: a record an
// output cannot take now is dropped and counted, and the next record it takes
// follows a line saying how many were lost. The file is left as it was, its
// records held in memory, until `settle_file` keeps or refuses it. A write
// to the file that fails (a full disk, /dev/full) closes it, and stderr is
// told once from which record on the file lacks the log.
class LogTee final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // `file` is an open descriptor the tee now owns, or -1 for stderr alone;
    // `file_name` is how it is named when its writes fail.
    LogTee(int file, std::string file_name, bool colour, std::shared_ptr<const Pattern> pattern);
    LogTee(const LogTee&) = delete;
    LogTee& operator=(const LogTee&) = delete;

    // Refuses the file when it is one of `run_files` (the same device and
    // inode, links followed): closed untouched, that path returned. Else
    // empties it, writes the held records and returns none.
    std::optional<std::filesystem::path> settle_file(std::span<const std::filesystem::path> run_files);

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override;

private:
    // A destination written without waiting: a descriptor of its own opened
    // non-blocking, a socket sent to without waiting, or (when neither can
    // be had) a pipe or terminal written only as far as poll says it takes.
    struct Output {
        enum class Kind : std::uint8_t { Write, Send, Polled };
        common::Fd own;  // held when the tee opened the descriptor
        int fd = -1;
        Kind kind = Kind::Write;
        std::string unfinished;  // the rest of a record it took in part
        spdlog::log_clock::time_point unfinished_at;  // when that record was made
        std::uint64_t dropped = 0;
        int error = 0;  // the first write error other than "would block"
        spdlog::log_clock::time_point failed_at;  // the record that error lost
    };

    static Output standard_error();
    static std::size_t write_now(Output& output, std::string_view bytes);
    std::string render(const spdlog::details::log_msg& message);
    void deliver(Output& output, std::string_view record, spdlog::log_clock::time_point at, std::string_view name);
    // After a write to the file: a failed file is closed and stderr told.
    void give_up_failed_file();

    Output file_;
    std::string file_name_;
    spdlog::log_clock::time_point held_since_;
    bool holding_;
    std::string held_;
    Output stderr_;
    bool colour_;
    std::shared_ptr<const Pattern> pattern_;
};

// The --log-file path read from raw arguments (after the program name): the
// word after the first exact "--log-file", or the rest of the first UTF-8
// word starting "--log-file="; none when the first match has no next word.
std::optional<std::string> log_file_argument(std::span<const std::string_view> args);

// Installs the output and levels for every existing and future logger: the
// filter (`filter_text` none: "info"), the style, and a LogTee on `log_file`
// when it can be opened (created with mode 0666 before the umask, not yet
// emptied); when it cannot, says so on stderr and logs to stderr alone. The
// file is opened and written without blocking: a FIFO without a reader is
// refused at once, and lines a FIFO does not take are lost.
void install(std::optional<std::string_view> filter_text, std::optional<std::string_view> style_text,
             const std::optional<std::string>& log_file);

// Once the run knows the files it uses: the installed tee's `settle_file`.
std::optional<std::filesystem::path> settle_log_file(std::span<const std::filesystem::path> run_files);

// The logger for a module target, created on first use; every logger shares
// one output and the process-wide filter.
Logger get(std::string_view target);

// Sets the level of every existing and future logger.
void set_level(Level level);

namespace detail {
extern std::atomic<int> max_level;
}

inline Level max_level() { return static_cast<Level>(detail::max_level.load(std::memory_order_relaxed)); }

inline bool enabled(const Logger& logger, Level level) {
    return level >= max_level() && logger->should_log(level);
}

}  // namespace common::log
