#pragma once
// Whole-file reads and safe replacement of user files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace common {

// Reads a regular file whole, without blocking on a FIFO or device. Fails
// with the system's error text (or "not a regular file", or "file larger than
// <max> bytes") so that the caller can wrap it with its own context.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path,
                                            std::uint64_t max_size = std::uint64_t{1} << 30);

// The first `count` bytes of a regular file (all of a shorter one), read and
// refused as by read_file.
Result<std::vector<std::uint8_t>> read_file_start(const std::filesystem::path& path, std::uint64_t count);

// Writes `bytes` as the file at `path` through an OutputFile: a regular file
// (or the final target of a symbolic link) is replaced by a synced new file
// renamed over it, so that on failure the previous file is unchanged; a
// device, FIFO or socket is written in place; a folder is refused. The error
// is the system's text.
Result<void> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The path a chain of symbolic links ends at, where a file written through
// them is made; the path itself when it is no link. Fails with ELOOP after
// 40 links, or with the system's error for a link that cannot be read.
Result<std::filesystem::path> final_link_target(std::filesystem::path path);

// Whether the existing file at `path` cannot be opened for writing: it has
// no write permission bit, which holds for root too, or the process is
// refused write access. False when there is no file there.
bool is_read_only_file(const std::filesystem::path& path);

// What a path that is not a regular file is, for messages: "a folder",
// "a FIFO", "a socket", "a block device", "a character device", "a symbolic
// link", else "a special file".
std::string_view file_kind(std::filesystem::file_type type);

// What tells two names of one file apart from two files: its device and inode.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`, links followed; none when it cannot be
// had (the path does not exist, or cannot be reached).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);
// The identity of an open descriptor's file; none when fstat fails.
std::optional<FileIdentity> file_identity(int fd);

// Whether the path itself (not followed) is a regular file or a symbolic
// link: the only things a sweep or a rotation of the program's own files
// removes or moves.
bool is_file_or_link(const std::filesystem::path& path);

// Moves `from` to `to` unless something is at `to` ("File exists"); the
// error is the system's.
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` over `to` when `to` is absent, a regular file or a link (the
// link itself is replaced); anything else there stays, with the error "the
// path is a FIFO; left as it is" (or the kind it is). Other errors are the
// system's.
Result<void> rename_over_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace common
