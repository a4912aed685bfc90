#pragma once
// Collects what the Next logs under one target while a test runs.

#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace spectrum_next_test {

struct LogLines : test_support::LogCapture {
    explicit LogLines(const char* target) : test_support::LogCapture({target}, spdlog::level::info) {}
    std::vector<std::string> lines() const { return texts(); }
};

}  // namespace spectrum_next_test
