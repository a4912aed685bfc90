// Cross-checks the decoder against binutils' Z80 disassembler: every opcode
// sequence of every page is laid into its own slot of a binary, objdump lists
// it, and the lengths and operand values of both must agree. Texts differ by
// design and are not compared.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dez80/instruction.hpp"
#include "support/objdump_listing.hpp"

namespace {

using namespace dez80;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t first_slot = 0x100;  // keeps relative targets positive
constexpr std::uint32_t slot_size = 16;

// Every opcode sequence, followed by its operand bytes: a displacement or n
// (negative after DD, positive after FD), then the rest of nn. Each filler is
// a one-byte instruction, so objdump is back in step by the next slot.
std::vector<Bytes> every_sequence() {
    const Bytes negative = {0x80, 0x3C, 0x47, 0x3C};
    const Bytes positive = {0x7F, 0x3C, 0x47, 0x3C};
    std::vector<Bytes> sequences;
    auto add = [&](Bytes head, const Bytes& operands) {
        head.insert(head.end(), operands.begin(), operands.end());
        sequences.push_back(std::move(head));
    };
    for (unsigned op = 0; op < 256; ++op) {
        const auto o = static_cast<std::uint8_t>(op);
        if (o != 0xCB && o != 0xDD && o != 0xED && o != 0xFD) add({o}, negative);
        add({0xCB, o}, {});
        add({0xED, o}, negative);
        if (o != 0xCB) {
            add({0xDD, o}, negative);
            add({0xFD, o}, positive);
        }
        add({0xDD, 0xCB, 0x80, o}, {0x3C, 0x47});
        add({0xFD, 0xCB, 0x7F, o}, {0x3C, 0x47});
    }
    return sequences;
}

// The numbers a listing shows for a decoded instruction at `address`:
// immediates, addresses, ports, bit numbers, signed displacements, jump
// targets, RST addresses and IM modes.
std::vector<long> decoded_numbers(const DecodedInstruction& in, std::uint32_t address, std::size_t length) {
    std::vector<long> numbers;
    if (in.mnemonic == Mnemonic::Rst || in.mnemonic == Mnemonic::Im) numbers.push_back(in.argument);
    for (const auto& operand : {in.destination, in.source}) {
        if (!operand) continue;
        switch (operand->kind) {
        case OperandKind::Imm8:
        case OperandKind::Imm16:
        case OperandKind::Const8:
        case OperandKind::Absolute:
        case OperandKind::PortImm:
            numbers.push_back(operand->value);
            break;
        case OperandKind::RegisterBit:
        case OperandKind::IndirectBit:
            numbers.push_back(operand->bit);
            break;
        case OperandKind::IndexedBit:
        case OperandKind::IndexedBitCopy:
            numbers.push_back(operand->bit);
            numbers.push_back(operand->displacement);
            break;
        case OperandKind::Indexed:
        case OperandKind::IndexedCopy:
            numbers.push_back(operand->displacement);
            break;
        case OperandKind::Relative:
            numbers.push_back(static_cast<long>(address + length) + operand->displacement);
            break;
        default:
            break;
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

TEST(ObjdumpAgreement, EveryZ80OpcodeSequence) {
    const auto sequences = every_sequence();
    const auto listing = test_support::objdump_listing(
        test_support::slotted_binary(sequences, first_slot, slot_size), "z80-full");
    ASSERT_FALSE(listing.empty());

    std::set<std::string> data_for_objdump;
    int failures = 0;
    auto fail = [&](const Bytes& sequence, const std::string& why) {
        if (++failures <= 40) ADD_FAILURE() << test_support::hex_bytes(sequence, 6) << ": " << why;
    };

    for (std::size_t i = 0; i < sequences.size(); ++i) {
        const auto& sequence = sequences[i];
        const std::uint32_t address = first_slot + static_cast<std::uint32_t>(i) * slot_size;
        ByteSource source(sequence);
        const auto decoded = decode_instruction(source);
        const auto* in = std::get_if<DecodedInstruction>(&decoded);
        if (in == nullptr) {
            fail(sequence, std::string("does not decode: ") + std::string(name(std::get<DecodeError>(decoded))));
            continue;
        }
        const std::size_t length = source.position();

        // objdump shows each ignored prefix as a data byte of its own.
        const std::size_t skipped = in->ignored_prefixes.size();
        for (std::size_t j = 0; j < skipped; ++j) {
            auto it = listing.find(address + static_cast<std::uint32_t>(j));
            if (it == listing.end() || it->second.length != 1 || !test_support::is_data(it->second)) {
                fail(sequence, "objdump does not skip the ignored prefix");
            }
        }
        auto it = listing.find(address + static_cast<std::uint32_t>(skipped));
        if (it == listing.end()) {
            fail(sequence, "objdump has no line at the instruction");
            continue;
        }
        const auto& line = it->second;
        if (line.length + skipped != length) {
            fail(sequence, "length " + std::to_string(length) + ", objdump " + std::to_string(line.length + skipped) +
                               " (" + line.text + ")");
            continue;
        }
        const bool ours_data = in->mnemonic == Mnemonic::Inva;
        if (ours_data != test_support::is_data(line)) {
            if (ours_data) fail(sequence, "objdump decodes " + line.text);
            data_for_objdump.insert(test_support::hex_bytes(sequence, length));
            continue;
        }
        if (!ours_data && decoded_numbers(*in, address, length) != test_support::objdump_numbers(line.text)) {
            fail(sequence, "operands differ from " + line.text);
        }
    }

    // Opcodes the Z80 executes but binutils lists as data: the duplicate NEG,
    // RETN and IM opcodes of the ED page.
    const std::set<std::string> expected_data = {
        "ED 4C", "ED 54", "ED 5C", "ED 64", "ED 6C", "ED 74", "ED 7C",  // NEG
        "ED 55", "ED 5D", "ED 65", "ED 6D", "ED 75", "ED 7D",           // RETN
        "ED 4E", "ED 66", "ED 6E", "ED 76", "ED 7E",                    // IM 0, 0, 0, 1, 2
    };
    EXPECT_EQ(data_for_objdump, expected_data);
}

}  // namespace
