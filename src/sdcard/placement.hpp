#pragma once
// Placing host files and folders into the FAT volume of a card. Everything
// goes into the card's copy-on-write overlay; the card's store is only read.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "sdcard/fat.hpp"
#include "sdcard/protocol.hpp"

namespace sdcard::placement {

// A byte range of a card (normally its FAT partition) as the FAT layer sees
// it. Each sector reads from the card's write_overlay when it is there, else
// from its store (zeros without one); writes put whole sectors into the
// overlay, reading and patching partly written ones.
class CardStream final : public fat::BlockDevice {
public:
    // `card` is used exclusively while the stream exists; the range is cut
    // to the card's size.
    CardStream(SdCard& card, std::uint64_t start, std::uint64_t length);

    std::uint64_t size() const override { return size_; }
    common::Result<void> read(std::uint64_t offset, std::span<std::uint8_t> out) override;
    common::Result<void> write(std::uint64_t offset, std::span<const std::uint8_t> data) override;

private:
    // False when the store cannot give the sector.
    bool load_sector(std::uint32_t sector, std::span<std::uint8_t, sector_size> out) const;

    SdCard* card_;
    std::uint64_t start_;
    std::uint64_t size_;
};

// The card's first partition, when its sector 0 describes a FAT partition
// that lies on the card; fails with "the card has no FAT partition" else.
common::Result<CardStream> fat_partition(SdCard& card);

// Host folders deeper than this below the placed folder are refused.
inline constexpr std::uint32_t tree_depth_limit = 64;

// Creates `card_dir` and places every entry of `host_dir` into it in byte
// order of the names, folders recursively. Symbolic links are not followed
// and special files are refused. The first error ends the placement.
common::Result<void> place_tree(fat::Volume& volume, const std::filesystem::path& host_dir,
                                std::string_view card_dir);

// Creates or replaces the file at `card_path` with `bytes`, after checking
// that the free space can hold them.
common::Result<void> place_file(fat::Volume& volume, std::string_view card_path, std::span<const std::uint8_t> bytes);

// Creates the directory at `card_path`; an existing one is kept.
common::Result<void> create_dir(fat::Volume& volume, std::string_view card_path);

// "mounting the card's FAT volume: <error>"
common::Error mount_context(const common::Error& error);

}  // namespace sdcard::placement
