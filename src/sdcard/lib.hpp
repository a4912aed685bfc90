#pragma once
// Opening an SD image as a card: containers are recognised by their first
// bytes; a raw image the host uses (loop device, another process's lock)
// opens copy-on-write; the partition table is checked and logged.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "common/result.hpp"
#include "sdcard/host_use.hpp"
#include "sdcard/protocol.hpp"

namespace sdcard {

// A new card over the image. `host_paths` locates /sys/block and /proc/mounts.
common::Result<std::unique_ptr<SdCard>> open_sd_image(const std::filesystem::path& path, bool read_only_requested,
                                                      const HostPaths& host_paths = {});

// An exclusive advisory lock on the whole file, retried for about 300 ms
// while another holder has it; the error of the last attempt otherwise.
std::error_code lock_image_file(const ImageFile& file);

// While another machine may open the card's image: its writes are made
// durable and its lock is let go. Taking it back locks the image again; when
// another holder has it by then, the card goes copy-on-write (warned) so that
// it never writes under them.
void release_image(SdCard& card);
void retake_image(SdCard& card);

// What tells an image file from a later version of it: its size and the
// time it was last written.
struct ImageStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const ImageStamp&) const = default;
};

// The stamp of the card's image file now; none for a card without a file,
// or when the file cannot be examined.
std::optional<ImageStamp> image_stamp(const SdCard& card);

}  // namespace sdcard
