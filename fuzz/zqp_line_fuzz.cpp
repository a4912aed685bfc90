// ZQP input lines from a client: splitting, UTF-8 checks, the 1 MiB cap and
// trimming, with the bytes arriving in pieces of any size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/utf8.hpp"
#include "debugger/zqp/line_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
    std::span<const std::uint8_t> stream(data + 1, size - 1);
    debugger::zqp::LineReader reader;
    for (;;) {
        if (reader.needs_input()) {
            if (stream.empty()) {
                reader.end();
            } else {
                const std::size_t take = std::min(piece, stream.size());
                reader.feed(stream.first(take));
                stream = stream.subspan(take);
                continue;
            }
        }
        auto line = reader.next_line();
        if (!line) return 0;
        if (!*line) {
            if (reader.finished()) return 0;
            if (!reader.needs_input()) std::abort();  // a line was buffered but not given
            continue;
        }
        if (!common::is_utf8(**line) || (*line)->size() > debugger::zqp::max_line_length + 1) std::abort();
        const std::string_view trimmed = debugger::zqp::trim_line(**line);
        if (trimmed.size() > (*line)->size() || !common::is_utf8(trimmed)) std::abort();
    }
}
