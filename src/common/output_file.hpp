#pragma once
// A file being written for a path, so that the path never holds a half-written
// file. What happens depends on what the path is:
// - absent or a regular file: a temporary file beside it, renamed over it
//   when the writing is committed (the old file stays until then); a
//   replacement keeps the old file's permissions, and its owner and group
//   where the process may set them;
// - a symbolic link: followed to its final target, which is treated alike
//   (the link stays);
// - a device, FIFO or socket, also one that links lead to (/dev/stdout on a
//   pipe): written in place, its errors reported;
// - a folder: refused with "Is a directory".
// Temporaries are named "<name>.tmp-<pid>-<n>"; before one is created, those
// in the same folder whose process is gone are removed (see
// remove_stale_temporaries). A temporary is synced
// before its rename, so that a crash leaves the old file or the new one;
// Sync::when_replacing syncs only when there is an old file to keep, and a
// crash may then cut short a new file that had no name before.

#include <filesystem>

#include "common/fd.hpp"
#include "common/result.hpp"

namespace common {

class OutputFile {
public:
    enum class Existing { replace, refuse };
    enum class Sync { always, when_replacing };

    // Opens the file to write for `path` (new files get mode 0666 less the
    // umask). With Existing::refuse an existing path fails with "File exists",
    // also at commit time. Errors are the system's.
    static Result<OutputFile> open(const std::filesystem::path& path, Existing existing = Existing::replace,
                                   Sync sync = Sync::always);

    OutputFile() = default;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file of an uncommitted writing.
    ~OutputFile();

    int fd() const { return fd_.get(); }
    bool is_open() const { return static_cast<bool>(fd_); }
    // The file the bytes go to: the temporary, or the path itself when in place.
    const std::filesystem::path& written_path() const { return temp_.empty() ? target_ : temp_; }

    // Syncs (as `Sync` says) and closes the file and renames the temporary
    // over the target, unless something other than a regular file or a link
    // has come to stand there meanwhile. On failure the temporary is removed
    // and the target stays as it was.
    Result<void> commit();
    // Closes the file and removes the temporary; the target stays as it was.
    void discard();

private:
    OutputFile(Fd fd, std::filesystem::path target, std::filesystem::path temp, Existing existing, Sync sync)
        : fd_(std::move(fd)), target_(std::move(target)), temp_(std::move(temp)), existing_(existing), sync_(sync) {}

    // Whether the temporary must reach the disk before its rename.
    bool needs_sync() const;

    Fd fd_;
    std::filesystem::path target_;
    std::filesystem::path temp_;  // empty when written in place
    Existing existing_ = Existing::replace;
    Sync sync_ = Sync::always;
};

// Removes the temporaries "<name>.tmp-<pid>-<n>" in `folder` whose process no
// longer runs: none has the pid, it has ended unreaped, or the one holding the
// pid started well after the temporary's last write. Errors are ignored: a
// file that cannot be removed stays.
void remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace common
