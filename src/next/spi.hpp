#pragma once
// The Next's SPI controller: the chip-select port 0xE7 and the data port
// 0xEB in front of two SD card slots. Chip select is active low: bit 0 clear
// selects card 0, else bit 1 clear card 1. An empty selected slot is no card
// (the other slot is not used instead); with no card the data port reads
// 0xFF and exchanges go nowhere.

#include <cstdint>
#include <memory>
#include <optional>

#include "sdcard/protocol.hpp"

namespace next {

struct SpiController {
    // Saved state, in savestate order.
    std::uint8_t cs = 0xFF;  // afterwards 1, 2 or 3
    std::unique_ptr<sdcard::SdCard> sd0;  // the boot card
    std::unique_ptr<sdcard::SdCard> sd1;
    std::uint32_t transfers = 0;  // byte exchanges, with or without a card
    std::uint32_t cs_writes = 0;

    // Slot 0 or 1.
    std::unique_ptr<sdcard::SdCard>& slot(unsigned index) { return index == 0 ? sd0 : sd1; }
    const std::unique_ptr<sdcard::SdCard>& slot(unsigned index) const { return index == 0 ? sd0 : sd1; }

    sdcard::SdCard* selected_card() const {
        if ((cs & 1) == 0) return sd0.get();
        if ((cs & 2) == 0) return sd1.get();
        return nullptr;
    }

    // The chip select (0-3) the port 0xE7 write derives. A card that goes
    // from selected to deselected drops its command state; selecting changes nothing.
    void write_chip_select(std::uint8_t c);

    // The byte the selected card presents now, without clocking it.
    std::uint8_t peek_data() const {
        const sdcard::SdCard* card = selected_card();
        return card ? card->output_byte() : 0xFF;
    }

    // The command index of the last complete command frame, card 0 first;
    // taking it clears it.
    std::optional<std::uint8_t> take_last_command();
};

// One byte exchange: counted, then clocked into the selected card, if any.
inline void sd_spi_transfer(SpiController& controller, std::uint8_t value) {
    ++controller.transfers;
    if (sdcard::SdCard* card = controller.selected_card()) card->sd_spi_transfer(value);
}

}  // namespace next
