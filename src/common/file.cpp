/*
 * Reads regular files whole or in part, replaces and renames files, and tells what a path leads
 * to; system failures come back as values. Both readers share one routine that checks the opened
 * descriptor rather than the path. Where a link itself matters the code uses lstat, while identity
 * and write permission use stat, which follows links.
 */
#include "common/file.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fd.hpp"
#include "common/output_file.hpp"

namespace common {
namespace {

constexpr int kMaxLinkHops = 40;

// The first `count` bytes of a regular file (all of a shorter one); with
// `whole`, a file longer than `count` is refused instead.
Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path, std::uint64_t count,
                                                    bool whole) {
    // Non-blocking open: a FIFO or device is refused below instead of stalling here.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return errno_error();
    // Asks about the file already open, so a rename of the path after the open cannot change which
    // file is checked.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return errno_error();
    if (!S_ISREG(info.st_mode)) return Error("not a regular file");
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (whole && size > count) return Error("file larger than " + std::to_string(count) + " bytes");
    // With a count of 4, a 10-byte file gives 4 bytes; with 100 it gives 10. Bytes added to the
    // file after fstat are not read.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(size, count)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error();
        }
        // The file became shorter after fstat; the resize below drops the part of the buffer that
        // was never filled.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::uint64_t max_size) {
    return read_regular_file(path, max_size, true);
}

Result<std::vector<std::uint8_t>> read_file_start(const std::filesystem::path& path, std::uint64_t count) {
    return read_regular_file(path, count, false);
}

Result<void> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    auto file = OutputFile::open(path);
    if (!file) return file.take_error();
    // The commit is reached only once every byte has been written.
    if (auto written = write_all(file->fd(), bytes); !written) return written;
    return file->commit();
}

Result<std::filesystem::path> final_link_target(std::filesystem::path path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info {};
        // A failing lstat ends the walk too, so a link to a file that does not exist yet gives the
        // path where that file would be made.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::error_code error;
        std::filesystem::path link = std::filesystem::read_symlink(path, error);
        if (error) return errno_error(error.value());
        // A relative link counts from the folder that holds it: /a/b pointing to c gives /a/c.
        path = link.is_absolute() ? std::move(link) : path.parent_path() / link;
    }
    // Links that point at each other end here instead of looping forever.
    return errno_error(ELOOP);
}

std::string_view file_kind(std::filesystem::file_type type) {
    using Type = std::filesystem::file_type;
    switch (type) {
        case Type::directory: return "a folder";
        case Type::fifo: return "a FIFO";
        case Type::socket: return "a socket";
        case Type::block: return "a block device";
        case Type::character: return "a character device";
        case Type::symlink: return "a symbolic link";
        default: return "a special file";
    }
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

std::optional<FileIdentity> file_identity(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

bool is_read_only_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    // Root can pass the access check in spite of the mode bits, so the bits are tested on their
    // own. The access check then catches a file that has a write bit for somebody else, or one on
    // a read-only mount.
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

bool is_file_or_link(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
}

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return success();
    // These two errors can mean that the flag or the call is not supported. Any other, such as
    // EEXIST for a taken name, is the final answer.
    if (errno != EINVAL && errno != ENOSYS) return errno_error();
    // A file system without the flag: a hard link also refuses an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return errno_error();
    ::unlink(from.c_str());
    return success();
}

Result<void> rename_over_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat info {};
    // A plain rename would replace a FIFO, socket or device without complaint, so these are
    // refused first. When lstat fails, as for an absent name, rename goes ahead and reports any
    // error itself.
    if (::lstat(to.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        std::error_code ignored;
        return Error("the path is " + std::string(file_kind(std::filesystem::symlink_status(to, ignored).type())) +
                     "; left as it is");
    }
    if (::rename(from.c_str(), to.c_str()) != 0) return errno_error();
    return success();
}

}  // namespace common
