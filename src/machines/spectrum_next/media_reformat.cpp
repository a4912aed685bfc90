// Reformatting the image behind an SD slot: one MBR partition from sector
// 2048 to the end of the file, holding a fresh FAT volume.

#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "common/little_endian.hpp"
#include "common/log.hpp"
#include "machines/spectrum_next/machine.hpp"
#include "sdcard/format.hpp"
#include "sdcard/image_file.hpp"
#include "sdcard/lib.hpp"
#include "sdcard/partition_window.hpp"

namespace machines::spectrum_next {

namespace {

// Replaces the contents of a writable card's image file and puts the card back. reformat_sd ejects
// the card first, because rewrite_image opens and locks the same file itself. The volume is
// formatted before the partition table is written, and the file is synced before it is opened
// again as a card. If rewriting fails, the slot stays empty.
constexpr std::uint64_t kPartitionStart = 2048;  // sectors
// (2048 + 1) * 512 = 1049088 bytes, a partition of one sector. The check against it also keeps the
// subtraction that gives `count` from wrapping.
constexpr std::uint64_t kSmallestImage = kPartitionStart * sdcard::sector_size + sdcard::sector_size;
constexpr std::uint8_t kFat32Lba = 0x0C;

// Sector 0 with partition entry 0 alone: type, start and count.
std::array<std::uint8_t, sdcard::sector_size> single_partition_mbr(std::uint32_t count) {
    // Zeroed, so the other three partition entries read as unused.
    std::array<std::uint8_t, sdcard::sector_size> mbr{};
    // Entry 0 begins at byte 446: its type is at +4, its start at +8 and its count at +12.
    mbr[450] = kFat32Lba;
    common::write_u32le(mbr, 454, static_cast<std::uint32_t>(kPartitionStart));
    common::write_u32le(mbr, 458, count);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    return mbr;
}

// Formats the file at `path`; the file's lock is held until it is closed here.
common::Result<void> rewrite_image(const std::filesystem::path& path) {
    auto opened = sdcard::ImageFile::open(path, sdcard::ImageFile::Mode::read_write);
    if (!opened) return sdcard::opening_error(path, opened.take_error());
    const sdcard::ImageFile file = std::move(*opened);
    if (const std::error_code error = sdcard::lock_image_file(file)) {
        return sdcard::format::locked_context(path, error);
    }
    auto size = file.size();
    if (!size) return size.take_error();
    if (*size < kSmallestImage) return common::Error("image too small to hold a partition");

    // A 64 MiB image has 131072 sectors and leaves 129024 for the partition. A partial sector at
    // the end is dropped by the division.
    const std::uint64_t count = *size / sdcard::sector_size - kPartitionStart;
    sdcard::PartitionWindow window(file, kPartitionStart * sdcard::sector_size, count * sdcard::sector_size);
    if (auto formatted = sdcard::format::format_fat32(window); !formatted) {
        return sdcard::format::format_context(formatted.error());
    }
    // The formatter refuses volumes of more than 2^32 - 1 sectors.
    const auto mbr = single_partition_mbr(static_cast<std::uint32_t>(count));
    // The window begins at sector 2048, so until this write sector 0 is untouched, also when
    // formatting fails.
    if (const std::error_code error = file.write_at(0, mbr)) return sdcard::os_error(error);
    int synced = 0;
    // A signal can interrupt fsync with EINTR; only then is it called again.
    do {
        synced = ::fsync(file.fd());
    } while (synced != 0 && errno == EINTR);
    if (synced != 0) return sdcard::os_error(sdcard::last_os_error());
    common::log::get("sdcard::fat")->info("[sdcard] reformatted image {}", path.string());
    return common::success();
}

}  // namespace

common::Result<void> SpectrumNext::reformat_sd(std::uint8_t slot) {
    // A slot above 1 gives a null card and so the same error as an empty one.
    const sdcard::SdCard* card = slot <= 1 ? spi.slot(slot).get() : nullptr;
    if (!card || !card->image_path) {
        return common::Error(fmt::format("SD slot {} is empty — nothing to reformat", slot));
    }
    // A copy, because eject_sd destroys the card that owns the path.
    const std::filesystem::path path = *card->image_path;
    // This also refuses a card that placing files or restoring a state has made copy-on-write.
    if (card->read_only) {
        return common::Error(fmt::format("SD slot {} is read-only — not reformatting {}", slot, path.string()));
    }
    eject_sd(slot);
    if (auto rewritten = rewrite_image(path); !rewritten) return rewritten;
    common::log::get("machines::spectrum_next::media")->info("reformatted SD slot {} ({})", slot, path.string());
    // Not strict: an image that can now only be opened copy-on-write is still attached.
    return install_sd_card(slot, path, false, false);
}

}  // namespace machines::spectrum_next
