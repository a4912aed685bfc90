#pragma once
// Unpacks a downloaded ZIP archive into the destination folder: only the
// item's expected files, each under its bare file name.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "frontend/session/shared_state.hpp"
#include "frontend/onboarding/progress.hpp"

namespace frontend::onboarding {

using session::OnboardingResult;
using session::SharedState;

// "cancelled" once the shared state's `quit` is set.
common::Result<void> check_quit(SharedState& shared);

// A file an archive brings, and the most bytes it can have.
struct ExpectedFile {
    std::string_view name;
    std::uint64_t max_size;
};

// One download of the maker's server and the files its archive brings.
struct DownloadItem {
    std::string_view label;
    std::string_view path;
    std::span<const ExpectedFile> files;
};

// The last component of an archive entry's name when the name is enclosed
// (not absolute, never climbing above its start) and that component is a
// normal name; none otherwise.
std::optional<std::string_view> bare_file_name(std::string_view entry_name);

// Bytes free for an unprivileged user in the folder (statvfs).
using FreeSpaceQuery = std::function<common::Result<std::uint64_t>(const std::filesystem::path&)>;
common::Result<std::uint64_t> free_space(const std::filesystem::path& folder);

// Extracts from the open archive (the descriptor stays the caller's) into
// `dest`, which exists. An expected file held twice or declared larger than
// it can be fails before anything is written. Reports "Extracting {label}…" with the bytes written
// over the total of the entries to write; stops with "cancelled" once `quit`
// is set. Files finished before a failure stay; no ".part" file remains.
common::Result<void> extract_zip(int archive_fd, const std::filesystem::path& dest, const DownloadItem& item,
                                 OnboardingProgress& progress, SharedState& shared,
                                 const FreeSpaceQuery& query_free_space = free_space);

}  // namespace frontend::onboarding
