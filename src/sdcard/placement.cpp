/*
 * Copies host files and folders into the FAT volume of a card, and gives the FAT layer a
 * byte-addressed view of that card. fat_partition checks sector 0 and returns a stream over the
 * first partition. The volume that place_tree, place_file and create_dir receive is meant to sit
 * on such a stream, so their writes end up as whole sectors in the card's write_overlay. A folder
 * is walked recursively: each directory is created first, then its entries are read from the host
 * and placed one by one. Errors travel up as Result values with the path added as context, and
 * what was placed before an error stays placed.
 */
#include "sdcard/placement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/utf8.hpp"
#include "sdcard/mbr.hpp"

namespace sdcard::placement {

using common::Error;
using common::Result;
namespace fs = std::filesystem;

namespace {

// Byte positions are divided down to 32-bit sector numbers below. Without this cap a position past
// the last u32 sector would wrap round to the start of the card.
constexpr std::uint64_t max_card_bytes = (std::uint64_t{1} << 32) * sector_size;  // u32 sector numbers

// Card paths are handed to the volume relative to its root: "/a/b" becomes "a/b", and "/" or an
// empty path becomes an empty view. The result points into the caller's characters.
std::string_view without_leading_slashes(std::string_view path) {
    const std::size_t start = path.find_first_not_of('/');
    return start == std::string_view::npos ? std::string_view{} : path.substr(start);
}

using common::errno_error;

// Takes a byte position on the card, not within the partition, and reports the sector that holds
// it.
Error unreadable_sector(std::uint64_t at) {
    return Error(fmt::format("cannot read sector {} of the card", at / sector_size));
}

// Reads a regular host file whole without following a symbolic link.
Result<std::vector<std::uint8_t>> read_host_file(const fs::path& path) {
    int fd = -1;
    do {
        // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, even one
        // put there after the folder was listed. O_NONBLOCK keeps the open from hanging on a FIFO.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno_error();
    // Closes the descriptor on every return below, errors included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno_error();
    // The type is tested on the open descriptor, so it describes the very object that is read
    // next, whatever happens to the path meanwhile.
    if (!S_ISREG(st.st_mode)) return Error("not a regular file");
    // FAT keeps a file's size in 32 bits. Testing it here also comes before the buffer of that
    // size is allocated.
    if (static_cast<std::uint64_t>(st.st_size) > UINT32_MAX) {
        return Error(fmt::format("{} bytes are more than a FAT file can hold", st.st_size));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (true) {
        // A full buffer is extended so that read() has room to report the end of the file. For a
        // 100-byte file the first read fills the buffer, it grows to 4196 bytes, the next read
        // returns 0 and the final resize cuts it back to 100.
        if (done == bytes.size()) bytes.resize(done + 4096);  // the file may have grown
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno_error();
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// The placed folder itself has depth 0, so a folder at depth 64 is still accepted and one at depth
// 65 ends the placement. This also bounds the recursion.
Result<void> place_tree_at(fat::Volume& volume, const fs::path& host_dir, std::string_view card_dir,
                           std::uint32_t depth) {
    if (depth > tree_depth_limit) {
        return Error(fmt::format("{} is more than {} levels deep", host_dir.string(), tree_depth_limit));
    }
    // Comes before the listing, so an empty host folder still appears on the card.
    if (auto created = create_dir(volume, card_dir); !created) return created;

    std::error_code error;
    fs::directory_iterator listing(host_dir, error);
    if (error) return Error(error.message()).context("reading " + host_dir.string());
    std::vector<fs::directory_entry> entries;
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        if (error) return Error(error.message());
        entries.push_back(*listing);
    }
    // A failed increment() turns the iterator into the end iterator and leaves the loop, so the
    // error has to be looked at here too. Otherwise a partly read folder would pass as complete.
    if (error) return Error(error.message());
    // The host lists entries in no fixed order; sorting makes the order of creation on the card
    // repeatable.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });

    // With trailing slashes removed, "/" and "/games/" give "/x" and "/games/x" rather than paths
    // with a double slash.
    std::string_view parent = card_dir;
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    for (const fs::directory_entry& entry : entries) {
        const std::string card_path =
            std::string(parent) + "/" + common::utf8_lossy(entry.path().filename().native());
        // symlink_status describes the link itself. A link to a folder is therefore refused below
        // instead of being descended into, which could loop.
        const fs::file_status status = entry.symlink_status(error);
        if (error) return Error(error.message());
        if (status.type() == fs::file_type::directory) {
            if (auto placed = place_tree_at(volume, entry.path(), card_path, depth + 1); !placed) return placed;
            continue;
        }
        const std::string reading = "reading " + entry.path().string();
        if (status.type() == fs::file_type::symlink) return Error("symbolic links are not followed").context(reading);
        if (status.type() != fs::file_type::regular) {
            return Error(fmt::format("{}, not a regular file", common::file_kind(status.type()))).context(reading);
        }
        // The host file is read completely before the card is touched, so a failed read leaves an
        // existing file on the card as it was.
        auto bytes = read_host_file(entry.path());
        if (!bytes) return bytes.take_error().context(reading);
        if (auto placed = place_file(volume, card_path, *bytes); !placed) return placed;
    }
    return common::success();
}

}  // namespace

// A card without a store gets size 0. Comparing `start` first keeps the subtraction from wrapping.
// On a card of 1000 sectors, a range starting at sector 999 with a length of 1024 bytes is cut to
// 512.
CardStream::CardStream(SdCard& card, std::uint64_t start, std::uint64_t length) : card_(&card), start_(start) {
    const std::uint64_t card_bytes =
        std::min(card.store ? card.store->sector_count() * sector_size : 0, max_card_bytes);
    size_ = start >= card_bytes ? 0 : std::min(length, card_bytes - start);
}

bool CardStream::load_sector(std::uint32_t sector, std::span<std::uint8_t, sector_size> out) const {
    std::fill(out.begin(), out.end(), 0);
    // The overlay holds the newer contents and must win over the store. An entry shorter than a
    // sector is followed by the zeros filled in above.
    if (auto kept = card_->write_overlay.find(sector); kept != card_->write_overlay.end()) {
        std::copy_n(kept->second.begin(), std::min(kept->second.size(), sector_size), out.begin());
        return true;
    }
    return !card_->store || card_->store->read_sector(sector, out);
}


Result<void> CardStream::read(std::uint64_t offset, std::span<std::uint8_t> out) {
    // Written as a subtraction because offset + out.size() could overflow. An empty read exactly
    // at the end succeeds.
    if (offset > size_ || out.size() > size_ - offset) return Error("read past the end of the card's partition");
    std::array<std::uint8_t, sector_size> sector{};
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = start_ + offset + done;
        const std::size_t within = at % sector_size;
        // Each pass stops at a sector boundary. With an aligned start, 30 bytes at offset 500 come
        // as 12 bytes from the first sector and 18 from the second.
        const std::size_t count = std::min(sector_size - within, out.size() - done);
        if (!load_sector(static_cast<std::uint32_t>(at / sector_size), sector)) return unreadable_sector(at);
        std::copy_n(sector.begin() + within, count, out.begin() + done);
        done += count;
    }
    return common::success();
}

Result<void> CardStream::write(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (offset > size_ || data.size() > size_ - offset) return Error("write past the end of the card's partition");
    std::size_t done = 0;
    while (done < data.size()) {
        const std::uint64_t at = start_ + offset + done;
        const auto sector = static_cast<std::uint32_t>(at / sector_size);
        const std::size_t within = at % sector_size;
        const std::size_t count = std::min(sector_size - within, data.size() - done);
        std::vector<std::uint8_t> block(sector_size, 0);
        // A partly covered sector is loaded before it is patched, since the overlay entry will
        // replace the whole sector. A fully covered one needs no load.
        if (count < sector_size && !load_sector(sector, std::span<std::uint8_t, sector_size>(block))) {
            return unreadable_sector(at);
        }
        std::copy_n(data.begin() + done, count, block.begin() + within);
        card_->write_overlay[sector] = std::move(block);
        done += count;
    }
    return common::success();
}

Result<CardStream> fat_partition(SdCard& card) {
    std::array<std::uint8_t, sector_size> sector0{};
    CardStream whole(card, 0, sector_size);
    const std::uint64_t card_bytes = card.store ? card.store->sector_count() * sector_size : 0;
    // The size test fails for a card without a store or without sectors. Sector 0 is read through
    // the stream, so a version in the overlay is the one examined, and the entry is decoded only
    // after these tests pass.
    if (whole.size() != sector_size || !whole.read(0, sector0) || !has_fat_partition(sector0, card_bytes)) {
        return Error("the card has no FAT partition");
    }
    const PartitionEntry entry = partition_entry0(sector0);
    // The products are formed in 64 bits: LBA 8388608 already lies at 4 GiB.
    return CardStream(card, std::uint64_t{entry.lba} * sector_size, std::uint64_t{entry.count} * sector_size);
}

Result<void> place_tree(fat::Volume& volume, const fs::path& host_dir, std::string_view card_dir) {
    return place_tree_at(volume, host_dir, card_dir, 0);
}

Result<void> place_file(fat::Volume& volume, std::string_view card_path, std::span<const std::uint8_t> bytes) {
    const std::string creating = fmt::format("creating {} on the card", card_path);
    const std::string writing = fmt::format("writing {} to the card", card_path);
    auto free_clusters = volume.free_clusters();
    if (!free_clusters) return free_clusters.take_error().context(creating);
    const std::uint64_t free_bytes = std::uint64_t{*free_clusters} * volume.cluster_size();
    // Runs before the file is opened, so a refusal for lack of space leaves the card unchanged.
    // With 3 free clusters of 4096 bytes, 12288 bytes pass and 12289 are refused.
    if (free_bytes < bytes.size()) {
        return Error(fmt::format("{} needs {} bytes and the card has {} free", card_path, bytes.size(), free_bytes));
    }
    auto file = volume.open_file(without_leading_slashes(card_path));
    if (!file) return file.take_error().context(creating);
    // Without this, replacing a longer file would leave its old tail behind the new bytes.
    if (auto truncated = file->truncate(); !truncated) return truncated.take_error().context(writing);
    if (auto written = file->write(bytes); !written) return written.take_error().context(writing);
    return file->flush();
}

Result<void> create_dir(fat::Volume& volume, std::string_view card_path) {
    if (auto created = volume.create_dir(without_leading_slashes(card_path)); !created) {
        return created.take_error().context(fmt::format("creating directory {} on the card", card_path));
    }
    return common::success();
}

Error mount_context(const Error& error) { return Error("mounting the card's FAT volume: " + error.to_string()); }

}  // namespace sdcard::placement
