// Snapshot and program-file readers: SNA, Z80, NEX, FXI.
#include <cstddef>
#include <cstdint>
#include <span>

#include "spectrum/fxi.hpp"
#include "spectrum/nex.hpp"
#include "spectrum/snapshot.hpp"

// Picks one reader by the first input byte modulo 5 and hands it the remaining bytes. Results are
// discarded, so a run fails only through a crash or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::span<const std::uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 5) {
        case 0: (void)spectrum::snapshot::load_into_48k("sna", bytes); break;
        case 1: (void)spectrum::snapshot::load_into_128k("sna", bytes); break;
        case 2:
            (void)spectrum::snapshot::load_into_48k("z80", bytes);
            (void)spectrum::snapshot::load_into_128k("z80", bytes);
            break;
        case 3:
            // loaded_size needs a header that check_header has accepted, while load gets the raw
            // bytes either way.
            if (auto header = spectrum::nex::check_header(bytes)) (void)spectrum::nex::loaded_size(*header);
            (void)spectrum::nex::load(bytes);
            break;
        default: (void)spectrum::fxi::parse(bytes); break;
    }
    return 0;
}
