// The test description file reader and the conversion of its tests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/test_runner/test_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = frontend::test_runner::parse_test_file(text);
    if (!file) return 0;
    // Every test read once reads and converts again.
    for (const frontend::test_runner::TestText& place : file->tests) {
        if (!frontend::test_runner::load_test(text, place)) std::abort();
    }
    return 0;
}
