// The Content-Length parser against std::from_chars: a value only for
// optional blanks, an optional "+" and decimal digits that fit 64 bits.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/https/https_client.hpp"

// Works out the expected value a second time, straight from the input bytes, and aborts when
// parse_content_length disagrees. Input that fails the second reading counts as 0, so a refused
// length and a plain "0" look alike here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::uint64_t parsed = frontend::https::parse_content_length(text);

    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // Line ends are stripped only at the back: "5\r\n" expects 5, while "\n5" fails the digit test
    // and expects 0.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    // Just one sign goes, so "++5" leaves "+5" and expects 0.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t expected = 0;
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
        if (error != std::errc() || end != text.data() + text.size()) expected = 0;
    }
    if (parsed != expected) std::abort();
    return 0;
}
