#pragma once
// Descriptors and temporary files of the download and the extraction.

#include <filesystem>

#include "common/fd.hpp"
#include "common/result.hpp"

namespace frontend::onboarding {

using common::errno_error;
using common::Fd;
using common::write_all;

// A path that owns the file at it: the file is removed when the TempFile goes
// away, unless it has been persisted. Removal failures are ignored.
class TempFile {
public:
    explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();
    const std::filesystem::path& path() const { return path_; }
    // Renames the file to `final`, replacing a regular file or a link there
    // but nothing else (common::rename_over_file). On failure the file is
    // removed and the error returned.
    common::Result<void> persist(const std::filesystem::path& final);

private:
    std::filesystem::path path_;
    bool owned_ = true;
};

}  // namespace frontend::onboarding
