/*
 * Turns an image path into a card. The first bytes decide the route: a known container is unpacked
 * and served read-only, anything else is opened raw. The raw route checks file permissions and
 * host use before it opens for writing, then takes the lock, and falls back to copy-on-write with
 * a recorded cause when one of these steps objects. Later the lock can be let go and taken back on
 * the same descriptor, which the card's store keeps.
 */
#include "sdcard/lib.hpp"

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "common/log.hpp"
#include "sdcard/compressed.hpp"
#include "sdcard/mbr.hpp"

namespace sdcard {
namespace {

const common::log::Logger& card_log() {
    static const auto log = common::log::get("sdcard");
    return log;
}

// Decimal gigabytes: 2097152 sectors are 1073741824 bytes, shown as 1.07.
double gigabytes(std::uint64_t sectors) { return static_cast<double>(sectors * 512) / 1e9; }

// The container a file's first bytes announce; raw when none.
std::optional<ContainerKind> sniff_container(std::span<const std::uint8_t> head) {
    // Two bytes are enough for gzip, so it is recognised even in a file too short for the
    // four-byte signatures.
    const bool gzip = head.size() >= 2 && head[0] == 0x1F && head[1] == 0x8B;
    if (head.size() == 4) {
        if (head[0] == 0x28 && head[1] == 0xB5 && head[2] == 0x2F && head[3] == 0xFD) return ContainerKind::zstd;
        if (gzip) return ContainerKind::gzip;
        if (head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4) return ContainerKind::zip;
        return std::nullopt;
    }
    if (gzip) return ContainerKind::gzip;
    return std::nullopt;
}

bool sector0_has_fat_partition(SectorStore& store) {
    std::array<std::uint8_t, sector_size> sector0{};
    // An empty store has no sector 0 to read and counts as having no FAT partition.
    if (store.sector_count() == 0 || !store.read_sector(0, sector0)) return false;
    return has_fat_partition(sector0, store.sector_count() * sector_size);
}

// The image unpacked into a temporary file, which the card only reads: its
// writes stay in the card's overlay.
common::Result<std::unique_ptr<SdCard>> open_compressed(const std::filesystem::path& path, ContainerKind kind) {
    auto image = load_compressed_image(path, kind);
    if (!image) return image.take_error();
    card_log()->info("[sdcard] opened {} image (read-only): {} ({} sectors, {:.2f} GB)", kind_name(kind),
                     path.string(), image->sectors, gigabytes(image->sectors));
    auto file = std::make_shared<const ImageFile>(std::move(image->file));
    // No write-back worker is passed, because nothing is written to the unpacked file.
    auto store = std::make_unique<RawImageFile>(std::move(file), image->sectors, true, nullptr);
    // Has to be asked before the store is moved into the card.
    const bool fat = sector0_has_fat_partition(*store);
    auto card = std::make_unique<SdCard>(std::move(store), true, path, fat);
    card->copy_on_write_cause = fmt::format("a {} image, which is only read", kind_name(kind));
    return card;
}

void log_partition_diagnostics(const ImageFile& file, std::uint64_t size) {
    static const auto log = common::log::get("sdcard::mbr");
    // Adapts the file to the reader the diagnostics expect. It captures by reference, which holds
    // because the reader is used only within this call.
    const auto read = [&file](std::uint64_t offset, std::span<std::uint8_t, 512> buffer) {
        return file.read_at(offset, buffer);
    };
    for (const DiagnosticLine& line : partition_diagnostics(read, size)) log->log(line.level, line.text);
}

// Locks a file opened for writing; when the image must open copy-on-write
// instead, warns and gives the cause. A lock this process holds through
// another file of the image is its own, not another process's.
std::optional<std::string> lock_or_warn(const ImageFile& file, const std::string& shown) {
    // Asked before locking, since flock also conflicts between two separate opens in one process.
    // Without this check the attempt would wait out its retries and then blame another process.
    if (file.locked_by_another_file_here()) {
        card_log()->warn("[sdcard] {} is already open in this program — opening read-only (copy-on-write; changes "
                         "are not written back)",
                         shown);
        return "already open in this program";
    }
    const std::error_code error = lock_image_file(file);
    if (!error) return std::nullopt;
    if (error == std::errc::operation_would_block) {
        card_log()->warn("[sdcard] {} is already in use by another process — opening read-only (copy-on-write; "
                         "changes are not written back)",
                         shown);
        return "already in use by another process";
    }
    card_log()->warn("[sdcard] could not lock {} ({}) — opening read-only (copy-on-write)", shown, error.message());
    // The returned text becomes the card's cause for copy-on-write, while no value means that the
    // lock is held.
    return fmt::format("cannot be locked: {}", error.message());
}

// Why the image file cannot be written, when it cannot: checked from the
// file's mode as well, since an open for writing succeeds for root whatever
// the mode says.
std::optional<std::string> unwritable_cause(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;  // the open tells why
    // Mode 0444 has no write bit for anyone and stops here, shown as 0444; 0644 goes on to the
    // access check.
    if ((st.st_mode & 0222) == 0) return fmt::format("its mode {:04o} allows no writing", st.st_mode & 07777);
    // AT_EACCESS asks for the effective user, the one the later open is judged by.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        const int error = errno;
        // Only a refusal of permission or a read-only file system counts as unwritable; other
        // errors are left for the open to report.
        if (error == EACCES || error == EPERM || error == EROFS) return std::generic_category().message(error);
    }
    return std::nullopt;
}

// Each step that rules out writing sets read_only and the cause together. A card that the caller
// asked to be read-only skips the checks and the lock, and keeps an empty cause.
common::Result<std::unique_ptr<SdCard>> open_raw(const std::filesystem::path& path, bool read_only_requested,
                                                 const HostPaths& host_paths) {
    const std::string shown = path.string();
    bool read_only = read_only_requested;
    std::string cause;
    if (!read_only) {
        if (auto unwritable = unwritable_cause(path)) {
            card_log()->warn("[sdcard] {} cannot be written ({}) — opening read-only (copy-on-write; the Next's "
                             "writes are kept in memory)",
                             shown, *unwritable);
            cause = "cannot be written: " + *unwritable;
            read_only = true;
        } else if (const auto use = find_host_use(path, host_paths)) {
            card_log()->warn(host_use_warning(shown, *use));
            cause = host_use_cause(*use);
            read_only = true;
        }
    }
    auto opened = ImageFile::open(path, read_only ? ImageFile::Mode::read_only : ImageFile::Mode::read_write);
    if (!opened) return opening_error(path, opened.take_error());
    ImageFile file = std::move(*opened);
    if (!read_only) {
        if (auto lock_cause = lock_or_warn(file, shown)) {
            auto reopened = ImageFile::open(path, ImageFile::Mode::read_only);
            if (!reopened) return opening_error(path, reopened.take_error());
            // The assignment closes the writable descriptor, so a card without the lock has no
            // means to write to the image.
            file = std::move(*reopened);
            read_only = true;
            cause = std::move(*lock_cause);
        }
    }
    auto size = file.size();
    if (!size) return size.take_error().context("reading " + shown);
    // Rounds down: an image of 1300 bytes has 2 sectors, and the last 276 bytes are out of the
    // card's reach.
    const std::uint64_t sectors = *size / sector_size;
    if (sectors > max_card_sectors) {
        return common::Error(fmt::format("{}: {} bytes is larger than an SD card can address", shown, *size));
    }
    card_log()->info("[sdcard] opened image{}: {} ({} sectors, {:.2f} GB)", read_only ? " (read-only)" : "", shown,
                     sectors, gigabytes(sectors));
    if (*size % sector_size != 0) {
        common::log::get("sdcard::mbr")->warn("[sdcard] image size {} is not a multiple of 512 bytes", *size);
    }
    // Gets the exact byte size, not the rounded one, and only logs; its findings do not stop the
    // open.
    log_partition_diagnostics(file, *size);

    // Shared because both the store and the worker's sync function use the file; it closes when
    // the last of them lets go.
    auto shared_file = std::make_shared<const ImageFile>(std::move(file));
    std::unique_ptr<WritebackWorker> worker;
    if (!read_only) {
        auto started = WritebackWorker::start([shared_file] { return shared_file->sync_data(); });
        if (started) {
            worker = std::move(*started);
        } else {
            // A missing worker is not fatal: the store is then built with a null worker and the
            // card stays writable.
            common::log::get("sdcard::writeback")
                ->warn("[sdcard] no writeback thread ({}); flushes will block", started.error().to_string());
        }
    }
    auto store = std::make_unique<RawImageFile>(shared_file, sectors, read_only, std::move(worker));
    const bool fat = sector0_has_fat_partition(*store);
    auto card = std::make_unique<SdCard>(std::move(store), read_only, path, fat);
    card->copy_on_write_cause = std::move(cause);
    return card;
}

}  // namespace

// A flock lock belongs to the open file, not to the process, so closing another descriptor of the
// same image, such as the probe's, does not drop it.
std::error_code lock_image_file(const ImageFile& file) {
    constexpr int attempts = 16;
    for (int attempt = 1;; ++attempt) {
        if (::flock(file.fd(), LOCK_EX | LOCK_NB) == 0) {
            file.note_locked();
            return {};
        }
        const int error = errno;
        if (error == EINTR) continue;
        // Only a lock held elsewhere is worth waiting for. The 16th try returns its error, so at
        // most 15 sleeps of 20 ms, 300 ms in all, are spent.
        if (error != EWOULDBLOCK || attempt == attempts) return {error, std::system_category()};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The order matters: flush and wait come before the unlock, so that the next holder does not get
// the image while this card's writes are still under way. The descriptor stays open for
// retake_image.
void release_image(SdCard& card) {
    if (!card.store) return;
    card.store->flush();
    card.store->wait_flushed();
    if (const ImageFile* file = card.store->locked_file()) {
        (void)::flock(file->fd(), LOCK_UN);
        file->note_unlocked();
    }
}

std::optional<ImageStamp> image_stamp(const SdCard& card) {
    struct stat st {};
    // Examines the path, not the open descriptor, so a new file put in place under the same name
    // is noticed as well.
    if (!card.image_path || ::stat(card.image_path->c_str(), &st) != 0) return std::nullopt;
    // Widened before multiplying: 2 s and 5 ns give 2000000005.
    return ImageStamp{static_cast<std::uint64_t>(st.st_size),
                      std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void retake_image(SdCard& card) {
    if (!card.store) return;
    const ImageFile* file = card.store->locked_file();
    // No locked file means there is no lock to take back, and the card is left as it is.
    if (file == nullptr) return;
    if (const std::error_code error = lock_image_file(*file)) {
        const std::string shown = card.image_path ? card.image_path->string() : std::string("the image");
        card_log()->warn("[sdcard] could not lock {} again ({}) — copy-on-write until it is ejected", shown,
                         error.message());
        card.read_only = true;
    }
}

common::Result<std::unique_ptr<SdCard>> open_sd_image(const std::filesystem::path& path, bool read_only_requested,
                                                      const HostPaths& host_paths) {
    std::optional<ContainerKind> kind;
    {
        auto probe = ImageFile::open(path, ImageFile::Mode::read_only);
        if (!probe) return opening_error(path, probe.take_error());
        std::array<std::uint8_t, 4> head{};
        ssize_t n = 0;
        do {
            n = ::read(probe->fd(), head.data(), head.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) return os_error(last_os_error()).context("reading " + path.string());
        // Only the bytes really read are passed on. An empty file gives an empty span, matches no
        // container and goes the raw way.
        kind = sniff_container(std::span(head).first(static_cast<std::size_t>(n)));
    }
    if (kind) return open_compressed(path, *kind);
    return open_raw(path, read_only_requested, host_paths);
}

}  // namespace sdcard
