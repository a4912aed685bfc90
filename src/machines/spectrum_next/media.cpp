// The two SD card slots: attaching from files and from memory, ejecting,
// the slots' status, the carry-over of open images on a restore, and their
// release around a machine switch.

#include "machines/spectrum_next/media.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/byte_buffer.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "machines/spectrum_next/machine.hpp"
#include "sdcard/lib.hpp"
#include "sdcard/mbr.hpp"

namespace machines::spectrum_next {

namespace {

// Keeps the machine's two SD slots, each a pointer in the SPI controller that is null while the
// slot is empty. Cards come in through install_sd_card, which opens a file, or attach_sd_image,
// which wraps bytes in memory; eject_sd takes them out. The machine's methods that drop or replace
// a card call tell_discarded_changes first, because a card's overlay is destroyed with it.
// restore_sd_slots instead moves an open image from one controller to another. The status methods
// only read the cards.
const common::log::Logger& media_log() {
    static const common::log::Logger logger = common::log::get("machines::spectrum_next::media");
    return logger;
}

// A successful install_sd_card logs here; warnings and ejections go through media_log.
const common::log::Logger& lifecycle_log() {
    static const common::log::Logger logger = common::log::get("machines::spectrum_next::lifecycle");
    return logger;
}

// Shared by the two ways of attaching, which report a bad slot; eject_sd and flush_sd ignore one
// silently.
common::Error invalid_slot(std::uint8_t slot) {
    return common::Error(fmt::format("invalid SD slot {} (must be 0 or 1)", slot));
}

// Host file names are raw bytes that need not be valid UTF-8, and nlohmann::json by default throws
// when it dumps such a string, hence the lossy conversion.
std::string path_text(const std::filesystem::path& path) { return common::utf8_lossy(path.native()); }

// The last component when it is a normal name; empty otherwise.
std::string file_name_of(const std::optional<std::filesystem::path>& path) {
    if (!path) return {};
    const std::filesystem::path name = path->filename();
    // A path ending in a slash has an empty filename(), and "/cards/.." gives "..": neither names
    // an image.
    if (name.empty() || name == "." || name == "..") return {};
    return path_text(name);
}

// Describes an occupied slot; sd_status puts a JSON null in place of an empty one.
nlohmann::json slot_status(std::uint8_t slot, const sdcard::SdCard& card) {
    nlohmann::json status = nlohmann::json::object();
    // Null when the card has no store. A store of 2048 sectors gives 2048 * 512 = 1048576 bytes.
    status["bytes"] = card.store ? nlohmann::json(card.store->sector_count() * sdcard::sector_size) : nullptr;
    // Dirty means that the overlay holds sectors; the writes count below is traffic and does not
    // decide it.
    status["dirty"] = !card.write_overlay.empty();
    status["overlay_sectors"] = card.write_overlay.size();
    status["path"] = card.image_path ? nlohmann::json(path_text(*card.image_path)) : nullptr;
    status["read_only"] = card.read_only;
    status["reads"] = card.sectors_read;
    status["slot"] = slot;
    status["valid"] = card.has_fat_partition;
    // The read_only flag does not mean that the guest's writes are refused: they land in the
    // overlay, and the policy text says so.
    status["write_policy"] = card.read_only ? "read_only_overlay" : "writable";
    status["writes"] = card.sectors_written;
    return status;
}

std::string card_name(const sdcard::SdCard& card) {
    return card.image_path ? common::shown_path(*card.image_path) : std::string("card from memory");
}

// A copy-on-write card's changes go with the card: said when it is dropped.
std::optional<std::string> discarded_changes(unsigned slot, const std::unique_ptr<sdcard::SdCard>& card) {
    // Silent for an empty slot, a writable card and a copy-on-write card without changes, so
    // callers need not look at the slot first.
    if (!card || !card->read_only || card->write_overlay.empty()) return std::nullopt;
    return fmt::format("SD slot {} ({}): discarding {} changed sectors of the copy-on-write card; they were never "
                       "written to the image",
                       slot, card_name(*card), card->write_overlay.size());
}

void tell_discarded_changes(unsigned slot, const std::unique_ptr<sdcard::SdCard>& card) {
    if (auto told = discarded_changes(slot, card)) media_log()->warn("{}", *told);
}

}  // namespace

SpectrumNext::~SpectrumNext() {
    // The destructor body runs before the members are destroyed, so the cards and their overlays
    // can still be counted here.
    for (unsigned slot = 0; slot < 2; ++slot) tell_discarded_changes(slot, spi.slot(slot));
}

// Takes a reference, so the caller tests the slot for null first, as sd_slot_info does. A card
// without a path gets an empty name.
SdSlotInfo slot_info(const sdcard::SdCard& card) {
    return {file_name_of(card.image_path), card.sectors_read, card.sectors_written,
            card.read_only, !card.write_overlay.empty(), card.has_fat_partition};
}

// An empty slot keeps its nullopt, which restore_sd_slots takes as nothing to compare.
SdImageStamps sd_image_stamps(const next::SpiController& spi) {
    SdImageStamps stamps;
    for (unsigned slot = 0; slot < 2; ++slot) {
        if (const sdcard::SdCard* card = spi.slot(slot).get()) stamps[slot] = sdcard::image_stamp(*card);
    }
    return stamps;
}

// Changes both controllers: a card handed over gives up its store and path, so `running` can no
// longer serve that image afterwards.
std::vector<std::string> restore_sd_slots(const SdImageStamps& saved, next::SpiController& restored,
                                          next::SpiController& running) {
    std::vector<std::string> notes;
    const auto note = [&notes](std::string text) {
        // Logged before the move, which leaves `text` without its content.
        media_log()->warn("{}", text);
        notes.push_back(std::move(text));
    };
    for (unsigned slot = 0; slot < 2; ++slot) {
        std::unique_ptr<sdcard::SdCard>& to = restored.slot(slot);
        std::unique_ptr<sdcard::SdCard>& from = running.slot(slot);
        if (!to && !from) continue;
        if (!from) {
            to.reset();
            note(fmt::format("SD slot {} is left empty: the restored state has a card in it, but no card image is "
                             "attached to it here",
                             slot));
            continue;
        }
        if (!to) {
            note(fmt::format("SD slot {} ({}): the card was taken out: the restored state has this slot empty", slot,
                             card_name(*from)));
            if (auto told = discarded_changes(slot, from)) note(std::move(*told));
            continue;
        }
        // Compared before the hand-over below, while the running card still has its store and
        // path.
        if (saved[slot] && sdcard::image_stamp(*from) != saved[slot]) {
            note(fmt::format("SD slot {} ({}) changed since the restored state was saved: NextZXOS may hold a stale "
                             "view of the card; files written now may damage the file system",
                             slot, card_name(*from)));
        }
        // Take a writable running card and a restored overlay of 3 sectors: stale is true and the
        // card becomes copy-on-write. A running card that is already read-only needs no test,
        // since read_only carries over anyway, and no note is made for it.
        const bool stale = !from->read_only && (!to->write_overlay.empty() || to->csd != from->csd);
        to->store = std::move(from->store);
        // A plain move would leave the old optional engaged with a moved-from path; the exchange
        // makes it nullopt.
        to->image_path = std::exchange(from->image_path, std::nullopt);
        to->read_only = from->read_only || stale;
        to->has_fat_partition = from->has_fat_partition;
        // The counters tell this card's traffic since it was inserted.
        to->sectors_read = from->sectors_read;
        to->sectors_written = from->sectors_written;
        if (stale) {
            note(fmt::format("restoring the state makes SD slot {} ({}) copy-on-write until it is ejected", slot,
                             card_name(*to)));
        }
    }
    return notes;
}

// Opens the image first and replaces the held card only at the end, so a refusal leaves that card
// in the slot. `strict` matters only when writing was asked for: an image that opens copy-on-write
// is then refused, while without it the card is accepted and the log gives the cause.
common::Result<void> SpectrumNext::install_sd_card(std::uint8_t slot, const std::filesystem::path& path,
                                                   bool read_only, bool strict) {
    if (slot > 1) return invalid_slot(slot);
    // A card of the same image lets go of its lock for the new one, and
    // takes it back when the new one is refused.
    std::unique_ptr<sdcard::SdCard>& held = spi.slot(slot);
    std::error_code ec;
    // Compares file identity, so a symbolic link or another spelling of the path matches too. With
    // `ec` a missing file gives false instead of an exception.
    const bool same_image = held && held->image_path && std::filesystem::equivalent(*held->image_path, path, ec);
    if (same_image) sdcard::release_image(*held);
    auto opened = sdcard::open_sd_image(path, read_only);
    // Both refusals pass here: an image that did not open returns at once, a strict one goes on to
    // build its message below.
    if (!opened || (!read_only && strict && (*opened)->read_only)) {
        if (same_image) sdcard::retake_image(*held);
        if (!opened) return opened.take_error();
    }
    std::unique_ptr<sdcard::SdCard> card = std::move(*opened);
    if (!read_only && strict && card->read_only) {
        const std::string kept =
            held ? fmt::format("SD slot {} keeps {}", slot,
                               held->image_path ? common::shown_path(*held->image_path) : std::string("its card from memory"))
                 : fmt::format("SD slot {} stays empty", slot);
        const std::string refused = fmt::format("writable SD policy unavailable for {} ({}); {}", common::shown_path(path),
                                                card->copy_on_write_cause, kept);
        media_log()->warn("{}: the copy-on-write card opened in its place is closed again", refused);
        return common::Error(refused);
    }
    const std::string policy =
        !card->read_only ? std::string("read-write")
        : read_only      ? std::string("read-only as asked; copy-on-write: the Next's writes are kept in memory")
                         : fmt::format("read-only: {}; copy-on-write: the Next's writes are kept in memory",
                                       card->copy_on_write_cause);
    // Must come before the assignment, which destroys the old card and its overlay.
    tell_discarded_changes(slot, held);
    held = std::move(card);  // the card held before closes only now
    lifecycle_log()->info("attached SD slot {} ({}): {}", slot, policy, common::shown_path(path));
    return common::success();
}

common::Result<void> SpectrumNext::attach_sd_image(std::uint8_t slot, std::vector<std::uint8_t> bytes) {
    if (slot > 1) return invalid_slot(slot);
    // The empty test is needed because 0 % 512 is 0, and the partition check below reads a full
    // first sector. 1000 bytes leave 488 over and are refused; 1024 pass.
    if (bytes.empty() || bytes.size() % sdcard::sector_size != 0) {
        return common::Error("SD image must contain whole 512-byte sectors");
    }
    const bool valid = sdcard::has_fat_partition(std::span<const std::uint8_t, 512>(bytes.data(), 512), bytes.size());
    auto store = std::make_unique<sdcard::MemoryImage>(common::ByteBuffer(bytes));
    tell_discarded_changes(slot, spi.slot(slot));
    // The card is made copy-on-write and without a path, so reformat_sd refuses it.
    spi.slot(slot) = std::make_unique<sdcard::SdCard>(std::move(store), true, std::nullopt, valid);
    return common::success();
}

// A slot above 1 is ignored; an empty slot passes through and is still logged as ejected.
void SpectrumNext::eject_sd(std::uint8_t slot) {
    if (slot > 1) return;
    tell_discarded_changes(slot, spi.slot(slot));
    spi.slot(slot).reset();
    media_log()->info("ejected SD slot {}", slot);
}

// The array has two entries in slot order, so a reader can index it by slot number.
nlohmann::json SpectrumNext::sd_status() const {
    nlohmann::json slots = nlohmann::json::array();
    for (std::uint8_t slot = 0; slot < 2; ++slot) {
        const sdcard::SdCard* card = spi.slot(slot).get();
        slots.push_back(card ? slot_status(slot, *card) : nlohmann::json(nullptr));
    }
    return {{"slots", std::move(slots)}, {"supported", true}};
}

// The cards stay in their slots with their overlays; only the images are let go, until
// retake_sd_images.
void SpectrumNext::release_sd_images() {
    for (unsigned slot = 0; slot < 2; ++slot) {
        if (sdcard::SdCard* card = spi.slot(slot).get()) sdcard::release_image(*card);
    }
}

void SpectrumNext::retake_sd_images() {
    for (unsigned slot = 0; slot < 2; ++slot) {
        if (sdcard::SdCard* card = spi.slot(slot).get()) sdcard::retake_image(*card);
    }
}

// Returns only after the wait on the store has ended. Overlay sectors are not part of this, and a
// slot without a card or store is skipped.
void SpectrumNext::flush_sd(std::uint8_t slot) {
    if (slot > 1) return;
    if (sdcard::SdCard* card = spi.slot(slot).get(); card && card->store) {
        card->store->flush();
        card->store->wait_flushed();
    }
}

std::pair<std::optional<SdSlotInfo>, std::optional<SdSlotInfo>> SpectrumNext::sd_slot_info() const {
    const auto info = [](const std::unique_ptr<sdcard::SdCard>& card) -> std::optional<SdSlotInfo> {
        if (!card) return std::nullopt;
        return slot_info(*card);
    };
    return {info(spi.sd0), info(spi.sd1)};
}

}  // namespace machines::spectrum_next
