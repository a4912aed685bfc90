/*
 * Tells a card when it loses its chip select and hands out the cards' last commands.
 */
#include "next/spi.hpp"

#include <utility>

namespace next {

void SpiController::write_chip_select(std::uint8_t c) {
    ++cs_writes;
    if (c == cs) return;
    // A rising bit deselects: from 2 to 1 only bit 0 rises, so only sd0 is told.
    const auto deselected = [&](unsigned bit) { return (c & bit) != 0 && (cs & bit) == 0; };
    if (sd0 && deselected(1)) sd0->deselect();
    if (sd1 && deselected(2)) sd1->deselect();
    cs = c;
}

std::optional<std::uint8_t> SpiController::take_last_command() {
    for (auto* card : {sd0.get(), sd1.get()}) {
        if (card && card->last_command) return std::exchange(card->last_command, std::nullopt);
    }
    return std::nullopt;
}

}  // namespace next
