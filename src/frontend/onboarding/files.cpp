#include "frontend/onboarding/files.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <unistd.h>

namespace frontend::onboarding {

common::Error system_error() { return common::Error(std::error_code(errno, std::generic_category()).message()); }

TempFile::~TempFile() {
    if (owned_) ::unlink(path_.c_str());
}

common::Result<void> TempFile::persist(const std::filesystem::path& final) {
    owned_ = false;
    if (std::rename(path_.c_str(), final.c_str()) != 0) {
        common::Error error = system_error();
        ::unlink(path_.c_str());
        return error;
    }
    return common::success();
}

common::Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error();
        if (n == 0) return common::Error("write accepted no bytes");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return common::success();
}

}  // namespace frontend::onboarding
