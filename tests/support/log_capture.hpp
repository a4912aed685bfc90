/*
 * Adds a sink of its own to the named loggers and keeps a copy of each message they pass on, for
 * as long as the capture lives. Logging threads append to the sink's list under its mutex; the
 * queries all start from lines(), which copies that list under the same mutex, and then filter the
 * copy without holding the lock. The capture must exist before the code under test logs, since
 * earlier messages are not seen.
 */
#pragma once
// Collects the lines that chosen log targets write while a test runs.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "common/log.hpp"
#include "support/eventually.hpp"

namespace test_support {

// Owns its strings, so a line stays valid after the message, and even the capture, is gone.
struct LogLine {
    spdlog::level::level_enum level;
    std::string target;
    std::string text;
};

// Create and destroy it while no other thread logs to these targets: spdlog does not lock a
// logger's list of sinks against changes.
class LogCapture {
public:
    // Captures every level from `level` up while it lives.
    explicit LogCapture(std::initializer_list<const char*> targets,
                        spdlog::level::level_enum level = spdlog::level::debug)
        : sink_(std::make_shared<Sink>()), targets_(targets.begin(), targets.end()) {
        // A target named twice gets the sink twice, and each of its lines is then recorded twice.
        for (const std::string& target : targets_) common::log::get(target)->sinks().push_back(sink_);
        common::log::set_level(level);
    }
    ~LogCapture() {
        // Goes back to info whatever the level was before, so of two captures alive together the
        // first to end also changes the level for the other.
        common::log::set_level(spdlog::level::info);
        for (const std::string& target : targets_) {
            auto& sinks = common::log::get(target)->sinks();
            // Compares pointers, so sinks added by others stay, and every entry of this one goes.
            sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A snapshot: lines logged after the call are not in it, and two calls may differ.
    std::vector<LogLine> lines() const {
        std::lock_guard lock(sink_->mutex);
        return sink_->lines;
    }
    // Lines whose text contains `part`.
    std::vector<LogLine> matching(std::string_view part) const {
        std::vector<LogLine> found;
        // The loop owns this temporary copy, so moving lines out of it leaves the captured ones
        // intact. An empty `part` matches every line.
        for (LogLine& line : lines()) {
            if (line.text.find(part) != std::string::npos) found.push_back(std::move(line));
        }
        return found;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> found;
        for (const LogLine& line : lines()) found.push_back(line.text);
        return found;
    }
    std::vector<std::string> texts(spdlog::level::level_enum level) const {
        std::vector<std::string> found;
        for (const LogLine& line : lines()) {
            // Exactly this level, not this level and above.
            if (line.level == level) found.push_back(line.text);
        }
        return found;
    }
    // The whole text must be equal; matching() is the one that looks for a part.
    bool has(spdlog::level::level_enum level, std::string_view text) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const LogLine& line) { return line.level == level && line.text == text; });
    }
    bool has(spdlog::level::level_enum level, std::string_view target, std::string_view text) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const LogLine& line) {
            return line.level == level && line.target == target && line.text == text;
        });
    }
    std::size_t count(std::string_view text) const {
        const auto all = lines();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const LogLine& line) { return line.text == text; }));
    }
    // Waits for a line; false only when it never comes.
    bool wait_for(std::string_view text) const {
        // Counts lines from the start of the capture, so one that came before this call ends the
        // wait at once.
        return eventually([&] { return count(text) > 0; });
    }

private:
    // base_sink already locks around sink_it_, but with a protected mutex that LogCapture cannot
    // reach, so the list has one of its own that lines() can take.
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        std::mutex mutex;
        std::vector<LogLine> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(mutex);
            // The message only holds views into the caller's buffers, so both strings are copied.
            // The payload is the text before any pattern adds time or level, which lets tests
            // compare it exactly.
            lines.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                             std::string(msg.payload.begin(), msg.payload.end())});
        }
        // The base class requires it, but nothing is buffered here.
        void flush_() override {}
    };

    // Shared with the loggers, which hold it until the destructor takes it out.
    std::shared_ptr<Sink> sink_;
    std::vector<std::string> targets_;
};

}  // namespace test_support
