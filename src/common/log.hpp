#pragma once
// Logging with one named logger per module path ("sdcard::store").
// Hot paths log only behind `enabled`, so a disabled level costs one test.

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace common::log {

using Logger = std::shared_ptr<spdlog::logger>;

// The logger for a module target, created on first use; every logger shares
// one sink and the process-wide level.
Logger get(std::string_view target);

// Sets the level of every existing and future logger.
void set_level(spdlog::level::level_enum level);

inline bool enabled(const Logger& logger, spdlog::level::level_enum level) {
    return logger->should_log(level);
}

}  // namespace common::log
