/*
 * Creates a nameless temporary file and fills it sparsely from a stream of bytes.
 * create_unlinked_file() supplies the file; SparseWriter then writes just the runs of blocks that
 * hold data and steps over the zero ones. Call finish() after the last write, because skipped
 * blocks at the end leave the file shorter than the stream.
 */
#include "sdcard/unpacked_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "common/output_file.hpp"

namespace sdcard {
namespace {

// Comparing the range with itself shifted by one byte proves every byte equal to its neighbour, so
// a zero first byte makes them all zero. The empty test must come first, as it guards bytes[0].
bool all_zero(std::span<const std::uint8_t> bytes) {
    return bytes.empty() || (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

int open_retrying(const char* path, int flags) {
    int fd = -1;
    do {
        fd = ::open(path, flags, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A fresh "sd-image.tmp-<pid>-<n>" (the name the stale-temporary sweep
// knows), unlinked once open.
int open_named_and_unlink(const std::filesystem::path& folder) {
    // Atomic, so threads of one process draw different numbers and so different names.
    static std::atomic<unsigned> counter{0};
    common::remove_stale_temporaries(folder);
    for (;;) {
        const std::filesystem::path name =
            folder / ("sd-image.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // O_EXCL makes an existing name fail with EEXIST instead of opening that file; the loop
        // then tries the next number.
        const int fd = open_retrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd >= 0) ::unlink(name.c_str());
        return fd;
    }
}

}  // namespace

common::Result<ImageFile> create_unlinked_file(const std::filesystem::path& folder) {
    const auto failure = [&folder](std::error_code code) {
        return os_error(code).context("creating a temporary file in " + folder.string());
    };
    std::error_code created;
    std::filesystem::create_directories(folder, created);
    if (created) return failure(created);
    int fd = open_retrying(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC);
    // Without O_TMPFILE the file system says EOPNOTSUPP, an old kernel EISDIR.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) fd = open_named_and_unlink(folder);
    if (fd < 0) return failure(last_os_error());
    return ImageFile::adopt(fd);
}

std::error_code SparseWriter::write(std::span<const std::uint8_t> bytes) {
    // Blocks line up with the file's as long as every write but the last is
    // a whole number of them.
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto block = [&](std::size_t from) {
            return bytes.subspan(from, std::min(block_size, bytes.size() - from));
        };
        if (all_zero(block(at))) {
            at += block(at).size();
            continue;
        }
        // The block at `at` is known to hold data, so the run grows by at least one block and the
        // outer loop always advances. For blocks zero, data, data, zero, a single write covers
        // bytes 4096 to 12287.
        std::size_t end = at;
        while (end < bytes.size() && !all_zero(block(end))) end += block(end).size();
        if (const std::error_code error = file_.write_at(size_ + at, bytes.subspan(at, end - at))) return error;
        at = end;
    }
    // Skipped blocks count too, so the next call's offsets stay right. After a failed write the
    // size is left as it was.
    size_ += bytes.size();
    return {};
}

std::error_code SparseWriter::finish() {
    int rc = 0;
    do {
        // Extending a file this way adds a range that reads as zeros. One data block followed by
        // one zero block leaves 4096 bytes written and a length of 8192 to set.
        rc = ::ftruncate(file_.fd(), static_cast<off_t>(size_));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? std::error_code{} : last_os_error();
}

}  // namespace sdcard
