#pragma once
// binutils' Z80 disassembler as an independent witness: instruction
// sequences laid into fixed slots of a binary, listed by objdump.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test_support {

struct ObjdumpLine {
    std::size_t length = 0;  // bytes objdump took for the line
    std::string text;        // "ld (ix-2),0x3e", "defb 0xed, 0x4e"
};

// Lays each sequence into its own `slot_size` slot, after `first_slot` zero
// bytes, padded with zeros (NOP).
std::vector<std::uint8_t> slotted_binary(const std::vector<std::vector<std::uint8_t>>& sequences,
                                         std::uint32_t first_slot, std::uint32_t slot_size);

// Address -> line of `z80-unknown-coff-objdump -D -m <machine>` over a raw
// binary (machine z80-full or z80n). Fails the calling test if objdump fails.
std::map<std::uint32_t, ObjdumpLine> objdump_listing(const std::vector<std::uint8_t>& binary,
                                                     const std::string& machine);

// True for a line of data bytes, objdump's word for an opcode it does not know.
bool is_data(const ObjdumpLine& line);

// The numbers of an objdump text, hex (0x..) or signed decimal (ix-128), sorted.
std::vector<long> objdump_numbers(const std::string& text);

// Bytes as upper-case hex pairs separated by spaces.
std::string hex_bytes(const std::vector<std::uint8_t>& bytes, std::size_t count);

}  // namespace test_support
