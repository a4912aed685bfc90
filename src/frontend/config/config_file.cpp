// Where config.json lives, and loading, repairing and replacing it.
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <sys/stat.h>

#include "common/file.hpp"
#include "common/output_file.hpp"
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
// Something other than a file standing where the file should be, reported
// once until it goes: "<path> is a FIFO".
std::optional<std::string> reported_unusable;

std::string readable(const std::filesystem::path& path) { return common::shown_path(path); }

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr int kCorruptCopies = 5;

// "<path>.corrupt", then "<path>.corrupt.1" … for older copies.
std::filesystem::path corrupt_copy(const std::filesystem::path& path, int age) {
    std::filesystem::path copy = path;
    copy += age == 0 ? ".corrupt" : ".corrupt." + std::to_string(age);
    return copy;
}

// The first folder on the way to `path` that is something else, if any.
std::optional<std::filesystem::path> non_folder_on_the_way(const std::filesystem::path& path) {
    std::filesystem::path prefix;
    for (const std::filesystem::path& part : path.parent_path()) {
        prefix /= part;
        struct stat info {};
        if (::stat(prefix.c_str(), &info) != 0) return std::nullopt;
        if (!S_ISDIR(info.st_mode)) return prefix;
    }
    return std::nullopt;
}

// The system's error for `path`, or that a file stands where a folder must be.
Error path_error(const std::filesystem::path& path, int code) {
    if (code == ENOTDIR || code == EEXIST) {
        if (auto blocking = non_folder_on_the_way(path)) return Error(readable(*blocking) + " is not a folder");
    }
    return common::errno_error(code);
}

// What stands at `path` when it is there and is not a regular file (links
// followed): "a folder", "a FIFO", "a character device"…
std::optional<std::string_view> other_kind(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_type type = std::filesystem::status(path, error).type();
    if (error || type == std::filesystem::file_type::regular) return std::nullopt;
    return common::file_kind(type);
}

Result<void> keep_aside(const std::filesystem::path& path);

// Whether writing a record over `text` would lose some of it: text that is
// not a record, or keys this version does not know.
bool loses_keys(std::span<const std::uint8_t> text) {
    std::vector<std::string> unknown;
    const auto config = read_config({reinterpret_cast<const char*>(text.data()), text.size()}, &unknown);
    return !config || !unknown.empty();
}

// Writes the record with its paths resolved; gives what was written. A file
// that held more than the record is kept beside it first.
Result<Config> save_locked(const Config& config) {
    const auto path = config_file_path();
    if (!path) return Error("cannot resolve the home directory");
    const std::filesystem::path parent = path->parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) return path_error(*path, error.value());
    }
    if (auto other = other_kind(*path)) return Error(readable(*path) + " is " + std::string(*other));
    Config resolved = config;
    resolved.resolve_paths();
    const auto text = write_config(resolved);
    if (!text) return text.error();
    // The same text is not written again: no new file, no sync.
    const auto current = common::read_file(*path);
    if (current && std::ranges::equal(*current, bytes_of(*text))) return resolved;
    if (current && loses_keys(*current)) {
        if (auto kept = keep_aside(*path); !kept) return kept.take_error();
    }
    if (auto written = common::replace_file(*path, bytes_of(*text)); !written) return written.take_error();
    return resolved;
}

// The file is moved aside, keeping the last few such files. Nothing is
// moved over anything: a copy whose older name another kind of file holds
// goes, as the oldest does. When the file cannot be moved, nothing may
// replace it: the error says so.
Result<void> keep_aside(const std::filesystem::path& path) {
    for (int age = kCorruptCopies - 1; age >= 0; --age) {
        const std::filesystem::path copy = corrupt_copy(path, age);
        if (!common::is_file_or_link(copy)) continue;
        if (age == kCorruptCopies - 1 || !common::rename_no_replace(copy, corrupt_copy(path, age + 1))) {
            ::unlink(copy.c_str());
        }
    }
    const std::filesystem::path kept = corrupt_copy(path, 0);
    if (auto moved = common::rename_no_replace(path, kept); !moved) {
        Error error = moved.take_error().context("cannot move " + readable(path) + " aside");
        logger()->warn("config: {}; leaving it as it is", error.to_string());
        return error;
    }
    logger()->warn("config: kept the old file as {}", readable(kept));
    return {};
}

// An unreadable or corrupt file is kept aside and the defaults written in its place.
Result<Config> replace_unusable(const std::filesystem::path& path) {
    if (auto kept = keep_aside(path); !kept) return kept.take_error();
    (void)save_locked(Config{});
    return Config{};
}

// Once for each set of unknown keys, as every writer loads the file again.
void warn_unknown_keys(const std::filesystem::path& path, const std::vector<std::string>& unknown) {
    static std::string warned;
    if (unknown.empty()) return;
    std::string names;
    for (const std::string& name : unknown) names += (names.empty() ? "" : ", ") + name;
    if (names == warned) return;
    warned = names;
    logger()->warn("config: {} has keys this version does not know, dropped when it is next saved (the file kept "
                   "as {} first): {}",
                   readable(path), readable(corrupt_copy(path, 0)), names);
}

// A read-only load leaves the file and its folder as they are.
enum class Repair : bool { Never, Allowed };

Result<Config> load_locked(Repair repair = Repair::Allowed) {
    const auto path = config_file_path();
    if (!path) {
        logger()->warn("config: cannot resolve the home directory — using defaults (not persisted)");
        return Config{};
    }
    const bool writes = repair == Repair::Allowed;
    if (auto other = other_kind(*path)) {
        const std::string unusable = readable(*path) + " is " + std::string(*other);
        if (reported_unusable != unusable) {
            logger()->error("config: {}, not a configuration file; using defaults (not persisted)", unusable);
            reported_unusable = unusable;
        }
        return Error(unusable);
    }
    reported_unusable.reset();
    if (writes) common::remove_stale_temporaries(path->parent_path());
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) {
        const int stat_error = errno;
        if (stat_error == ENOENT) {
            if (!writes) {
                logger()->info("config: no {} — using defaults", readable(*path));
                return Config{};
            }
            logger()->info("config: no {} yet — writing a defaults template", readable(*path));
            (void)save_locked(Config{});
            return Config{};
        }
        // Nothing there can be read or moved aside.
        logger()->warn("config: cannot read {} ({}); using defaults", readable(*path),
                       path_error(*path, stat_error).message());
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
        return writes ? replace_unusable(*path) : Config{};
    }
    std::vector<std::string> unknown;
    auto config = read_config({reinterpret_cast<const char*>(bytes->data()), bytes->size()}, &unknown);
    if (!config) {
        logger()->warn("config: {} is corrupt ({}); using defaults{}", readable(*path), config.error().message(),
                       writes ? " and rewriting" : "");
        return writes ? replace_unusable(*path) : Config{};
    }
    warn_unknown_keys(*path, unknown);
    config->resolve_paths();
    return config;
}

}  // namespace

Config Config::load() {
    std::lock_guard lock(file_mutex);
    auto loaded = load_locked();
    return loaded ? std::move(*loaded) : Config{};
}

Config Config::read() {
    std::lock_guard lock(file_mutex);
    auto loaded = load_locked(Repair::Never);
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

std::optional<std::filesystem::path> config_folder() {
    const auto path = config_file_path();
    if (!path || !path->has_parent_path() || other_kind(*path)) return std::nullopt;
    return path->parent_path();
}

}  // namespace frontend::config
