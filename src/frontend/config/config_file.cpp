// Where config.json lives, and loading, repairing and replacing it.
#include <cerrno>
#include <mutex>
#include <sys/stat.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "frontend/config/config.hpp"
#include "frontend/config/folders.hpp"

namespace frontend::config {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::config");
    return instance;
}

std::mutex override_mutex;
std::optional<std::filesystem::path> override_path;

// Held across every load and every load-change-save of the file.
std::mutex file_mutex;

std::string readable(const std::filesystem::path& path) { return common::utf8_lossy(path.native()); }

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes the record with its paths resolved; gives what was written.
Result<Config> save_locked(const Config& config) {
    const auto path = config_file_path();
    if (!path) return Error("cannot resolve the home directory");
    const std::filesystem::path parent = path->parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) return Error(error.message());
    }
    Config resolved = config;
    resolved.resolve_paths();
    const auto text = write_config(resolved);
    if (!text) return text.error();
    if (auto written = common::replace_file(*path, bytes_of(*text)); !written) return written.take_error();
    return resolved;
}

// An unreadable or corrupt file is moved aside and the defaults written in
// its place. When it cannot be moved, nothing may replace it: the error says so.
Result<Config> replace_unusable(const std::filesystem::path& path) {
    std::filesystem::path kept = path;
    kept += ".corrupt";
    if (::rename(path.c_str(), kept.c_str()) != 0) {
        Error error = common::errno_error().context("cannot move " + readable(path) + " aside");
        logger()->warn("config: {}; leaving it as it is", error.to_string());
        return error;
    }
    logger()->warn("config: kept the old file as {}", readable(kept));
    (void)save_locked(Config{});
    return Config{};
}

Result<Config> load_locked() {
    const auto path = config_file_path();
    if (!path) {
        logger()->warn("config: cannot resolve the home directory — using defaults (not persisted)");
        return Config{};
    }
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0 && errno == ENOENT) {
        logger()->info("config: no {} yet — writing a defaults template", readable(*path));
        (void)save_locked(Config{});
        return Config{};
    }
    auto bytes = common::read_file(*path);
    std::optional<Error> unreadable;
    if (!bytes) {
        unreadable = bytes.take_error();
    } else if (!common::check_utf8(*bytes).complete) {
        unreadable = Error("not valid UTF-8");
    }
    if (unreadable) {
        logger()->warn("config: cannot read {} ({}); using defaults", readable(*path), unreadable->message());
        return replace_unusable(*path);
    }
    auto config = read_config({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
    if (!config) {
        logger()->warn("config: {} is corrupt ({}); using defaults and rewriting", readable(*path),
                       config.error().message());
        return replace_unusable(*path);
    }
    config->resolve_paths();
    return config;
}

}  // namespace

Config Config::load() {
    std::lock_guard lock(file_mutex);
    auto loaded = load_locked();
    return loaded ? std::move(*loaded) : Config{};
}

Result<Config> update(const std::function<void(Config&)>& change) {
    std::lock_guard lock(file_mutex);
    auto loaded = load_locked();
    if (!loaded) return loaded.take_error();
    change(*loaded);
    return save_locked(*loaded);
}

void Config::resolve_paths() {
    for (std::optional<std::filesystem::path>* path : {&roms_dir, &paths.sd0, &paths.sd1}) {
        if (*path) **path = resolve_config_path(**path);
    }
}

void set_config_override(std::filesystem::path path) {
    std::lock_guard lock(override_mutex);
    if (override_path) {
        logger()->warn("config: --config was applied more than once; keeping the first");
        return;
    }
    override_path = std::move(path);
}

std::optional<std::filesystem::path> config_file_path() {
    {
        std::lock_guard lock(override_mutex);
        if (override_path) return *override_path;
    }
    const auto home = user_home_dir();
    if (!home) return std::nullopt;
    return *home / ".quorlan" / "config.json";
}

}  // namespace frontend::config
