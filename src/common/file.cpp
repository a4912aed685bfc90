#include "common/file.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fd.hpp"

namespace common {
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::uint64_t max_size) {
    // Non-blocking open: a FIFO or device is refused below instead of stalling here.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return errno_error();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return errno_error();
    if (!S_ISREG(info.st_mode)) return Error("not a regular file");
    if (static_cast<std::uint64_t>(info.st_size) > max_size) {
        return Error("file larger than " + std::to_string(max_size) + " bytes");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error();
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

Result<void> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // Unique per process and call, so that concurrent writers never share one.
    static std::atomic<std::uint64_t> counter{0};
    std::filesystem::path temp;
    int raw_fd = -1;
    do {
        temp = path;
        temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        raw_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (raw_fd < 0 && errno == EEXIST);
    if (raw_fd < 0) return errno_error();
    Fd fd(raw_fd);
    auto fail = [&temp](Error error) -> Result<void> {
        ::unlink(temp.c_str());
        return error;
    };
    if (auto written = write_all(fd.get(), bytes); !written) return fail(written.take_error());
    if (::fsync(fd.get()) != 0) return fail(errno_error());
    if (auto closed = fd.close(); !closed) return fail(closed.take_error());
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno_error());
    return success();
}

}  // namespace common
