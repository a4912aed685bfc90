/*
 * Turns the bytes of a TZX file into a list of typed blocks. After the file header is checked,
 * blocks are read one after another: each is decoded by its id byte and comes back with the offset
 * where the next one starts. A reader placed at the block's start does the bounds checks and the
 * little-endian reads. Blocks are kept in file order, with jumps and loops recorded but not
 * followed. The first error ends the parse and no partial list is returned.
 */
#include "spectrum/tzx.hpp"

#include "common/little_endian.hpp"
#include "common/utf8.hpp"

#include <string_view>

#include <fmt/format.h>

namespace spectrum::tzx {
namespace {

// Seven signature bytes, the 0x1A marker, then the major and minor version.
constexpr std::uint64_t header_size = 10;

struct Parsed {
    TzxBlock block;
    std::uint64_t end;  // offset of the next block; may lie past the file
};

// Reads one block at `start` (the id byte); offsets are relative to it, all
// sums in 64 bits, and nothing is read before `has` confirmed it is there.
class BlockReader {
public:
    BlockReader(std::span<const std::uint8_t> file, std::uint64_t start) : file_(file), start_(start) {}

    std::uint64_t start() const { return start_; }
    // The block's first n bytes lie inside the file.
    bool has(std::uint64_t n) const { return n <= file_.size() - start_; }

    std::uint8_t u8(std::uint64_t at) const { return file_[start_ + at]; }
    std::uint16_t u16(std::uint64_t at) const { return common::read_u16le(file_, start_ + at); }
    // The low 16 bits come first, then the high byte: 01 02 03 gives 0x030201.
    std::uint32_t u24(std::uint64_t at) const { return u16(at) | (std::uint32_t{u8(at + 2)} << 16); }
    std::uint32_t u32(std::uint64_t at) const { return common::read_u32le(file_, start_ + at); }
    // Copies the range out, so the block does not depend on the file's memory afterwards. The
    // caller must have confirmed at + n with has.
    std::vector<std::uint8_t> bytes(std::uint64_t at, std::uint64_t n) const {
        const auto first = file_.begin() + static_cast<std::ptrdiff_t>(start_ + at);
        return {first, first + static_cast<std::ptrdiff_t>(n)};
    }

private:
    std::span<const std::uint8_t> file_;
    std::uint64_t start_;
};

common::Error fail(std::string message) { return common::Error(std::move(message)); }

// A block whose layout is a length field then that many skipped bytes.
common::Result<Parsed> skipped(const BlockReader& r, TzxBlock block, std::uint64_t length_at,
                               std::uint64_t length_size, std::string_view name, std::string_view what_length,
                               std::string_view what_body) {
    if (!r.has(length_at + length_size)) return fail(fmt::format("{} {}", name, what_length));
    std::uint64_t length = 0;
    switch (length_size) {
        case 1: length = r.u8(length_at); break;
        case 2: length = r.u16(length_at); break;
        default: length = r.u32(length_at); break;
    }
    const std::uint64_t end = length_at + length_size + length;
    if (!r.has(end)) return fail(fmt::format("{} {}", name, what_body));
    return Parsed{std::move(block), r.start() + end};
}

// One symbol table entry: a flag byte and `pulses` lengths, kept up to the first zero.
Symbol read_symbol(const BlockReader& r, std::uint64_t at, std::uint64_t pulses) {
    Symbol symbol;
    for (std::uint64_t k = 0; k < pulses; ++k) {
        const std::uint16_t length = r.u16(at + 1 + 2 * k);
        if (length == 0) break;
        symbol.push_back(length);
    }
    return symbol;
}

// `at` is moved past each entry read, so on success it points just behind the table. An entry
// takes its full size even when a zero cuts its symbol short: three pulses always occupy 7 bytes.
common::Result<std::vector<Symbol>> read_symbol_table(const BlockReader& r, std::uint64_t& at, std::uint64_t count,
                                                      std::uint64_t pulses) {
    std::vector<Symbol> table;
    const std::uint64_t entry_size = 1 + 2 * pulses;
    for (std::uint64_t s = 0; s < count; ++s) {
        if (!r.has(at + entry_size)) return fail("0x19 SYMDEF truncated");
        table.push_back(read_symbol(r, at, pulses));
        at += entry_size;
    }
    return table;
}

// n & (n - 1) clears the lowest set bit, so only a power of two leaves zero: 16 & 15 is 0, but 12
// & 11 is 8. Zero itself is excluded separately.
bool is_power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Reads the fixed fields, then the pilot table, pilot stream, data table and data stream, which
// lie back to back; `at` is carried through them, so their order cannot change.
common::Result<Parsed> parse_generalized(const BlockReader& r) {
    if (!r.has(5)) return fail("0x19 GeneralizedData block length truncated");
    const std::uint64_t block_length = r.u32(1);
    if (!r.has(5 + block_length)) return fail("0x19 GeneralizedData block body truncated");
    // The declared length may be smaller than the fixed fields, so their 19 bytes, id included,
    // need a check of their own.
    if (!r.has(19)) return fail("unexpected end of TZX data");

    GeneralizedData block;
    block.pause = r.u16(5);
    const std::uint32_t pilot_entries = r.u32(7);
    const std::uint64_t pilot_pulses = r.u8(11);
    // The count is stored in one byte, where 0 stands for 256.
    const std::uint32_t pilot_symbols = r.u8(12) == 0 ? 256 : r.u8(12);
    block.data_symbol_count = r.u32(13);
    const std::uint64_t data_pulses = r.u8(17);
    const std::uint32_t data_symbols = r.u8(18) == 0 ? 256 : r.u8(18);

    // At least two symbols are required here, which makes the index width below at least one bit.
    // The pilot table may have a single symbol, since its stream holds whole-byte indices.
    if (!is_power_of_two(data_symbols) || data_symbols < 2) {
        return fail(fmt::format("0x19 ASD {} is not a power of two >= 2", data_symbols));
    }
    if (!is_power_of_two(pilot_symbols)) {
        return fail(fmt::format("0x19 ASP {} is not a power of two", pilot_symbols));
    }

    std::uint64_t at = 19;
    // The table is present only when the pilot stream has entries; otherwise the next part starts
    // at this same offset.
    if (pilot_entries > 0) {
        auto table = read_symbol_table(r, at, pilot_symbols, pilot_pulses);
        if (!table) return table.take_error();
        block.pilot_symbols = std::move(*table);
    }
    // Checked before reserve, so a huge count fails here instead of asking for memory. The product
    // needs 64 bits, as three times a 32-bit count can overflow 32.
    if (!r.has(at + std::uint64_t{pilot_entries} * 3)) {
        return fail(fmt::format("0x19 TOTP {} exceeds the file", pilot_entries));
    }
    block.pilot_stream.reserve(pilot_entries);
    for (std::uint32_t e = 0; e < pilot_entries; ++e, at += 3) {
        block.pilot_stream.push_back(PilotEntry{r.u8(at), r.u16(at + 1)});
    }
    if (block.data_symbol_count > 0) {
        auto table = read_symbol_table(r, at, data_symbols, data_pulses);
        if (!table) return table.take_error();
        block.data_symbols = std::move(*table);
    }
    // Finds the width of one symbol index: 2 symbols need 1 bit, 16 need 4 and 256 need 8.
    std::uint8_t bits = 0;
    while ((1u << bits) < data_symbols) ++bits;
    block.bits_per_symbol = bits;
    // Rounds up to whole bytes: five symbols of 3 bits are 15 bits, hence 2 bytes.
    const std::uint64_t stream_size = (std::uint64_t{bits} * block.data_symbol_count + 7) / 8;
    if (!r.has(at + stream_size)) return fail("0x19 data stream truncated");
    block.data_stream = r.bytes(at, stream_size);
    // The next block is located by the length field, not by where the data stream ended.
    return Parsed{GeneralizedBlock(std::move(block)), r.start() + 5 + block_length};
}

// Expects at least the id byte to be inside the file, which parse guarantees. Cases with a
// variable body first check the bytes up to and including the length or count, then the whole
// block.
common::Result<Parsed> parse_block(const BlockReader& r) {
    const std::uint8_t id = r.u8(0);
    switch (id) {
        case 0x10: {
            if (!r.has(5)) return fail("0x10 StandardData header truncated");
            const std::uint64_t n = r.u16(3);
            if (!r.has(5 + n)) return fail("0x10 StandardData body truncated");
            return Parsed{StandardData{r.u16(1), r.bytes(5, n)}, r.start() + 5 + n};
        }
        case 0x11: {
            if (!r.has(19)) return fail("0x11 TurboData header truncated");
            const std::uint8_t used_bits = r.u8(13);
            if (used_bits < 1 || used_bits > 8) {
                return fail(fmt::format("0x11 TurboData used_bits {} is not 1-8", used_bits));
            }
            const std::uint64_t n = r.u24(16);
            if (!r.has(19 + n)) return fail("0x11 TurboData body truncated");
            // The values follow the struct's member order, so the pause at 14 comes before
            // used_bits from 13.
            return Parsed{TurboData{r.u16(1), r.u16(3), r.u16(5), r.u16(7), r.u16(9), r.u16(11), r.u16(14), used_bits,
                                    r.bytes(19, n)},
                          r.start() + 19 + n};
        }
        case 0x12:
            if (!r.has(5)) return fail("0x12 PureTone truncated");
            return Parsed{PureTone{r.u16(1), r.u16(3)}, r.start() + 5};
        case 0x13: {
            if (!r.has(2)) return fail("0x13 PulseSequence count truncated");
            const std::uint64_t n = r.u8(1);
            if (!r.has(2 + 2 * n)) return fail("0x13 PulseSequence pulses truncated");
            PulseSequence block;
            for (std::uint64_t k = 0; k < n; ++k) block.pulses.push_back(r.u16(2 + 2 * k));
            return Parsed{std::move(block), r.start() + 2 + 2 * n};
        }
        case 0x14: {
            if (!r.has(11)) return fail("0x14 PureData header truncated");
            const std::uint8_t used_bits = r.u8(5);
            if (used_bits < 1 || used_bits > 8) {
                return fail(fmt::format("0x14 PureData used_bits {} is not 1-8", used_bits));
            }
            const std::uint64_t n = r.u24(8);
            if (!r.has(11 + n)) return fail("0x14 PureData body truncated");
            return Parsed{PureData{r.u16(1), r.u16(3), r.u16(6), used_bits, r.bytes(11, n)}, r.start() + 11 + n};
        }
        case 0x15: {
            if (!r.has(9)) return fail("0x15 DirectRecording header truncated");
            const std::uint64_t n = r.u24(6);
            if (!r.has(9 + n)) return fail("0x15 DirectRecording body truncated");
            return Parsed{DirectRecording{r.u16(1), r.u16(3), r.u8(5), r.bytes(9, n)}, r.start() + 9 + n};
        }
        case 0x19:
            return parse_generalized(r);
        case 0x20:
            if (!r.has(3)) return fail("0x20 Pause truncated");
            return Parsed{Pause{r.u16(1)}, r.start() + 3};
        case 0x21: {
            if (!r.has(2)) return fail("0x21 GroupStart length truncated");
            const std::uint64_t n = r.u8(1);
            if (!r.has(2 + n)) return fail("0x21 GroupStart name truncated");
            const auto name = r.bytes(2, n);
            return Parsed{GroupStart{common::utf8_lossy(name)}, r.start() + 2 + n};
        }
        case 0x22:
            return Parsed{GroupEnd{}, r.start() + 1};
        case 0x23:
            if (!r.has(3)) return fail("0x23 Jump truncated");
            // The offset is signed: 0xFFFF becomes -1, a backward jump.
            return Parsed{Jump{static_cast<std::int16_t>(r.u16(1))}, r.start() + 3};
        case 0x24:
            if (!r.has(3)) return fail("0x24 LoopStart truncated");
            return Parsed{LoopStart{r.u16(1)}, r.start() + 3};
        case 0x25:
            return Parsed{LoopEnd{}, r.start() + 1};
        case 0x26: {
            if (!r.has(3)) return fail("0x26 CallSequence count truncated");
            const std::uint64_t n = r.u16(1);
            if (!r.has(3 + 2 * n)) return fail("0x26 CallSequence offsets truncated");
            CallSequence block;
            for (std::uint64_t k = 0; k < n; ++k) block.offsets.push_back(static_cast<std::int16_t>(r.u16(3 + 2 * k)));
            return Parsed{std::move(block), r.start() + 3 + 2 * n};
        }
        case 0x27:
            return Parsed{Return{}, r.start() + 1};
        case 0x28:
            return skipped(r, SelectBlock{}, 1, 2, "0x28 SelectBlock", "length truncated", "body truncated");
        case 0x2A:
            // Nothing but the id is used, so there is no bounds check. If the end lies past the
            // file, the loop in parse simply stops.
            return Parsed{StopIf48K{}, r.start() + 5};
        case 0x2B:
            if (!r.has(6)) return fail("0x2B SetSignalLevel truncated");
            return Parsed{SetSignalLevel{r.u8(5) != 0}, r.start() + 6};
        case 0x30:
            return skipped(r, Info{}, 1, 1, "0x30 TextDescription", "length truncated", "body truncated");
        case 0x31:
            // Another byte stands between the id and the length, hence offset 2.
            return skipped(r, Info{}, 2, 1, "0x31 MessageBlock", "header truncated", "body truncated");
        case 0x32:
            if (!r.has(4)) return fail("0x32 ArchiveInfo header truncated");
            return skipped(r, Info{}, 1, 2, "0x32 ArchiveInfo", "header truncated", "body truncated");
        case 0x33: {
            if (!r.has(2)) return fail("0x33 HardwareType count truncated");
            const std::uint64_t n = r.u8(1);
            if (!r.has(2 + 3 * n)) return fail("0x33 HardwareType body truncated");
            return Parsed{Info{}, r.start() + 2 + 3 * n};
        }
        case 0x34:
            if (!r.has(9)) return fail("0x34 EmulationInfo truncated");
            return Parsed{EmulationInfo{}, r.start() + 9};
        case 0x35:
            return skipped(r, Info{}, 17, 4, "0x35 CustomInfo", "header truncated", "body truncated");
        case 0x5A:
            // 0x5A is the letter Z, which also begins the file signature, so the header of a TZX
            // file appended to another is stepped over as one 10-byte block.
            return Parsed{Info{}, r.start() + 10};
        // An unknown id is not an error as long as a 32-bit length follows it and the body fits; a
        // length of 6 puts the next block 11 bytes on. The id is kept in the list.
        default: {
            if (!r.has(5)) return fail("unexpected end of TZX data");
            const std::uint64_t n = r.u32(1);
            if (!r.has(5 + n)) return fail(fmt::format("TZX unknown block 0x{:02X} truncated", id));
            return Parsed{Unrecognised{id}, r.start() + 5 + n};
        }
    }
}

}  // namespace

common::Result<std::vector<TzxBlock>> parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < header_size) return fail(fmt::format("TZX file too short ({} bytes)", bytes.size()));
    // The view is given its length because the signature has no terminating zero in the file.
    if (std::string_view(reinterpret_cast<const char*>(bytes.data()), 7) != "ZXTape!") {
        return fail("not a TZX file: missing 'ZXTape!' signature");
    }
    if (bytes[7] != 0x1A) return fail("not a TZX file: missing 0x1A end-of-text marker");
    if (bytes[8] != 1) {
        return fail(fmt::format("unsupported TZX major version {} (only v1.x supported)", bytes[8]));
    }

    std::vector<TzxBlock> blocks;
    std::uint64_t offset = header_size;
    while (offset < bytes.size()) {
        // Tested before another block is read, so a file with exactly max_blocks blocks is still
        // accepted.
        if (blocks.size() == max_blocks) return fail(fmt::format("TZX has more than {} blocks", max_blocks));
        auto parsed = parse_block(BlockReader(bytes, offset));
        if (!parsed) return parsed.take_error();
        blocks.push_back(std::move(parsed->block));
        // Each end lies at least one byte past its start, so the loop always advances.
        offset = parsed->end;
    }
    return blocks;
}

}  // namespace spectrum::tzx
