// SLD text from outside: the parser must give an index or one error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/log.hpp"
#include "debugger/sld.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (common::log::set_level(spdlog::level::off), true);
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Split at the first NUL into two files, so that cross-file rules run too.
    const std::size_t split = text.find('\0');
    const debugger::SldSource files[] = {{"a.sld", text.substr(0, split)},
                                         {"b.sld", split == std::string_view::npos ? std::string_view{} : text.substr(split + 1)}};
    auto index = debugger::SldIndex::parse(files);
    if (index) {
        for (const auto& [key, position] : index->positions()) {
            (void)index->lookup_paged(key.page.value_or(0), key.address);
            (void)index->lookup_address(key.address);
        }
        (void)debugger::SldIndex::find_by_page_address(index->labels(), 0, 0x8000);
    }
    return 0;
}
