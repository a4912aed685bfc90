/*
 * Finds the user's home and data folders through POSIX calls and makes configured paths absolute.
 * The data folder is built on the home lookup, which asks the environment before the password
 * database. A lookup that fails is passed on as an empty optional or answered with a relative
 * path, not reported as an error.
 */
#include "frontend/config/folders.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace frontend::config {
namespace {

std::optional<std::filesystem::path> password_database_home() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no size to suggest, hence the fallback of 512 bytes.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 512);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    // Copied into a path here because pw_dir points into buffer, which ends with this function.
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::string> working_directory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Only ERANGE means the buffer was too small. It doubles from 4096 bytes, and 1 MiB is the
        // last size tried.
        if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

}  // namespace

std::optional<std::filesystem::path> user_home_dir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
    return password_database_home();
}

std::filesystem::path resolve_config_path(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.empty() || text.front() == '/') return path;
    const auto cwd = working_directory();
    if (!cwd) return path;

    // With "/home/u" as the working directory, "a//./../b/" becomes "/home/u/a/../b/".
    std::string resolved = *cwd;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (component.empty() || component == ".") continue;
        if (!resolved.ends_with('/')) resolved += '/';
        resolved += component;
    }
    if (text.ends_with('/') && !resolved.ends_with('/')) resolved += '/';
    return resolved;
}

std::filesystem::path default_data_dir() {
    const auto home = user_home_dir();
    if (!home) return "Quorlan";
    const std::filesystem::path documents = *home / "Documents";
    struct stat info {};
    if (::stat(documents.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return documents / "Quorlan";
    return *home / "Quorlan";
}

// Stops at the first name whose stat fails, whatever the cause. The end test comes first so that
// at_ is not read past the last name.
void MissingFiles::Iterator::skip_present() {
    struct stat info {};
    while (at_ != names_end_ && ::stat((*folder_ / *at_).c_str(), &info) == 0) ++at_;
}

}  // namespace frontend::config
