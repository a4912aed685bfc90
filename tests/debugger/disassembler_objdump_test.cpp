// Cross-checks the Z80N texts against binutils' Z80N disassembler: every ED
// opcode, in its own slot of a binary, must have objdump's length and, where
// both decode it, the same operand values.

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debugger/disassembler.hpp"
#include "support/objdump_listing.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t first_slot = 0x100;
constexpr std::uint32_t slot_size = 8;

// The numbers of a formatted text: "$" hex of the Z80N forms, "0x" hex of
// the others.
std::vector<long> formatted_numbers(std::string text) {
    text = std::regex_replace(text, std::regex(R"(\$([0-9A-F]+))"), "0x$1");
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return test_support::objdump_numbers(text);
}

TEST(Z80nObjdumpAgreement, EveryZ80nEdOpcode) {
    std::vector<Bytes> sequences;
    for (unsigned op = 0; op < 256; ++op) sequences.push_back({0xED, static_cast<std::uint8_t>(op), 0x80, 0x3C});
    const auto listing = test_support::objdump_listing(
        test_support::slotted_binary(sequences, first_slot, slot_size), "z80n");
    ASSERT_FALSE(listing.empty());

    std::set<std::string> differences;
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        const auto& sequence = sequences[i];
        const auto head = test_support::hex_bytes(sequence, 2);
        auto it = listing.find(first_slot + static_cast<std::uint32_t>(i * slot_size));
        ASSERT_NE(it, listing.end()) << head;
        const auto& line = it->second;
        const auto formatted = debugger::format_instruction(sequence, true);
        EXPECT_EQ(formatted.length, line.length) << head << " " << formatted.text << " / " << line.text;

        const bool ours_data = formatted.text.starts_with(";");
        if (ours_data != test_support::is_data(line)) {
            differences.insert(head + (ours_data ? ": objdump " + line.text : ": " + formatted.text));
        } else if (!ours_data) {
            EXPECT_EQ(formatted_numbers(formatted.text), test_support::objdump_numbers(line.text))
                << head << " " << formatted.text << " / " << line.text;
        }
    }

    // binutils lists these as data; the Z80 executes the duplicates and the
    // Next knows LDIRSCALE.
    const std::set<std::string> expected = {
        "ED 4C: NEG",  "ED 54: NEG",  "ED 5C: NEG",  "ED 64: NEG",  "ED 6C: NEG", "ED 74: NEG", "ED 7C: NEG",
        "ED 55: RETN", "ED 5D: RETN", "ED 65: RETN", "ED 6D: RETN", "ED 75: RETN", "ED 7D: RETN",
        "ED 4E: IM 0", "ED 66: IM 0", "ED 6E: IM 0", "ED 76: IM 1", "ED 7E: IM 2",
        "ED B6: LDIRSCALE",
    };
    EXPECT_EQ(differences, expected);
}

}  // namespace
