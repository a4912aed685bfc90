/*
 * Checks whether an image's first partition holds a readable FAT volume and tallies its files,
 * folders and bytes. open_card_volume() has scan_image() validate the boot sector and partition
 * entry, mount the volume and start a recursive walk. Failures before the walk replace the report
 * with a single problem, while trouble inside the tree is added to the list and the walk goes on.
 * A set of first clusters, a depth limit and a directory limit keep a damaged tree from being
 * walked forever.
 */
#include "sdcard/volume_scan.hpp"

#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "sdcard/image_file.hpp"
#include "sdcard/mbr.hpp"
#include "sdcard/partition_window.hpp"

namespace sdcard {

using common::Error;
using common::Result;

namespace {

// The first clusters of the directories a walk has met.
using Visited = std::unordered_set<std::uint32_t>;

// Walks the directory at `path` (relative to the root) at `depth`, whose
// first cluster is in `visited`; false when the directory limit stops the walk.
bool walk_directory(fat::Volume& volume, const std::string& path, std::uint32_t depth, Visited& visited,
                    VolumeReport& report) {
    // The caller counts a folder before entering it, so the 10,000th is counted but its contents
    // are not read.
    if (report.folders >= scan_directory_limit) return false;
    // The root is depth 0, so folders at depth 64 are still read and those at 65 are reported.
    // Returning true lets the walk go on with the siblings.
    if (depth > scan_depth_limit) {
        report.problems.push_back(
            fmt::format("/{} is more than {} levels deep; the tree is cyclic or corrupt", path, scan_depth_limit));
        return true;
    }
    auto entries = volume.read_dir(path);
    if (!entries) {
        report.problems.push_back(fmt::format("reading /{}: {}", path, entries.error().message()));
        return true;
    }
    for (const fat::DirEntry& entry : *entries) {
        // These entries point at the directory itself and its parent; following them would report
        // every subfolder as a cycle.
        if (entry.name == "." || entry.name == "..") continue;
        if (entry.is_directory()) {
            ++report.folders;
            const std::string inner = path.empty() ? entry.name : path + "/" + entry.name;
            // insert() yields false when the cluster is already in the set. Such a folder has been
            // counted above but is not entered, so its files are not added twice.
            if (!visited.insert(volume.directory_cluster(entry)).second) {
                report.problems.push_back(fmt::format("/{} is a folder met before; the tree is cyclic", inner));
                continue;
            }
            // False passes up through every level, so the limit ends the whole walk and
            // scan_image() reports it once.
            if (!walk_directory(volume, inner, depth + 1, visited, report)) return false;
        } else {
            ++report.files;
            report.bytes += entry.size;
        }
    }
    return true;
}

// Mounts the image's first partition and walks it into `report`.
Result<void> scan_image(const std::filesystem::path& path, VolumeReport& report) {
    auto file = ImageFile::open(path, ImageFile::Mode::read_only);
    if (!file) return file.take_error().context("opening SD image " + path.string());
    auto size = file->size();
    if (!size) return size.take_error();
    std::array<std::uint8_t, 512> sector0{};
    if (!file->read_at(0, sector0) || !has_boot_signature(sector0)) {
        return Error("image has no MBR/boot signature (0x55AA)");
    }
    const PartitionEntry entry = partition_entry0(sector0);
    if (!is_fat_partition(entry, *size)) {
        return Error(fmt::format("no FAT partition in MBR (entry 0 type=0x{:02X}, lba={}, count={})", entry.type,
                                 entry.lba, entry.count));
    }
    // Widening comes before the multiplication because 32-bit arithmetic would wrap: LBA 8,388,608
    // times 512 is exactly 2^32.
    PartitionWindow window(*file, std::uint64_t{entry.lba} * 512, std::uint64_t{entry.count} * 512);
    auto volume = fat::Volume::mount(window);
    if (!volume) return fat::mount_context(volume.error());
    if (!walk_card_tree(*volume, report)) {
        report.problems.push_back(
            fmt::format("stopped after {} directories; the tree is cyclic or corrupt", scan_directory_limit));
    }
    return common::success();
}

}  // namespace

VolumeReport open_card_volume(const std::filesystem::path& image_path) {
    VolumeReport report;
    if (auto scanned = scan_image(image_path, report); !scanned) {
        report = VolumeReport{};
        report.problems.push_back("cannot read a FAT filesystem: " + scanned.error().message());
        return report;
    }
    // Set only after a completed scan; on the failure path above it keeps its default of false.
    report.healthy = report.problems.empty();
    return report;
}

bool walk_card_tree(fat::Volume& volume, VolumeReport& report) {
    // Seeding the set with the root's cluster catches a folder entry that leads back to the root.
    Visited visited{volume.root_directory_cluster()};
    return walk_directory(volume, "", 0, visited, report);
}

}  // namespace sdcard
