#include "common/log.hpp"

#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace common::log {
namespace {

std::mutex registry_mutex;
spdlog::level::level_enum current_level = spdlog::level::info;

spdlog::sink_ptr shared_sink() {
    static spdlog::sink_ptr sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    return sink;
}

}  // namespace

Logger get(std::string_view target) {
    std::lock_guard lock(registry_mutex);
    std::string name(target);
    if (Logger existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, shared_sink());
    logger->set_level(current_level);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v");
    spdlog::register_logger(logger);
    return logger;
}

void set_level(spdlog::level::level_enum level) {
    std::lock_guard lock(registry_mutex);
    current_level = level;
    spdlog::apply_all([level](const Logger& logger) { logger->set_level(level); });
}

}  // namespace common::log
