/*
 * Loads symbol sources into a machine and logs the outcome: the files and their kinds, the
 * loader's own warnings, then each file older than the program. Loading and reporting are separate
 * steps, so a load finished elsewhere gets the same report. Only a failed load reaches the caller
 * as an error.
 */
#include "frontend/run/sld_freshness.hpp"

#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "frontend/zqp/symbol_sources.hpp"

namespace frontend::run {
namespace {

using Path = std::filesystem::path;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::run");
    return instance;
}

std::string shown(const Path& path) { return common::utf8_lossy(path.native()); }

// The error_code overload reports a missing or unreadable file without throwing a filesystem
// error; the empty result then makes the caller skip the comparison.
std::optional<std::filesystem::file_time_type> modified(const Path& path) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    return time;
}

}  // namespace

common::Result<void> check_sld_freshness(machines::Machine& machine, std::span<const Path> paths,
                                         const std::optional<Path>& program) {
    return report_sld_load(paths, zqp::load_symbol_sources(machine, paths), program);
}

common::Result<void> report_sld_load(std::span<const Path> paths, const common::Result<zqp::LoadedSources>& loaded,
                                     const std::optional<Path>& program) {
    if (!loaded) return loaded.error().context("sld");
    std::vector<std::string> names;
    for (const Path& path : paths) names.push_back(shown(path));
    logger()->info("sld: loaded {} ({})", fmt::join(names, ", "), loaded->kinds);
    for (const std::string& warning : loaded->warnings) logger()->warn("sld: {}", warning);

    // Without a program, or a readable time for it, there is nothing to compare with, and the load
    // still counts as a success.
    if (!program) return {};
    const auto program_time = modified(*program);
    if (!program_time) return {};
    for (const Path& path : paths) {
        const auto time = modified(path);
        if (time && *time < *program_time) {
            logger()->warn("sld: {} is older than {} — symbols and source positions may name the wrong things",
                           shown(path), shown(*program));
        }
    }
    return {};
}

}  // namespace frontend::run
