// Extraction of arbitrary archive bytes into a scratch folder: whatever the
// archive holds, only the ROM pack's names appear there, none of them larger
// than its bound or the free space allowed, and no partial file remains.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include "common/log.hpp"
#include "frontend/onboarding/extract.hpp"
#include "frontend/onboarding/onboarding.hpp"

namespace {

constexpr std::uint64_t kFreeSpace = 4 << 20;

// Made once and removed at exit; never destroyed before that.
const std::filesystem::path& scratch() {
    static const std::filesystem::path* dir = [] {
        char pattern[] = "/tmp/quorlan-extract-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        auto* made = new std::filesystem::path(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch(), ignored);
        });
        return made;
    }();
    return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace frontend::onboarding;
    static const bool quiet = (common::log::set_level(spdlog::level::off), true);
    (void)quiet;
    const int fd = ::memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();

    const DownloadItem& item = download_items()[0];
    OnboardingProgress progress;
    SharedState shared;
    (void)extract_zip(fd, scratch(), item, progress, shared,
                      [](const std::filesystem::path&) -> common::Result<std::uint64_t> { return kFreeSpace; });
    ::close(fd);

    std::uint64_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch())) {
        const std::string name = entry.path().filename();
        const auto expected = std::find_if(item.files.begin(), item.files.end(),
                                           [&](const ExpectedFile& file) { return file.name == name; });
        if (expected == item.files.end()) std::abort();
        if (!entry.is_regular_file() || entry.file_size() > expected->max_size) std::abort();
        written += entry.file_size();
        std::filesystem::remove(entry.path());
    }
    if (written > kFreeSpace) std::abort();
    return 0;
}
