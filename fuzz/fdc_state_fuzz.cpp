// The controller record as a savestate holds it, decoded and then driven
// through its ports and re-encoded.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/state_encoding.hpp"
#include "spectrum/fdc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    common::StateReader in(std::span<const std::uint8_t>(data, size));
    auto decoded = spectrum::Fdc::deserialize(in);
    if (!decoded) return 0;
    spectrum::Fdc& fdc = *decoded;
    (void)fdc.read_status();
    for (int i = 0; i < 64; ++i) {
        (void)fdc.read_data();
        fdc.write_data(static_cast<std::uint8_t>(i * 37));
    }
    (void)fdc.drive_entry();
    std::vector<std::uint8_t> out;
    common::StateWriter writer(out);
    fdc.serialize(writer);
    if (fdc.disk) fdc.disk->modified = false;
    return 0;
}
