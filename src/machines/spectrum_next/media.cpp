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

const common::log::Logger& media_log() {
    static const common::log::Logger logger = common::log::get("machines::spectrum_next::media");
    return logger;
}

const common::log::Logger& lifecycle_log() {
    static const common::log::Logger logger = common::log::get("machines::spectrum_next::lifecycle");
    return logger;
}

common::Error invalid_slot(std::uint8_t slot) {
    return common::Error(fmt::format("invalid SD slot {} (must be 0 or 1)", slot));
}

std::string path_text(const std::filesystem::path& path) { return common::utf8_lossy(path.native()); }

// The last component when it is a normal name; empty otherwise.
std::string file_name_of(const std::optional<std::filesystem::path>& path) {
    if (!path) return {};
    const std::filesystem::path name = path->filename();
    if (name.empty() || name == "." || name == "..") return {};
    return path_text(name);
}

nlohmann::json slot_status(std::uint8_t slot, const sdcard::SdCard& card) {
    nlohmann::json status = nlohmann::json::object();
    status["bytes"] = card.store ? nlohmann::json(card.store->sector_count() * sdcard::sector_size) : nullptr;
    status["dirty"] = !card.write_overlay.empty();
    status["overlay_sectors"] = card.write_overlay.size();
    status["path"] = card.image_path ? nlohmann::json(path_text(*card.image_path)) : nullptr;
    status["read_only"] = card.read_only;
    status["reads"] = card.sectors_read;
    status["slot"] = slot;
    status["valid"] = card.has_fat_partition;
    status["write_policy"] = card.read_only ? "read_only_overlay" : "writable";
    status["writes"] = card.sectors_written;
    return status;
}

// A copy-on-write card's changes go with the card: said when it is dropped.
void tell_discarded_changes(unsigned slot, const std::unique_ptr<sdcard::SdCard>& card) {
    if (!card || !card->read_only || card->write_overlay.empty()) return;
    media_log()->warn("SD slot {} ({}): discarding {} changed sectors of the copy-on-write card; they were never "
                      "written to the image",
                      slot, card->image_path ? path_text(*card->image_path) : std::string("card from memory"),
                      card->write_overlay.size());
}

}  // namespace

SpectrumNext::~SpectrumNext() {
    for (unsigned slot = 0; slot < 2; ++slot) tell_discarded_changes(slot, spi.slot(slot));
}

SdSlotInfo slot_info(const sdcard::SdCard& card) {
    return {file_name_of(card.image_path), card.sectors_read, card.sectors_written,
            card.read_only, !card.write_overlay.empty(), card.has_fat_partition};
}

void carry_sd_media_over(next::SpiController& restored, next::SpiController& running) {
    for (unsigned slot = 0; slot < 2; ++slot) {
        sdcard::SdCard* to = restored.slot(slot).get();
        sdcard::SdCard* from = running.slot(slot).get();
        if (!to || !from) continue;
        const bool stale = !from->read_only && (!to->write_overlay.empty() || to->csd != from->csd);
        to->store.reset();
        to->store = std::move(from->store);
        to->image_path = std::exchange(from->image_path, std::nullopt);
        to->read_only = from->read_only || stale;
        to->has_fat_partition = from->has_fat_partition;
        if (stale) {
            media_log()->warn("restoring a savestate makes SD slot {} ({}) copy-on-write until it is ejected", slot,
                              to->image_path ? path_text(*to->image_path) : std::string("no image"));
        }
    }
}

SdImageStamps sd_image_stamps(const next::SpiController& spi) {
    SdImageStamps stamps;
    for (unsigned slot = 0; slot < 2; ++slot) {
        if (const sdcard::SdCard* card = spi.slot(slot).get()) stamps[slot] = sdcard::image_stamp(*card);
    }
    return stamps;
}

void warn_of_changed_sd_images(const SdImageStamps& saved, const next::SpiController& restored,
                               const next::SpiController& running) {
    for (unsigned slot = 0; slot < 2; ++slot) {
        const sdcard::SdCard* card = running.slot(slot).get();
        if (!saved[slot] || !restored.slot(slot) || !card || sdcard::image_stamp(*card) == saved[slot]) continue;
        media_log()->warn("SD slot {} ({}) changed since the savestate was saved: NextZXOS may hold a stale view of "
                          "the card; files written now may damage the file system",
                          slot, card->image_path ? path_text(*card->image_path) : std::string("no image"));
    }
}

common::Result<void> SpectrumNext::install_sd_card(std::uint8_t slot, const std::filesystem::path& path,
                                                   bool read_only, bool strict) {
    if (slot > 1) return invalid_slot(slot);
    // A card of the same image lets go of its lock for the new one.
    std::unique_ptr<sdcard::SdCard>& held = spi.slot(slot);
    std::error_code ec;
    const bool same_image = held && held->image_path && std::filesystem::equivalent(*held->image_path, path, ec);
    if (same_image) {
        tell_discarded_changes(slot, held);
        held.reset();
    }
    auto opened = sdcard::open_sd_image(path, read_only);
    if (!opened) return opened.take_error();
    std::unique_ptr<sdcard::SdCard> card = std::move(*opened);
    if (!read_only && strict && card->read_only) {
        const std::string kept =
            same_image ? fmt::format("SD slot {} is empty now: its card of this image was closed", slot)
            : held     ? fmt::format("SD slot {} keeps {}", slot,
                                     held->image_path ? path_text(*held->image_path) : std::string("its card from memory"))
                       : fmt::format("SD slot {} stays empty", slot);
        const std::string refused = fmt::format("writable SD policy unavailable for {} ({}); {}", path.string(),
                                                card->copy_on_write_cause, kept);
        media_log()->warn("{}: the copy-on-write card opened in its place is closed again", refused);
        return common::Error(refused);
    }
    const bool copy_on_write = card->read_only;
    tell_discarded_changes(slot, held);
    held = std::move(card);  // another image's card closes only now
    lifecycle_log()->info("attached SD slot {} ({}): {}", slot, copy_on_write ? "read-only" : "read-write",
                          path.string());
    return common::success();
}

common::Result<void> SpectrumNext::attach_sd_image(std::uint8_t slot, std::vector<std::uint8_t> bytes) {
    if (slot > 1) return invalid_slot(slot);
    if (bytes.empty() || bytes.size() % sdcard::sector_size != 0) {
        return common::Error("SD image must contain whole 512-byte sectors");
    }
    const bool valid = sdcard::has_fat_partition(std::span<const std::uint8_t, 512>(bytes.data(), 512), bytes.size());
    auto store = std::make_unique<sdcard::MemoryImage>(common::ByteBuffer(bytes));
    tell_discarded_changes(slot, spi.slot(slot));
    spi.slot(slot) = std::make_unique<sdcard::SdCard>(std::move(store), true, std::nullopt, valid);
    return common::success();
}

void SpectrumNext::eject_sd(std::uint8_t slot) {
    if (slot > 1) return;
    tell_discarded_changes(slot, spi.slot(slot));
    spi.slot(slot).reset();
    media_log()->info("ejected SD slot {}", slot);
}

nlohmann::json SpectrumNext::sd_status() const {
    nlohmann::json slots = nlohmann::json::array();
    for (std::uint8_t slot = 0; slot < 2; ++slot) {
        const sdcard::SdCard* card = spi.slot(slot).get();
        slots.push_back(card ? slot_status(slot, *card) : nlohmann::json(nullptr));
    }
    return {{"slots", std::move(slots)}, {"supported", true}};
}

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
