// The update feed reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "frontend/update_check/feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto feed = frontend::update_check::read_feed(std::span(data, size));
    if (feed) (void)feed->entry_for_this_program();
    return 0;
}
