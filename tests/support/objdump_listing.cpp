/*
 * Gets objdump's reading of instruction bytes: sequences are laid at evenly spaced addresses, an
 * outside process disassembles the binary, and its text is parsed into a map keyed by address. A
 * test looks up a sequence at the start of its slot and can then compare the line's length and the
 * numbers in its text. Zero padding is listed too, so the map may hold more lines than there are
 * sequences.
 */
#include "support/objdump_listing.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace test_support {

std::vector<std::uint8_t> slotted_binary(const std::vector<std::vector<std::uint8_t>>& sequences,
                                         std::uint32_t first_slot, std::uint32_t slot_size) {
    std::vector<std::uint8_t> binary(first_slot, 0x00);
    for (const auto& sequence : sequences) {
        EXPECT_LE(sequence.size(), slot_size);
        // Sequence i starts at first_slot + i * slot_size: with 0 and 16, sequence 2 is at 0x20.
        // An overlong one fails the test and is cut here, so later slots stay in place.
        auto slot = sequence;
        slot.resize(slot_size, 0x00);
        binary.insert(binary.end(), slot.begin(), slot.end());
    }
    return binary;
}

std::map<std::uint32_t, ObjdumpLine> objdump_listing(const std::vector<std::uint8_t>& binary,
                                                     const std::string& machine) {
    auto dir = scratch_dir("objdump-" + machine);
    write_file(dir / "slots.bin", binary);
    std::string listing;
    // -z lists runs of zero bytes that objdump would otherwise skip, and 2>&1 puts its errors in
    // the failure message.
    const int status = run_command(
        "z80-unknown-coff-objdump -z -D -b binary -m " + machine + " " + (dir / "slots.bin").string() + " 2>&1",
        &listing);
    EXPECT_EQ(status, 0) << listing;

    // "  1c:\ted 4e       \tdefb 0xed, 0x4e"
    static const std::regex line_pattern(R"(^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$)");
    std::map<std::uint32_t, ObjdumpLine> lines;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, line_pattern)) continue;
        const std::string hex = match[2];
        // Two digits make a byte: "ed 4e" has four, so the length is 2.
        const auto digits = std::count_if(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); });
        lines[static_cast<std::uint32_t>(std::stoul(match[1], nullptr, 16))] = {
            static_cast<std::size_t>(digits / 2), match[3]};
    }
    return lines;
}

bool is_data(const ObjdumpLine& line) { return line.text.rfind("defb", 0) == 0; }

std::vector<long> objdump_numbers(const std::string& text) {
    // Hex comes first, or 0x3e would be read as 0 and 3. "ld (ix-2),0x3e" gives -2 and 62.
    static const std::regex number(R"(0x[0-9a-f]+|[+-]?[0-9]+)");
    std::vector<long> numbers;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it) {
        const std::string token = it->str();
        numbers.push_back(token.rfind("0x", 0) == 0 ? std::stol(token.substr(2), nullptr, 16) : std::stol(token));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string hex_bytes(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < bytes.size(); ++i) {
        char digits[4];
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += digits;
    }
    return out;
}

}  // namespace test_support
