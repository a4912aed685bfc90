#pragma once
// Collects what the Next logs under one target while a test runs.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "common/log.hpp"

namespace spectrum_next_test {

class LogLines {
public:
    explicit LogLines(std::string target) : target_(std::move(target)), sink_(std::make_shared<Sink>()) {
        common::log::get(target_)->sinks().push_back(sink_);
    }
    ~LogLines() {
        auto& sinks = common::log::get(target_)->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        std::mutex lines_mutex;
        std::vector<std::string> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(lines_mutex);
            lines.emplace_back(msg.payload.begin(), msg.payload.end());
        }
        void flush_() override {}
    };

    std::string target_;
    std::shared_ptr<Sink> sink_;
};

}  // namespace spectrum_next_test
