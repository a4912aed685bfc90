// Mounting, the FAT itself, cluster allocation and file contents.

#include "sdcard/fat.hpp"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "common/little_endian.hpp"
#include "sdcard/fat_layout.hpp"

namespace sdcard::fat {

using common::Error;
using common::Result;
namespace lay = layout;

namespace {

// Largest number of data clusters for each type. The highest cluster number is the count plus one,
// since numbering starts at 2, so even a full volume keeps its numbers below the bad-cluster and
// end-of-chain marks: 4084 clusters end at 0xFF5.
constexpr std::uint32_t fat12_max_clusters = 4084;
constexpr std::uint32_t fat16_max_clusters = 65524;
constexpr std::uint32_t fat32_max_clusters = 0x0FFFFFF5;

// In bits because FAT12 packs two entries into three bytes, which a whole number of bytes per
// entry could not express.
std::uint32_t entry_bits(FatType type) {
    switch (type) {
        case FatType::Fat12: return 12;
        case FatType::Fat16: return 16;
        case FatType::Fat32: return 32;
    }
    return 32;
}

}  // namespace

Error mount_context(const Error& error) { return Error("mounting FAT volume: " + error.to_string()); }

// Every size from the boot sector is widened to 64 bits before it is multiplied, so large field
// values cannot wrap past the checks. Nothing on the device is changed.
Result<Volume> Volume::mount(BlockDevice& device) {
    std::array<std::uint8_t, sector_size> boot{};
    if (device.size() < sector_size) return Error("device too small for a boot sector");
    if (auto read = device.read(0, boot); !read) return read.take_error().context("reading the boot sector");
    if (boot[lay::signature] != 0x55 || boot[lay::signature + 1] != 0xAA) {
        return Error("boot sector has no 0x55AA signature");
    }
    const std::uint32_t bytes_per_sector = common::read_u16le(boot, lay::bytes_per_sector);
    if (bytes_per_sector != sector_size) return Error(fmt::format("unsupported sector size {}", bytes_per_sector));
    const std::uint32_t per_cluster = boot[lay::sectors_per_cluster];
    // A single set bit also rules out zero, which keeps the division that yields the cluster count
    // valid.
    if (!std::has_single_bit(per_cluster)) {
        return Error(fmt::format("invalid sectors per cluster {}", per_cluster));
    }
    const std::uint64_t reserved = common::read_u16le(boot, lay::reserved_sectors);
    const std::uint64_t fats = boot[lay::fat_count];
    if (reserved == 0) return Error("no reserved sectors");
    if (fats == 0) return Error("no FAT copies");
    const std::uint16_t total16 = common::read_u16le(boot, lay::total_sectors_16);
    // The 16-bit field wins when it is set; the 32-bit one counts only when the other is zero. The
    // FAT size below follows the same rule.
    const std::uint64_t total = total16 != 0 ? total16 : common::read_u32le(boot, lay::total_sectors_32);
    const std::uint16_t fat16 = common::read_u16le(boot, lay::fat_sectors_16);
    const std::uint64_t fat_sectors = fat16 != 0 ? fat16 : common::read_u32le(boot, lay::fat_sectors_32);
    // FAT32 is recognised by its empty 16-bit FAT size, not by the cluster count; the count only
    // separates FAT12 from FAT16 further down.
    const bool fat32 = fat16 == 0;
    const std::uint64_t root_entries = common::read_u16le(boot, lay::root_entries);
    if (total == 0) return Error("volume has no sectors");
    if (fat_sectors == 0) return Error("FAT has no sectors");
    if (fat32 && root_entries != 0) return Error("FAT32 volume declares a fixed root directory");
    if (!fat32 && root_entries == 0) return Error("FAT12/16 volume has no root directory");
    if (total * sector_size > device.size()) {
        return Error(fmt::format("volume of {} sectors is larger than its device ({} bytes)", total, device.size()));
    }
    // Rounded up to whole sectors: 512 entries of 32 bytes take 32 sectors, and 513 would take 33.
    // On FAT32 this is 0, as the root lies in the data area.
    const std::uint64_t root_sectors = (root_entries * lay::entry_size + sector_size - 1) / sector_size;
    const std::uint64_t data_start = reserved + fats * fat_sectors + root_sectors;
    // Must come before the subtraction below, which would wrap to a huge cluster count if the
    // metadata filled the volume.
    if (data_start >= total) return Error("no room for data clusters");
    // Trailing sectors that do not fill a whole cluster are dropped.
    const std::uint64_t clusters = (total - data_start) / per_cluster;
    if (clusters == 0) return Error("no room for data clusters");

    Volume volume(device);
    if (fat32) {
        if (clusters > fat32_max_clusters) return Error(fmt::format("too many clusters ({}) for FAT32", clusters));
        volume.type_ = FatType::Fat32;
    } else if (clusters <= fat12_max_clusters) {
        volume.type_ = FatType::Fat12;
    } else if (clusters <= fat16_max_clusters) {
        volume.type_ = FatType::Fat16;
    } else {
        return Error(fmt::format("too many clusters ({}) for FAT16", clusters));
    }
    // Entries 0 and 1 belong to no cluster, hence the two extra. A one-sector FAT12 table holds
    // 4096 / 12 = 341 entries and so serves at most 339 clusters. This check lets later lookups of
    // valid cluster numbers stay inside the FAT.
    if (fat_sectors * sector_size * 8 / entry_bits(volume.type_) < clusters + 2) {
        return Error(fmt::format("FAT of {} sectors is too small for {} clusters", fat_sectors, clusters));
    }
    volume.sectors_per_cluster_ = per_cluster;
    volume.cluster_bytes_ = per_cluster * sector_size;
    volume.cluster_count_ = static_cast<std::uint32_t>(clusters);
    volume.fat_count_ = static_cast<std::uint32_t>(fats);
    volume.fat_offset_ = reserved * sector_size;
    volume.fat_bytes_ = fat_sectors * sector_size;
    volume.root_offset_ = (reserved + fats * fat_sectors) * sector_size;
    volume.root_bytes_ = root_entries * lay::entry_size;
    volume.data_offset_ = data_start * sector_size;

    if (fat32) {
        if (common::read_u16le(boot, lay::fat32_version) != 0) return Error("unsupported FAT32 version");
        volume.root_cluster_ = common::read_u32le(boot, lay::root_cluster);
        // Valid cluster numbers run from 2 to the count plus one, the range that is checked
        // throughout the volume code.
        if (volume.root_cluster_ < 2 || volume.root_cluster_ > clusters + 1) {
            return Error(fmt::format("root directory cluster {} is out of range", volume.root_cluster_));
        }
        const std::uint64_t info_sector = common::read_u16le(boot, lay::fs_info_sector);
        // Sector 0 is the boot sector, so it cannot hold FsInfo; this also leaves offset 0 free to
        // mean "no FsInfo" in write_fs_info.
        if (info_sector == 0 || info_sector >= reserved) {
            return Error(fmt::format("FsInfo sector {} is outside the reserved area", info_sector));
        }
        std::array<std::uint8_t, sector_size> info{};
        volume.fs_info_offset_ = info_sector * sector_size;
        if (auto read = device.read(volume.fs_info_offset_, info); !read) {
            return read.take_error().context("reading the FsInfo sector");
        }
        if (common::read_u32le(info, lay::fs_info_lead) != lay::fs_info_lead_value ||
            common::read_u32le(info, lay::fs_info_struct) != lay::fs_info_struct_value ||
            common::read_u32le(info, lay::fs_info_trail) != lay::fs_info_trail_value) {
            return Error("FsInfo sector has bad signatures");
        }
        const std::uint32_t free_count = common::read_u32le(info, lay::fs_info_free_count);
        // The count is only a hint. A figure above the cluster count leaves `free_count_` empty,
        // and free_clusters then counts for itself.
        if (free_count <= clusters) volume.free_count_ = free_count;
        const std::uint32_t next_free = common::read_u32le(info, lay::fs_info_next_free);
        // An out-of-range hint is ignored and the search starts at 2. allocate_cluster subtracts 2
        // from this value, so it must not drop below that.
        if (next_free >= 2 && next_free <= clusters + 1) volume.next_free_ = next_free;
    }
    return volume;
}

// Each path that changes the FAT or a directory has to pass here first: set_fat_entry treats
// whatever is not FAT16 as four-byte entries and would damage a FAT12 table.
Result<void> Volume::require_writable() const {
    if (type_ == FatType::Fat12) return Error("writing FAT12 volumes is not supported");
    return common::success();
}

// `cluster` must be at least 2, or the subtraction wraps. With 4096-byte clusters, cluster 5 lies
// 3 * 4096 = 12288 bytes into the data area.
std::uint64_t Volume::cluster_offset(std::uint32_t cluster) const {
    return data_offset_ + std::uint64_t{cluster - 2} * cluster_bytes_;
}

// A whole range of values ends a chain, not just the one end_of_chain writes. The bad-cluster mark
// just below it (0xFF7 on FAT12) is no end; next_cluster rejects it as out of range.
bool Volume::is_end_of_chain(std::uint32_t value) const {
    switch (type_) {
        case FatType::Fat12: return value >= 0xFF8;
        case FatType::Fat16: return value >= 0xFFF8;
        case FatType::Fat32: return value >= 0x0FFFFFF8;
    }
    return true;
}

std::uint32_t Volume::end_of_chain() const {
    return type_ == FatType::Fat16 ? 0xFFFF : lay::fat32_entry_mask;
}

// Looks the entry up in the first FAT copy, through a one-block cache. The caller must pass a
// valid cluster number, as the range is not checked here. A FAT12 entry starts at one and a half
// times its number: clusters 4 and 5 start at bytes 6 and 7 and share byte 7.
Result<std::uint32_t> Volume::fat_entry(std::uint32_t cluster) {
    const std::uint64_t at = type_ == FatType::Fat12   ? cluster + cluster / 2
                             : type_ == FatType::Fat16 ? std::uint64_t{cluster} * 2
                                                       : std::uint64_t{cluster} * 4;
    const std::uint32_t width = type_ == FatType::Fat32 ? 4 : 2;
    std::array<std::uint8_t, 4> bytes{};
    const std::uint64_t block = at / fat_cache_bytes * fat_cache_bytes;
    // Only a FAT12 entry can straddle two blocks: cluster 2730 starts at byte 4095 and needs byte
    // 4096 too. Such an entry is read directly and leaves the cache alone.
    if (at + width <= block + fat_cache_bytes) {
        if (block != fat_cache_start_) {
            // The last block of the FAT may be shorter than the cache; reading a full block there
            // would run into whatever follows this FAT copy.
            const std::uint64_t length = std::min<std::uint64_t>(fat_cache_bytes, fat_bytes_ - block);
            // Marked empty before the read, so that a failed read that has overwritten part of the
            // buffer is not taken for the old block later.
            fat_cache_start_ = UINT64_MAX;
            if (auto read = device_->read(fat_offset_ + block, std::span(fat_cache_).first(length)); !read) {
                return read.take_error().context("reading the FAT");
            }
            fat_cache_start_ = block;
        }
        std::copy_n(fat_cache_.begin() + (at - block), width, bytes.begin());
    } else if (auto read = device_->read(fat_offset_ + at, std::span(bytes).first(width)); !read) {
        return read.take_error().context("reading the FAT");
    }
    switch (type_) {
        case FatType::Fat12: {
            const std::uint32_t pair = common::read_u16le(bytes, 0);
            // An even cluster owns the low 12 bits of the pair, an odd one the high 12.
            return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
        }
        case FatType::Fat16: return common::read_u16le(bytes, 0);
        case FatType::Fat32: return common::read_u32le(bytes, 0) & lay::fat32_entry_mask;
    }
    return 0u;
}

// Writes the entry to every FAT copy at once, then patches the cached block so that the next
// fat_entry sees the new value. Valid for FAT16 and FAT32 only.
Result<void> Volume::set_fat_entry(std::uint32_t cluster, std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    std::uint64_t at = 0;
    std::uint32_t width = 0;
    if (type_ == FatType::Fat16) {
        at = std::uint64_t{cluster} * 2;
        width = 2;
        common::write_u16le(bytes, 0, static_cast<std::uint16_t>(value));
    } else {
        // The top four bits of a FAT32 entry are reserved and kept.
        at = std::uint64_t{cluster} * 4;
        width = 4;
        std::array<std::uint8_t, 4> old{};
        if (auto read = device_->read(fat_offset_ + at, old); !read) return read.take_error().context("reading the FAT");
        common::write_u32le(bytes, 0, (common::read_u32le(old, 0) & ~lay::fat32_entry_mask) | (value & lay::fat32_entry_mask));
    }
    // The copies lie back to back, `fat_bytes_` apart, and the entry has the same position in
    // each.
    for (std::uint32_t copy = 0; copy < fat_count_; ++copy) {
        if (auto written = device_->write(fat_offset_ + copy * fat_bytes_ + at, std::span(bytes).first(width));
            !written) {
            return written.take_error().context("writing the FAT");
        }
    }
    if (fat_cache_start_ != UINT64_MAX && at >= fat_cache_start_ && at + width <= fat_cache_start_ + fat_cache_bytes) {
        std::copy_n(bytes.begin(), width, fat_cache_.begin() + (at - fat_cache_start_));
    }
    return common::success();
}

// Turns a raw entry into a step along a chain. A free entry (0), a 1, the bad-cluster mark and
// numbers past the volume are errors, so a cluster returned here can go straight to
// cluster_offset.
Result<std::optional<std::uint32_t>> Volume::next_cluster(std::uint32_t cluster) {
    auto value = fat_entry(cluster);
    if (!value) return value.take_error();
    if (is_end_of_chain(*value)) return std::optional<std::uint32_t>{};
    if (*value < 2 || *value > cluster_count_ + 1) {
        return Error(fmt::format("cluster {} links to invalid cluster {:#x}", cluster, *value));
    }
    return std::optional<std::uint32_t>{*value};
}

Result<std::uint32_t> Volume::free_clusters() {
    // The full scan runs once at most; afterwards allocate_cluster and release_chain keep the
    // figure up to date.
    if (!free_count_) {
        std::uint32_t count = 0;
        for (std::uint32_t cluster = 2; cluster <= cluster_count_ + 1; ++cluster) {
            auto value = fat_entry(cluster);
            if (!value) return value.take_error();
            if (*value == 0) ++count;
        }
        free_count_ = count;
    }
    return *free_count_;
}

// Takes the first free cluster at or after `next_free_` and appends it to `previous`, or starts a
// new chain when that is 0. The cluster's old contents stay; callers that need zeros use
// zero_cluster.
Result<std::uint32_t> Volume::allocate_cluster(std::uint32_t previous) {
    if (free_count_ && *free_count_ == 0) return Error("the volume is full");
    for (std::uint32_t i = 0; i < cluster_count_; ++i) {
        // Wraps round the valid numbers: with 100 clusters and `next_free_` at 101, the search
        // tries 101, then 2, 3 and so on.
        const std::uint32_t cluster = 2 + (next_free_ - 2 + i) % cluster_count_;
        auto value = fat_entry(cluster);
        if (!value) return value.take_error();
        if (*value != 0) continue;
        // The new cluster is marked as an end before anything links to it. If the link then fails,
        // the old chain still ends where it did and only one cluster is lost.
        if (auto set = set_fat_entry(cluster, end_of_chain()); !set) return set.take_error();
        if (previous != 0) {
            if (auto link = set_fat_entry(previous, cluster); !link) return link.take_error();
        }
        next_free_ = cluster == cluster_count_ + 1 ? 2 : cluster + 1;
        if (free_count_) --*free_count_;
        return cluster;
    }
    // The search has seen each entry in use, so a wrong hint is corrected and the next call fails
    // without scanning.
    free_count_ = 0;
    return Error("the volume is full");
}

// Frees the clusters from `first` on. The link is read before its entry is cleared, since clearing
// destroys it. A chain that loops back meets an entry already set to 0, which next_cluster
// reports. `next_free_` stays put, so freed clusters behind it are reused once the search wraps
// round.
Result<void> Volume::release_chain(std::uint32_t first) {
    std::uint32_t cluster = first;
    for (std::uint32_t steps = 0; steps < cluster_count_; ++steps) {
        auto next = next_cluster(cluster);
        if (!next) return next.take_error();
        if (auto set = set_fat_entry(cluster, 0); !set) return set.take_error();
        if (free_count_) ++*free_count_;
        if (!*next) return common::success();
        cluster = **next;
    }
    return Error(fmt::format("cluster chain from {} does not end", first));
}

Result<void> Volume::zero_cluster(std::uint32_t cluster) {
    const std::vector<std::uint8_t> zeros(cluster_bytes_, 0);
    return device_->write(cluster_offset(cluster), zeros);
}

// Reads the sector first and changes two fields, so its signatures and remaining bytes survive.
// FAT12 and FAT16 volumes have no such sector and succeed without doing anything.
Result<void> Volume::write_fs_info() {
    if (fs_info_offset_ == 0) return common::success();
    std::array<std::uint8_t, sector_size> info{};
    if (auto read = device_->read(fs_info_offset_, info); !read) return read.take_error().context("reading FsInfo");
    common::write_u32le(info, lay::fs_info_free_count, free_count_.value_or(lay::fs_info_unknown));
    common::write_u32le(info, lay::fs_info_next_free, next_free_);
    if (auto written = device_->write(fs_info_offset_, info); !written) {
        return written.take_error().context("writing FsInfo");
    }
    return common::success();
}

Result<void> Volume::unmount() { return write_fs_info(); }

// The entry's size decides how much is read: 10000 bytes in 4096-byte clusters come as 4096, 4096
// and 1808. An empty file needs no cluster. The buffer is allocated up front, so callers should
// bound the size first, as read_file does.
Result<std::vector<std::uint8_t>> Volume::read_contents(const DirEntry& entry) {
    std::vector<std::uint8_t> bytes(entry.size);
    std::uint32_t cluster = entry.first_cluster;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Matters for the first cluster, which comes unchecked from the directory entry; later
        // ones have passed next_cluster.
        if (cluster < 2 || cluster > cluster_count_ + 1) return Error(fmt::format("invalid cluster {:#x}", cluster));
        const std::size_t count = std::min<std::size_t>(cluster_bytes_, bytes.size() - done);
        if (auto read = device_->read(cluster_offset(cluster), std::span(bytes).subspan(done, count)); !read) {
            return read.take_error();
        }
        done += count;
        if (done == bytes.size()) break;
        auto next = next_cluster(cluster);
        if (!next) return next.take_error();
        if (!*next) return Error(fmt::format("the cluster chain ends after {} of {} bytes", done, bytes.size()));
        cluster = **next;
    }
    return bytes;
}

// Changes the FAT at once, but the directory entry keeps the old size and first cluster until
// flush is called.
Result<void> File::truncate() {
    if (auto writable = volume_->require_writable(); !writable) return writable;
    if (first_cluster_ == 0) return common::success();
    if (position_ == 0) {
        if (auto released = volume_->release_chain(first_cluster_); !released) return released;
        first_cluster_ = 0;
    } else {
        // Keep the clusters that hold the first `position_` bytes.
        std::uint32_t last = first_cluster_;
        // Links to follow to the last cluster kept. With 4096-byte clusters, position 4096 gives 0
        // and 4097 gives 1; the branch above has already dealt with position 0, which would wrap
        // here.
        const std::uint32_t keep = (position_ - 1) / volume_->cluster_bytes_;
        for (std::uint32_t i = 0; i < keep; ++i) {
            auto next = volume_->next_cluster(last);
            if (!next) return next.take_error();
            if (!*next) break;
            last = **next;
        }
        auto after = volume_->next_cluster(last);
        if (!after) return after.take_error();
        if (*after) {
            // The kept part is ended before the tail is freed, so it does not point at clusters
            // that may be handed out again.
            if (auto cut = volume_->set_fat_entry(last, volume_->end_of_chain()); !cut) return cut;
            if (auto released = volume_->release_chain(**after); !released) return released;
        }
    }
    size_ = std::min(size_, position_);
    return common::success();
}

// Overwrites existing clusters and allocates more at the end of the chain. Only data and FAT reach
// the device here; the new size and first cluster are recorded by flush.
Result<void> File::write(std::span<const std::uint8_t> data) {
    if (auto writable = volume_->require_writable(); !writable) return writable;
    if (data.empty()) return common::success();
    // Added in 64 bits, because the directory entry stores the size in 32 bits and the sum could
    // wrap.
    if (std::uint64_t{position_} + data.size() > UINT32_MAX) return Error("file too large for FAT");
    Volume& volume = *volume_;
    const std::uint32_t cluster_bytes = volume.cluster_bytes_;

    // The cluster holding `position_`, extending the chain up to it.
    if (first_cluster_ == 0) {
        auto first = volume.allocate_cluster(0);
        if (!first) return first.take_error();
        first_cluster_ = *first;
    }
    std::uint32_t cluster = first_cluster_;
    // Walks from the start of the file on each call. The chain can be one cluster short when the
    // previous write ended exactly on a cluster boundary, which is why this loop may allocate.
    for (std::uint32_t i = 0; i < position_ / cluster_bytes; ++i) {
        auto next = volume.next_cluster(cluster);
        if (!next) return next.take_error();
        if (*next) {
            cluster = **next;
            continue;
        }
        auto added = volume.allocate_cluster(cluster);
        if (!added) return added.take_error();
        cluster = *added;
    }

    std::size_t done = 0;
    while (true) {
        // Nonzero on the first pass at most. Writing 10000 bytes at position 5000 with 4096-byte
        // clusters starts 904 bytes in and goes out as 3192, 4096 and 2712 bytes.
        const std::uint32_t within = position_ % cluster_bytes;
        const std::size_t count = std::min<std::size_t>(cluster_bytes - within, data.size() - done);
        if (auto written = volume.device_->write(volume.cluster_offset(cluster) + within, data.subspan(done, count));
            !written) {
            return written;
        }
        done += count;
        // Position and size advance with each piece, so after a failure they cover just the pieces
        // that were written.
        position_ += static_cast<std::uint32_t>(count);
        size_ = std::max(size_, position_);
        // Leaves before looking for another cluster, so data ending on a boundary does not
        // allocate one that stays unused.
        if (done == data.size()) return common::success();
        auto next = volume.next_cluster(cluster);
        if (!next) return next.take_error();
        if (*next) {
            cluster = **next;
        } else {
            auto added = volume.allocate_cluster(cluster);
            if (!added) return added.take_error();
            cluster = *added;
        }
    }
}

}  // namespace sdcard::fat
