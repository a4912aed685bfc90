// The test description file reader and the conversion of its tests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "frontend/test_runner/test_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = frontend::test_runner::parse_test_file(text);
    if (!file) return 0;
    auto tests = frontend::test_runner::convert_tests(*file);
    if (!tests) return 0;
    if (tests->size() != file->tests.size()) std::abort();
    for (std::size_t i = 0; i < tests->size(); ++i) {
        if ((*tests)[i].commands.size() != file->tests[i].commands.size()) std::abort();
    }
    return 0;
}
