// The Intel HEX reader of test images.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "frontend/headless/test_image.hpp"

// Aborts if an accepted record carries over 255 data bytes, the most its one-byte length field can
// state.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto records = frontend::headless::parse_intel_hex({data, size});
    if (!records) return 0;
    for (const auto& record : *records) {
        if (record.data.size() > 255) std::abort();
    }
    return 0;
}
