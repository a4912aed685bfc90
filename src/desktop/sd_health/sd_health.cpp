#include "desktop/sd_health/sd_health.hpp"

#include <mutex>
#include <thread>

#include "common/log.hpp"
#include "common/utf8.hpp"

namespace desktop::sd_health {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("desktop::sd_health");
    return instance;
}

// Posts a flush of the slot's card and waits until the frame loop has served
// it; false when it did not within `wait`.
bool flush_card(frontend::session::SharedState& shared, std::uint8_t slot, std::chrono::milliseconds wait) {
    std::uint32_t served = 0;
    {
        std::lock_guard lock(shared.mutex);
        shared.sd_flush_request[slot] = true;
        served = shared.sd_flushes_done[slot];
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        {
            std::lock_guard lock(shared.mutex);
            if (shared.sd_flushes_done[slot] != served) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::optional<machines::SdSlotInfo> slot_info(frontend::session::SharedState& shared, std::uint8_t slot) {
    std::lock_guard lock(shared.mutex);
    return shared.sd_slots[slot];
}

}  // namespace

std::string card_name(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    const bool plain = !name.empty() && name != "." && name != "..";
    return common::utf8_lossy((plain ? name : path).native());
}

SlotCheck check_slot(frontend::session::SharedState& shared, std::uint8_t slot, std::chrono::milliseconds flush_wait) {
    SlotCheck check;
    if (slot >= shared.sd_card_paths.size()) return check;
    {
        std::lock_guard lock(shared.mutex);
        check.path = shared.sd_card_paths[slot];
    }
    if (!check.path) return check;
    check.card_name = card_name(*check.path);
    // A served flush also means the frame loop has published the card's
    // counts of every frame before it, so the counts read after each flush
    // bound the writes made during the scan.
    const bool flushed = flush_card(shared, slot, flush_wait);
    if (!flushed) logger()->warn("SD slot {}: the emulation did not flush the card in time", slot);
    const std::optional<machines::SdSlotInfo> before = slot_info(shared, slot);
    check.volume = sdcard::open_card_volume(*check.path);
    if (check.volume.healthy || !flushed || !flush_card(shared, slot, flush_wait)) return check;
    const std::optional<machines::SdSlotInfo> after = slot_info(shared, slot);
    check.reformat_offered = before && after && !before->read_only && !before->dirty && !after->dirty &&
                             before->writes == after->writes;
    return check;
}

}  // namespace desktop::sd_health
