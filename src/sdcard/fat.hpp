#pragma once
// A compact FAT file system over a byte-addressed block device: FAT12, FAT16
// and FAT32 volumes are read, FAT16 and FAT32 volumes also written, with long
// file names. A volume keeps no dirty state of its own except the free-space
// summary, which `File::flush`, `Volume::create_dir` and `Volume::unmount`
// write back.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace sdcard::fat {

inline constexpr std::uint32_t sector_size = 512;

inline constexpr std::uint8_t attr_volume_id = 0x08;
inline constexpr std::uint8_t attr_directory = 0x10;
inline constexpr std::uint8_t attr_archive = 0x20;
inline constexpr std::uint8_t attr_long_name = 0x0F;

// The bytes a volume lives on; offset 0 is the volume's boot sector.
class BlockDevice {
public:
    virtual ~BlockDevice() = default;
    virtual std::uint64_t size() const = 0;
    // Fills all of `out` from `offset`, or fails.
    virtual common::Result<void> read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // Stores all of `data` at `offset`, or fails.
    virtual common::Result<void> write(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
};

enum class FatType { Fat12, Fat16, Fat32 };

struct DirEntry {
    std::string name;  // the long name when there is one, else the short name
    std::array<std::uint8_t, 11> short_name{};
    std::uint8_t attributes = 0;
    std::uint32_t first_cluster = 0;
    std::uint32_t size = 0;
    std::uint64_t entry_offset = 0;  // device offset of the 32-byte short entry

    bool is_directory() const { return (attributes & attr_directory) != 0; }
};

class Volume;

// An open file. It refers to its volume, which must outlive it and stay in place.
class File {
public:
    std::uint32_t size() const { return size_; }
    // Cuts the file at the current position, releasing the clusters after it.
    common::Result<void> truncate();
    // Writes all of `data` at the current position, growing the file as needed.
    common::Result<void> write(std::span<const std::uint8_t> data);
    // Writes the directory entry and the volume's free-space summary.
    common::Result<void> flush();

private:
    friend class Volume;
    File(Volume& volume, const DirEntry& entry)
        : volume_(&volume), entry_offset_(entry.entry_offset), first_cluster_(entry.first_cluster),
          size_(entry.size) {}

    Volume* volume_;
    std::uint64_t entry_offset_;
    std::uint32_t first_cluster_;
    std::uint32_t size_;
    std::uint32_t position_ = 0;
};

class Volume {
public:
    // Reads and checks the boot sector and, on FAT32, the FsInfo sector.
    static common::Result<Volume> mount(BlockDevice& device);

    FatType type() const { return type_; }
    std::uint32_t cluster_size() const { return cluster_bytes_; }
    std::uint32_t cluster_count() const { return cluster_count_; }
    // Free clusters: the FsInfo figure when the volume has a plausible one,
    // otherwise counted in the FAT once.
    common::Result<std::uint32_t> free_clusters();

    // Paths are '/'-separated from the root; empty components are ignored,
    // so "" and "/" name the root. Names compare without regard to ASCII case.

    // The entries of a directory in on-disk order ("." and ".." included,
    // volume labels left out).
    common::Result<std::vector<DirEntry>> read_dir(std::string_view path);
    // The root directory's first cluster (0 for the fixed root of FAT12/16).
    std::uint32_t root_directory_cluster() const { return root_cluster(); }
    // The first cluster of a directory entry's contents (0 for the fixed root of FAT12/16).
    std::uint32_t directory_cluster(const DirEntry& entry) const;
    // Creates a directory in an existing parent; an existing directory is kept.
    common::Result<void> create_dir(std::string_view path);
    // Opens a file in an existing directory, creating an empty one when missing.
    common::Result<File> open_file(std::string_view path);
    // The whole contents of an existing file of at most `max_size` bytes.
    common::Result<std::vector<std::uint8_t>> read_file(std::string_view path, std::uint32_t max_size);
    // Writes the free-space summary back.
    common::Result<void> unmount();

private:
    friend class File;
    // A directory read whole, with where each of its clusters lies.
    struct LoadedDir {
        std::uint32_t first_cluster = 0;  // 0 for the fixed root of FAT12/16
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint64_t> chunk_offsets;
        std::uint32_t chunk_bytes = 0;

        std::size_t slot_count() const { return bytes.size() / 32; }
        std::uint64_t slot_offset(std::size_t slot) const {
            std::uint64_t at = std::uint64_t{slot} * 32;
            return chunk_offsets[at / chunk_bytes] + at % chunk_bytes;
        }
    };

    explicit Volume(BlockDevice& device) : device_(&device) {}

    common::Result<void> require_writable() const;
    std::uint64_t cluster_offset(std::uint32_t cluster) const;
    std::uint32_t root_cluster() const { return type_ == FatType::Fat32 ? root_cluster_ : 0; }

    // FAT entries.
    bool is_end_of_chain(std::uint32_t value) const;
    std::uint32_t end_of_chain() const;
    common::Result<std::uint32_t> fat_entry(std::uint32_t cluster);
    common::Result<void> set_fat_entry(std::uint32_t cluster, std::uint32_t value);
    // The cluster after `cluster`, nullopt at the end of the chain.
    common::Result<std::optional<std::uint32_t>> next_cluster(std::uint32_t cluster);
    common::Result<std::uint32_t> allocate_cluster(std::uint32_t previous);
    common::Result<void> release_chain(std::uint32_t first);
    common::Result<void> zero_cluster(std::uint32_t cluster);
    common::Result<void> write_fs_info();

    // The contents of a file's entry, read along its cluster chain.
    common::Result<std::vector<std::uint8_t>> read_contents(const DirEntry& entry);

    // Directories.
    common::Result<LoadedDir> load_dir(std::uint32_t cluster);
    common::Result<std::uint32_t> resolve_dir(const std::vector<std::string>& components);
    common::Result<std::optional<DirEntry>> find_entry(std::uint32_t dir_cluster, std::string_view name);
    // A path's last component in its resolved parent directory, when there.
    struct Located {
        std::uint32_t parent = 0;
        std::string name;
        std::optional<DirEntry> entry;
    };
    common::Result<Located> locate(std::string_view path);
    common::Result<DirEntry> add_entry(std::uint32_t dir_cluster, std::string_view name, std::uint8_t attributes,
                                       std::uint32_t first_cluster);

    BlockDevice* device_;
    FatType type_ = FatType::Fat32;
    std::uint32_t sectors_per_cluster_ = 0;
    std::uint32_t cluster_bytes_ = 0;
    std::uint32_t cluster_count_ = 0;
    std::uint32_t fat_count_ = 0;
    std::uint64_t fat_offset_ = 0;
    std::uint64_t fat_bytes_ = 0;
    std::uint64_t root_offset_ = 0;  // fixed root directory of FAT12/16
    std::uint64_t root_bytes_ = 0;
    std::uint32_t root_cluster_ = 0;  // FAT32 root directory
    std::uint64_t data_offset_ = 0;
    std::uint64_t fs_info_offset_ = 0;  // 0 when the volume has none
    std::optional<std::uint32_t> free_count_;
    std::uint32_t next_free_ = 2;

    // One block of the first FAT, kept for reads.
    static constexpr std::uint32_t fat_cache_bytes = 8 * sector_size;
    std::array<std::uint8_t, fat_cache_bytes> fat_cache_{};
    std::uint64_t fat_cache_start_ = UINT64_MAX;
};

// "mounting FAT volume: <error>"
common::Error mount_context(const common::Error& error);

}  // namespace sdcard::fat
