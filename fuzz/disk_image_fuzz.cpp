// DSK and EDSK reader, the writer (what it writes reads back the same), then
// the controller reading and formatting the parsed disk through its data
// register.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "spectrum/disk_image.hpp"
#include "spectrum/fdc.hpp"

namespace {

void send(spectrum::Fdc& fdc, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) fdc.write_data(b);
}

// Reads data and result bytes until the controller is idle again.
void drain(spectrum::Fdc& fdc) {
    for (int i = 0; i < 1 << 20 && fdc.phase != spectrum::FdcPhase::Idle; ++i) {
        if (fdc.phase == spectrum::FdcPhase::ExecutionWrite) {
            fdc.write_data(static_cast<std::uint8_t>(i));
        } else {
            (void)fdc.read_data();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = spectrum::parse_disk_image(std::span<const std::uint8_t>(data, size));
    if (!image) return 0;
    if (const auto encoded = spectrum::encode_disk_image(*image)) {
        const auto again = spectrum::parse_disk_image(*encoded);
        if (!again || !(*again == *image)) std::abort();
    }
    spectrum::Fdc fdc;
    fdc.insert_disk(std::move(*image));
    fdc.write_motor(0x08);
    (void)fdc.flip_disk();
    for (std::uint8_t cylinder : {0, 1, 40}) {
        send(fdc, {0x0F, 0x00, cylinder});  // SEEK
        send(fdc, {0x4A, 0x00});            // READ ID
        drain(fdc);
        for (std::uint8_t head : {0, 4}) {
            // READ DATA, multi-track, skipping deleted data, of the whole track.
            send(fdc, {0xE6, head, cylinder, 0, 1, 2, 0xFF, 0x2A, 0xFF});
            drain(fdc);
            send(fdc, {0x46, head, cylinder, static_cast<std::uint8_t>(head >> 2), 0x41, 0, 0x41, 0x2A, 0x20});
            drain(fdc);
        }
        send(fdc, {0x45, 0x00, cylinder, 0, 1, 2, 2, 0x2A, 0xFF});  // WRITE DATA
        drain(fdc);
    }
    send(fdc, {0x4D, 0x00, 2, 3, 0x52, 0xE5});  // FORMAT TRACK, three sectors
    drain(fdc);
    fdc.disk->modified = false;
    return 0;
}
