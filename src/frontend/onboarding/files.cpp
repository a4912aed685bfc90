/*
 * Removes a temporary file or renames it into place; persist() gives up ownership first, so the
 * destructor leaves the path alone afterwards.
 */
#include "frontend/onboarding/files.hpp"

#include <unistd.h>

#include "common/file.hpp"

namespace frontend::onboarding {

TempFile::~TempFile() {
    if (owned_) ::unlink(path_.c_str());
}

common::Result<void> TempFile::persist(const std::filesystem::path& final) {
    owned_ = false;
    auto renamed = common::rename_over_file(path_, final);
    if (!renamed) ::unlink(path_.c_str());
    return renamed;
}

}  // namespace frontend::onboarding
