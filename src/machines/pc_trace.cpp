/*
 * Manages the append-mode stream behind the instruction trace. Closing hands its error to the
 * caller, while the destructor, move assignment and a successful reopen go through finish, which
 * can only log it. The stream leaves its owner before it is flushed and closed, so it is closed
 * once whatever fails.
 */
#include "machines/pc_trace.hpp"

#include <fcntl.h>
#include <unistd.h>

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
        // Runs while target_ still names the old file, so a warning shows the right path.
        finish();
        file_ = std::move(other.file_);
        target_ = std::move(other.target_);
    }
    return *this;
}

PcTrace::~PcTrace() { finish(); }

common::Result<void> PcTrace::open(const std::filesystem::path& path) {
    // Non-blocking while opening: a FIFO without a reader fails instead of stalling.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return common::errno_error();
    // Only the open needed non-blocking mode; left on, a write to a full pipe would fail instead
    // of waiting.
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* file = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : ::fdopen(fd, "a");
    if (file == nullptr) {
        // Saved first because ::close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return common::errno_error(error);
    }
    std::setvbuf(file, nullptr, _IOFBF, 8192);
    // The old trace ends only now that the new stream is ready, so each earlier failure leaves it
    // running.
    finish();
    file_.reset(file);
    target_ = path;
    return {};
}

common::Result<bool> PcTrace::close() {
    if (!file_) return false;
    std::FILE* file = file_.release();
    int error = std::fflush(file) == 0 ? 0 : errno;
    // Closes even after a failed flush, keeping the first error.
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error != 0) return common::errno_error(error);
    return true;
}

void PcTrace::abandon(int error) {
    file_.reset();
    warn_stopped(target_, common::errno_text(error));
}

void PcTrace::finish() {
    if (auto closed = close(); !closed) warn_stopped(target_, closed.error().message());
}

}  // namespace machines
