// The SPI data port's write: the exchange and the SD-command notification.

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

void SpectrumNext::write_spi_data(std::uint8_t value) {
    next::sd_spi_transfer(spi, value);
    const bool record = events.wants(event_bit::sd_command);
    const bool check = breakpoints.is_active() && !pending_hit;
    if (!record && !check) return;
    const std::optional<std::uint8_t> command = spi.take_last_command();
    if (!command) return;
    if (record) events.record(SdCommandEvent{*command});
    if (check) pending_hit = breakpoints.find_sd_command(*command);
}

}  // namespace machines::spectrum_next
