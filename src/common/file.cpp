#include "common/file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fd.hpp"
#include "common/output_file.hpp"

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
    auto file = OutputFile::open(path);
    if (!file) return file.take_error();
    if (auto written = write_all(file->fd(), bytes); !written) return written;
    return file->commit();
}

}  // namespace common
