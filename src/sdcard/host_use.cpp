/*
 * Finds out whether the host has an image attached to a loop device and words the result for the
 * log. The search compares the image's canonical path with the backing file of each loop entry
 * under the block directory, then looks up the matching device in the mount table. No match gives
 * no result, while an attached but unmounted image gives a result with an empty mount list; the
 * wording depends on that difference.
 */
#include "sdcard/host_use.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

namespace sdcard {
namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
}

std::string_view trim(std::string_view text) {
    // The range from tab to carriage return also covers the newline that ends a sysfs value.
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// Mount points in /proc/mounts escape space as \040 and tab as \011.
std::string unescape_mount_point(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("\\040")) {
            out += ' ';
            // Three here and one from the loop step pass over the four characters of the escape.
            i += 3;
        } else if (rest.starts_with("\\011")) {
            out += '\t';
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A list of texts as ["a", "b"], with quotes, backslashes and control
// characters escaped.
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ", ";
        out += '"';
        for (const char c : items[i]) {
            // Converted first because a plain char may be signed: a UTF-8 byte such as 0xC3 would
            // be negative, count as below 0x20 and be escaped.
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c == '\r') {
                out += "\\r";
            } else if (u < 0x20 || u == 0x7F) {
                out += fmt::format("\\u{{{:x}}}", u);
            } else {
                out += c;
            }
        }
        out += '"';
    }
    return out + "]";
}

}  // namespace

std::vector<std::string> mount_points_of(std::string_view mounts, std::string_view device) {
    // The added p keeps devices apart: /dev/loop1 takes in /dev/loop1p2 but not /dev/loop10.
    const std::string partition_prefix = std::string(device) + "p";
    std::vector<std::string> points;
    std::istringstream lines{std::string(mounts)};
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        std::string source, target;
        if (!(fields >> source >> target)) continue;
        if (source != device && !source.starts_with(partition_prefix)) continue;
        points.push_back(unescape_mount_point(target));
    }
    return points;
}

std::optional<HostUse> find_host_use(const std::filesystem::path& image, const HostPaths& paths) {
    std::error_code error;
    // Both sides are made canonical, so an image named through a symlink or a relative path still
    // matches.
    const std::filesystem::path canonical_image = std::filesystem::canonical(image, error);
    if (error) return std::nullopt;
    std::filesystem::directory_iterator entries(paths.sys_block, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::path device_dir = entries->path();
        const std::string name = device_dir.filename().string();
        if (!name.starts_with("loop")) continue;
        const auto text = read_text(device_dir / "loop" / "backing_file");
        if (!text) continue;
        std::string_view backing = trim(*text);
        constexpr std::string_view deleted = " (deleted)";
        // The kernel adds this suffix once the backing file is unlinked; it is not part of the
        // path.
        if (backing.ends_with(deleted)) backing.remove_suffix(deleted.size());
        std::filesystem::path backing_path = std::filesystem::canonical(backing, error);
        // A backing file that cannot be resolved is compared by its plain text. The error left
        // here does not end the search, since increment sets the code anew before the loop tests
        // it.
        if (error) backing_path = backing;
        if (backing_path != canonical_image) continue;

        HostUse use{"/dev/" + name, {}};
        // When the mount table cannot be read, the device is still reported, with no mount points.
        if (const auto mounts = read_text(paths.proc_mounts)) use.mount_points = mount_points_of(*mounts, use.device);
        return use;
    }
    return std::nullopt;
}

std::string host_use_cause(const HostUse& use) {
    return use.mount_points.empty()
               ? fmt::format("attached by the host as {}", use.device)
               : fmt::format("currently mounted by the host (mounted at {})", quoted_list(use.mount_points));
}

std::string host_use_warning(std::string_view image, const HostUse& use) {
    return fmt::format("[sdcard] {} is {} — opening read-only (copy-on-write) to avoid corrupting the card", image,
                       host_use_cause(use));
}

}  // namespace sdcard
