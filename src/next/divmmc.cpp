/*
 * Takes a control write apart into the paging flag, the latched flag and the RAM bank, comparing
 * with the old fields for the log before overwriting them.
 */
#include "next/divmmc.hpp"

#include "common/log.hpp"

namespace next {

namespace {

const common::log::Logger& divmmc_log() {
    static const common::log::Logger logger = common::log::get("next::divmmc");
    return logger;
}

}  // namespace

void DivMmc::write_control(std::uint8_t v) {
    const bool new_conmem = (v & 0x80) != 0;
    const std::uint8_t new_bank = v & 0x0F;
    if (new_conmem != conmem && common::log::enabled(divmmc_log(), spdlog::level::debug)) {
        divmmc_log()->debug("[divmmc] CONMEM {} → {} (E3=${:02X})", conmem ? 1 : 0, new_conmem ? 1 : 0, v);
    }
    if (new_bank != ram_bank && common::log::enabled(divmmc_log(), spdlog::level::trace)) {
        divmmc_log()->trace("[divmmc] RAM bank {} → {}", ram_bank, new_bank);
    }
    conmem = new_conmem;
    // The OR keeps an earlier 1: writing 0x45 and then 0x03 leaves mapram true with bank 3.
    mapram = mapram || (v & 0x40) != 0;
    ram_bank = new_bank;
}

}  // namespace next
