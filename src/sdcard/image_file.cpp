/*
 * Owns the descriptor of an image file and does positioned reads and writes on it, repeating short
 * or interrupted calls until the buffer is done. Beside that it keeps one process-wide table,
 * guarded by a mutex, of which descriptor holds the lock on which file. The table only records:
 * the lock itself is taken and dropped by the callers, who must note both.
 */
#include "sdcard/image_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace sdcard {
namespace {

using FileIdentity = std::pair<dev_t, ino_t>;

// Device and inode name the file itself, so two paths or hard links to one image give the same
// key.
std::optional<FileIdentity> identity(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

// The descriptor that holds each locked image's lock in this process.
struct HeldLocks {
    std::mutex mutex;
    // The value is a descriptor number, which the system reuses after a close, so an entry must go
    // before its descriptor is closed.
    std::map<FileIdentity, int> holders;
};

HeldLocks& held_locks() {
    static HeldLocks locks;
    return locks;
}

}  // namespace

common::Error os_error(std::error_code code) { return common::Error(code.message()); }

std::error_code last_os_error() { return {errno, std::system_category()}; }

common::Result<ImageFile> ImageFile::open(const std::filesystem::path& path, Mode mode) {
    // Non-blocking, so that a FIFO is refused below instead of stalling here.
    const int flags = (mode == Mode::read_write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A socket (or a directory opened for writing) fails here already.
        const std::error_code error = last_os_error();
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular_file(path);
        return os_error(error);
    }
    // Ownership starts here, so each return below closes the descriptor.
    ImageFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_error(last_os_error());
    if (!S_ISREG(st.st_mode)) return not_regular_file(path);
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return os_error(last_os_error());
    return file;
}

common::Error not_regular_file(const std::filesystem::path& path) {
    return common::Error(path.string() + ": not a regular file");
}

common::Error opening_error(const std::filesystem::path& path, common::Error error) {
    // The refusal is recognised by building it again and comparing, so the path must be the one
    // given to open.
    if (error == not_regular_file(path)) return error;
    return std::move(error).context("opening " + path.string());
}

// The number stays the same across a move, so a lock record made for it remains valid; -1 makes
// the source's destructor do nothing.
ImageFile::ImageFile(ImageFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            // Must precede the close, because the record is looked up through fstat on the open
            // descriptor.
            note_unlocked();
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

ImageFile::~ImageFile() {
    if (fd_ < 0) return;
    note_unlocked();
    ::close(fd_);
}

bool ImageFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        // pread leaves the shared file position alone. If 200 of 512 bytes arrive, the next turn
        // asks for 312 at offset + 200.
        const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the end of the file; the buffer may be partly filled by then.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::error_code ImageFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_os_error();
        // A write that makes no progress becomes an error, as repeating it could loop forever.
        if (n == 0) return std::make_error_code(std::errc::io_error);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code ImageFile::sync_data() const {
    int rc = 0;
    do {
        rc = ::fdatasync(fd_);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? std::error_code{} : last_os_error();
}

common::Result<std::uint64_t> ImageFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return os_error(last_os_error());
    return static_cast<std::uint64_t>(st.st_size);
}

void ImageFile::note_locked() const {
    const auto key = identity(fd_);
    if (!key) return;
    HeldLocks& locks = held_locks();
    std::lock_guard lock(locks.mutex);
    locks.holders[*key] = fd_;
}

void ImageFile::note_unlocked() const {
    const auto key = identity(fd_);
    if (!key) return;
    HeldLocks& locks = held_locks();
    std::lock_guard lock(locks.mutex);
    const auto held = locks.holders.find(*key);
    // Only the holder's own record is removed: with descriptor 7 holding the lock, closing
    // descriptor 9 of the same image leaves it in place.
    if (held != locks.holders.end() && held->second == fd_) locks.holders.erase(held);
}

bool ImageFile::locked_by_another_file_here() const {
    const auto key = identity(fd_);
    if (!key) return false;
    HeldLocks& locks = held_locks();
    std::lock_guard lock(locks.mutex);
    const auto held = locks.holders.find(*key);
    return held != locks.holders.end() && held->second != fd_;
}

}  // namespace sdcard
