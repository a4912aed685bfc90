#pragma once
// Collects the lines that chosen module targets log while a test runs.

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "common/log.hpp"

namespace test_support {

struct LogLine {
    spdlog::level::level_enum level;
    std::string target;
    std::string text;
};

class LogCapture {
public:
    explicit LogCapture(std::initializer_list<const char*> targets)
        : targets_(targets.begin(), targets.end()), sink_(std::make_shared<Sink>()) {
        for (const std::string& target : targets_) common::log::get(target)->sinks().push_back(sink_);
        common::log::set_level(spdlog::level::debug);
    }
    ~LogCapture() {
        common::log::set_level(spdlog::level::info);
        for (const std::string& target : targets_) {
            auto& sinks = common::log::get(target)->sinks();
            sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }
    // Lines whose text contains `part`.
    std::vector<LogLine> matching(std::string_view part) const {
        std::vector<LogLine> found;
        for (LogLine& line : lines()) {
            if (line.text.find(part) != std::string::npos) found.push_back(std::move(line));
        }
        return found;
    }
    bool has(spdlog::level::level_enum level, std::string_view target, std::string_view text) const {
        for (const LogLine& line : lines()) {
            if (line.level == level && line.target == target && line.text == text) return true;
        }
        return false;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        std::mutex lines_mutex;
        std::vector<LogLine> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(lines_mutex);
            lines.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                             std::string(msg.payload.begin(), msg.payload.end())});
        }
        void flush_() override {}
    };

    std::vector<std::string> targets_;
    std::shared_ptr<Sink> sink_;
};

}  // namespace test_support
