#pragma once
// An open image file: a file descriptor with positioned whole-buffer reads and
// writes. Shared between a raw store and its write-back thread.

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "common/result.hpp"

namespace sdcard {

class ImageFile {
public:
    enum class Mode { read_only, read_write };

    // Opens a regular file without blocking, then makes it blocking; anything
    // else (FIFO, socket, directory, device) is refused with not_regular_file.
    static common::Result<ImageFile> open(const std::filesystem::path& path, Mode mode);
    // Takes over an open descriptor.
    static ImageFile adopt(int fd) { return ImageFile(fd); }

    ImageFile(ImageFile&& other) noexcept;
    ImageFile& operator=(ImageFile&& other) noexcept;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();

    int fd() const { return fd_; }

    // True when the whole buffer was read; an interrupted read is repeated.
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
    // Writes the whole buffer; an interrupted write is repeated.
    std::error_code write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const;
    std::error_code sync_data() const;
    common::Result<std::uint64_t> size() const;

    // The process's own record of the advisory locks it holds: one file of
    // an image at a time. A second file of a locked image cannot take the
    // lock, and knows from here that it is this process that holds it.
    void note_locked() const;
    void note_unlocked() const;
    bool locked_by_another_file_here() const;

private:
    explicit ImageFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// "<path>: not a regular file"
common::Error not_regular_file(const std::filesystem::path& path);
// An error of ImageFile::open in the context "opening <path>"; a refusal of
// a file that is not regular names the path already and stays as it is.
common::Error opening_error(const std::filesystem::path& path, common::Error error);

// The system's text for an error code, e.g. "Permission denied".
common::Error os_error(std::error_code code);
std::error_code last_os_error();

}  // namespace sdcard
