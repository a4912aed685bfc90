/*
 * Serves an SD image as fixed-size sectors, either from bytes in memory or straight from a file.
 * Each request is checked against the sector count, then turned into a byte offset. Writes go to
 * the file at once, while flush() passes the sync to the worker or does it on the spot. Writable
 * files also enter a process-wide list of weak pointers, so sync_writable_images() can reach them
 * without their stores.
 */
#include "sdcard/store.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "common/log.hpp"

namespace sdcard {
namespace {

const common::log::Logger& store_log() {
    static const auto log = common::log::get("sdcard::store");
    return log;
}

// The caller owns `warned`, so each store logs its first out-of-range access and refuses later
// ones silently.
void warn_past_end(bool& warned, std::uint32_t sector, std::uint64_t sectors) {
    if (warned) return;
    warned = true;
    store_log()->warn("[sdcard] sector {} is past the end of the image ({} sectors); refused", sector, sectors);
}

// The writable images open now, for a program that exits without their owners.
struct WritableImages {
    std::mutex mutex;
    std::vector<std::weak_ptr<const ImageFile>> files;
};

WritableImages& writable_images() {
    static WritableImages instance;
    return instance;
}

void note_writable(const std::shared_ptr<const ImageFile>& file) {
    WritableImages& images = writable_images();
    std::lock_guard lock(images.mutex);
    // Dropping expired entries on each registration keeps the list from growing as images are
    // opened and closed.
    std::erase_if(images.files, [](const auto& entry) { return entry.expired(); });
    images.files.push_back(file);
}

}  // namespace

void sync_writable_images() {
    WritableImages& images = writable_images();
    std::lock_guard lock(images.mutex);
    for (const auto& entry : images.files) {
        // Locking the weak pointer keeps the file alive through its sync, even if its store goes
        // away meanwhile.
        if (const auto file = entry.lock()) (void)file->sync_data();
    }
}

// `data` is declared before `sectors`, so the count is taken from the bytes already moved in. The
// division rounds down: 1300 bytes give 2 sectors.
MemoryImage::MemoryImage(common::ByteBuffer bytes)
    : data(std::move(bytes)), sectors(data.size() / sector_size) {}

bool MemoryImage::read_sector(std::uint32_t sector, SectorBuffer buffer) {
    if (sector >= sectors) {
        warn_past_end(warned_past_end_, sector, sectors);
        return false;
    }
    std::copy_n(data.data() + std::uint64_t{sector} * sector_size, sector_size, buffer.begin());
    return true;
}

RawImageFile::RawImageFile(std::shared_ptr<const ImageFile> image, std::uint64_t sector_total, bool is_read_only,
                           std::unique_ptr<WritebackWorker> writeback)
    : file(std::move(image)), sectors(sector_total), worker(std::move(writeback)), read_only(is_read_only) {
    if (!read_only) note_writable(file);
}

RawImageFile::~RawImageFile() {
    if (read_only) return;
    // Destroying the worker joins its thread, so the sync below runs alone and also covers writes
    // made after the last flush request.
    worker.reset();
    (void)file->sync_data();
}

bool RawImageFile::in_range(std::uint32_t sector) {
    if (sector < sectors) return true;
    warn_past_end(warned_past_end_, sector, sectors);
    return false;
}

bool RawImageFile::read_sector(std::uint32_t sector, SectorBuffer buffer) {
    if (!in_range(sector)) return false;
    return file->read_at(std::uint64_t{sector} * sector_size, buffer);
}

bool RawImageFile::write_sector(std::uint32_t sector, SectorBytes bytes) {
    // Tested before the range, so a write to a read-only store never uses up the past-the-end
    // warning.
    if (read_only) return false;
    if (!in_range(sector)) return false;
    if (const std::error_code error = file->write_at(std::uint64_t{sector} * sector_size, bytes)) {
        // One warning for each run of failing writes.
        if (!writes_failing_) store_log()->warn("[sdcard] raw-image write failed at sector {}: {}", sector, error.message());
        writes_failing_ = true;
        return false;
    }
    // A success re-arms the warning: failures at sectors 5 and 6, a good write at 7 and a failure
    // at 8 log two warnings.
    writes_failing_ = false;
    return true;
}

void RawImageFile::flush() {
    if (read_only) return;
    if (worker) {
        worker->request_flush();
        return;
    }
    if (const std::error_code error = file->sync_data()) {
        store_log()->error("[sdcard] sync_data failed: {}", error.message());
        sync_failed_ = true;
    }
}

// Without a worker, flush() has finished its sync by the time it returns, so nothing can be
// pending.
bool RawImageFile::flush_pending() const { return worker && worker->flush_pending(); }

void RawImageFile::wait_flushed() {
    if (worker) worker->wait_flushed();
}

bool RawImageFile::sync_failed() const { return sync_failed_ || (worker && worker->sync_failed()); }

}  // namespace sdcard
