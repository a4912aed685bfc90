// ZQP command lines from a client: word splitting, then every argument
// reader, the key chords and the read-only check over each word.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/zqp/control.hpp"
#include "frontend/zqp/key_chord.hpp"
#include "frontend/zqp/readers.hpp"
#include "frontend/zqp/words.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace frontend::zqp;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const Words words = split_words(line);
    std::size_t length = 0;
    for (const std::string& word : words) length += word.size();
    if (length > line.size()) std::abort();  // quotes and escapes only ever drop bytes

    (void)control::is_read_only(words);
    (void)parse_hex_bytes(words);
    for (const std::string& word : words) {
        const auto number = parse_number(word);
        if (number && parse_number(" " + word + "\t") != number) std::abort();
        const auto count = parse_count(word);
        if (word.starts_with('#') && count) std::abort();
        (void)parse_signed(word);
        (void)is_write_word(word);
        if (split_commas(word).empty()) std::abort();
        for (const ArrowKeys arrows : {ArrowKeys::Digits, ArrowKeys::SpectrumCursor}) (void)parse_key_chord(word, arrows);
    }
    return 0;
}
