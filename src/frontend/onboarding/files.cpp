#include "frontend/onboarding/files.hpp"

#include <cstdio>
#include <unistd.h>

namespace frontend::onboarding {

TempFile::~TempFile() {
    if (owned_) ::unlink(path_.c_str());
}

common::Result<void> TempFile::persist(const std::filesystem::path& final) {
    owned_ = false;
    if (std::rename(path_.c_str(), final.c_str()) != 0) {
        common::Error error = errno_error();
        ::unlink(path_.c_str());
        return error;
    }
    return common::success();
}

}  // namespace frontend::onboarding
