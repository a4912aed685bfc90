#include "machines/pc_trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "common/log.hpp"
#include "common/utf8.hpp"

namespace machines {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("machines::pc_trace");
    return instance;
}

void warn_stopped(const std::filesystem::path& target, const std::string& error) {
    logger()->warn("pc-trace: writing {} failed: {} — trace stopped", common::utf8_lossy(target.native()), error);
}

}  // namespace

PcTrace& PcTrace::operator=(PcTrace&& other) noexcept {
    if (this != &other) {
        finish();
        file_ = std::move(other.file_);
        target_ = std::move(other.target_);
        temp_ = std::move(other.temp_);
    }
    return *this;
}

PcTrace::~PcTrace() { finish(); }

common::Result<void> PcTrace::open(const std::filesystem::path& path) {
    // Unique per process and trace, beside the target so that the rename stays in one file system.
    static std::atomic<std::uint64_t> counter{0};
    std::filesystem::path temp;
    int fd = -1;
    do {
        temp = path;
        temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0) return common::errno_error();
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return common::errno_error(error);
    }
    std::setvbuf(file, nullptr, _IOFBF, 8192);
    finish();
    file_.reset(file);
    target_ = path;
    temp_ = std::move(temp);
    return {};
}

common::Result<bool> PcTrace::close() {
    if (!file_) return false;
    std::FILE* file = file_.release();
    int error = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0 ? 0 : errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp_.c_str());
        return common::errno_error(error);
    }
    return true;
}

void PcTrace::abandon(int error) {
    file_.reset();
    ::unlink(temp_.c_str());
    warn_stopped(target_, common::errno_text(error));
}

void PcTrace::finish() {
    if (auto closed = close(); !closed) warn_stopped(target_, closed.error().message());
}

}  // namespace machines
