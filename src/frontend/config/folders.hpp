#pragma once
// The user's folders and the resolved form of configured paths.

#include <filesystem>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>

namespace frontend::config {

// $HOME when set and not empty, else the password database's entry for the
// current user; none when neither gives one.
std::optional<std::filesystem::path> user_home_dir();

// A relative path made absolute against the working directory: repeated
// slashes and "." components dropped, ".." kept as it is, a trailing "/"
// kept, no tilde expansion. Empty and absolute paths, and every path when the
// working directory is unknown, come back unchanged.
std::filesystem::path resolve_config_path(const std::filesystem::path& path);

// ~/Documents/Quorlan when ~/Documents is a folder, else ~/Quorlan; the
// relative "Quorlan" without a home directory. Nothing is created.
std::filesystem::path default_data_dir();

// Whether the file system knows the path (symbolic links followed).
bool path_exists(const std::filesystem::path& path);

// The names, in order, with nothing at `folder`/name; checked one at a time
// as the view is walked.
inline auto missing_files(std::filesystem::path folder, std::span<const std::string_view> names) {
    return names | std::views::filter([folder = std::move(folder)](std::string_view name) {
               return !path_exists(folder / name);
           });
}

}  // namespace frontend::config
