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
        finish();
        file_ = std::move(other.file_);
        output_ = std::move(other.output_);
        target_ = std::move(other.target_);
    }
    return *this;
}

PcTrace::~PcTrace() { finish(); }

common::Result<void> PcTrace::open(const std::filesystem::path& path) {
    auto output = common::OutputFile::open(path);
    if (!output) return output.take_error();
    const int fd = ::dup(output->fd());
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (file == nullptr) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        return common::errno_error(error);
    }
    std::setvbuf(file, nullptr, _IOFBF, 8192);
    finish();
    file_.reset(file);
    output_ = std::move(*output);
    target_ = path;
    return {};
}

common::Result<bool> PcTrace::close() {
    if (!file_) return false;
    std::FILE* file = file_.release();
    int error = std::fflush(file) == 0 ? 0 : errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error != 0) {
        output_.discard();
        return common::errno_error(error);
    }
    if (auto committed = output_.commit(); !committed) return committed.take_error();
    return true;
}

void PcTrace::abandon(int error) {
    file_.reset();
    output_.discard();
    warn_stopped(target_, common::errno_text(error));
}

void PcTrace::finish() {
    if (auto closed = close(); !closed) warn_stopped(target_, closed.error().message());
}

}  // namespace machines
