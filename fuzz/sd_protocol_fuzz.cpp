// The SPI byte protocol: byte 0 picks a card with or without an 8-sector
// store, copy-on-write or not; every later byte is clocked in, and a run of
// three 0x5A bytes deselects the card.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sdcard/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::uint8_t> image(8 * 512);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
    const bool with_store = (data[0] & 1) != 0;
    const bool copy_on_write = (data[0] & 2) != 0;
    sdcard::SdCard card(with_store ? std::make_unique<sdcard::MemoryImage>(common::ByteBuffer(image)) : nullptr,
                        copy_on_write);
    int marks = 0;
    for (std::size_t i = 1; i < size; ++i) {
        (void)card.output_byte();
        card.sd_spi_transfer(data[i]);
        marks = data[i] == 0x5A ? marks + 1 : 0;
        if (marks == 3) {
            card.deselect();
            marks = 0;
        }
    }
    // Copy-on-write blocks stay inside the store; a card without one takes any sector.
    if (card.store && !card.write_overlay.empty() &&
        card.write_overlay.rbegin()->first >= card.store->sector_count()) {
        __builtin_trap();
    }
    return 0;
}
