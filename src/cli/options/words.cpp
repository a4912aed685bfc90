/*
 * Turns the words typed on the command line into values. Each table lists accepted spellings, and
 * match_word returns the index of the row that fits, so the order of the rows carries meaning.
 * parse_address picks a base from the prefix and leaves the digits to read_unsigned16, while
 * parse_existing_path asks the file system.
 */
#include "cli/options/words.hpp"

#include <array>
#include <string>
#include <sys/stat.h>

namespace cli::options {
namespace {

// The position is the value: both "plus3" and "+3" yield 4, so a row inserted higher up would
// shift every row after it.
constexpr std::array<WordEntry, 6> kMachineWords{{
    {"16k", "16", ""},
    {"48k", "", ""},
    {"128k", "128", ""},
    {"plus2a", "+2a", ""},
    {"plus3", "+3", ""},
    {"next", "", ""},
}};

constexpr std::array<WordEntry, 2> kTapeModeWords{{
    {"fast", "", "Trap the ROM `LD-BYTES` routine and hand the block over directly"},
    {"real", "", "Stream the EAR signal at tape speed, as the hardware does"},
}};

constexpr std::array<WordEntry, 3> kNexRouteWords{{
    {"auto", "", "`.nexload` from the card where the header asks for a file handle or extra files"},
    {"inject", "", "Write the program into RAM from the host"},
    {"nexload", "", "Place the program on the card and load it with `.nexload`"},
}};

// Rows follow DebugProtocol's numbering, from "both" at 0 to "none" at 3.
constexpr std::array<WordEntry, 4> kDebugProtocolWords{{
    {"both", "", ""},
    {"dzrp", "", ""},
    {"zqp", "", ""},
    {"none", "", ""},
}};

constexpr std::array<WordEntry, 4> kEspEndpointWords{{
    {"null", "", ""},
    {"loopback", "", ""},
    {"bridge", "", ""},
    {"esp", "", ""},
}};

// The 99 exceeds both bases in use, so the caller's single comparison with the base rejects stray
// characters as well as hex letters in a decimal number.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

std::optional<std::uint16_t> read_unsigned16(std::string_view digits, int base) {
    // Only one plus is dropped: "+5" reads as 5, "++5" fails on the second plus, and "+" alone is
    // left empty and refused.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        const int digit = digit_value(c);
        if (digit >= base) return std::nullopt;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        // Testing after each digit keeps the 32-bit sum from overflowing, as the largest step is
        // 65535 * 16 + 15. For "65536", 6553 * 10 + 6 passes the limit and is refused.
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

const WordList machine_words = kMachineWords;
const WordList tape_mode_words = kTapeModeWords;
const WordList nex_route_words = kNexRouteWords;
const WordList debug_protocol_words = kDebugProtocolWords;
const WordList esp_endpoint_words = kEspEndpointWords;

std::optional<std::size_t> match_word(WordList list, std::string_view value) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Without the emptiness test, an empty value would match the first row that has no hidden
        // spelling.
        if (value == list[i].word || (!list[i].hidden.empty() && value == list[i].hidden)) return i;
    }
    return std::nullopt;
}

common::Result<std::uint16_t> parse_address(std::string_view text) {
    std::optional<std::uint16_t> value;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        value = read_unsigned16(text.substr(2), 16);
    } else if (text.starts_with("$")) {
        value = read_unsigned16(text.substr(1), 16);
    } else {
        // A plus goes after the prefix, so "$+10" is 16, while "+0x10" comes here and fails at the
        // "x".
        value = read_unsigned16(text, 10);
    }
    if (!value) return common::Error(std::string(text) + " is not an address from 0 to 65535");
    return *value;
}

common::Result<std::filesystem::path> parse_existing_path(std::string_view text) {
    // stat needs a terminated string, which a string_view does not promise.
    const std::string path(text);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return common::Error(path + " does not exist");
    return std::filesystem::path(path);
}

}  // namespace cli::options
