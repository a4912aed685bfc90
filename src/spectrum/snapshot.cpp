/*
 * Reads SNA and Z80 snapshot files into registers and RAM for a 48K or a 128K machine.
 * load_snapshot_file takes the format from the file name's extension and the machine from the file
 * itself: an SNA by its size, a Z80 by trying the 128K reader first and the 48K one after it. The
 * readers fill the registers from a fixed header, then copy banks or page blocks into one flat RAM
 * array, expanding run-length-coded Z80 data through z80_decompress. A reader that meets a problem
 * returns an Error, not a partly filled snapshot.
 */
#include "spectrum/snapshot.hpp"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#include "common/file.hpp"
#include "common/little_endian.hpp"

namespace spectrum {
namespace snapshot {
namespace {

using common::Error;
using common::Result;
using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t bank_size = 16384;
// The register header and three banks: 27 + 3 * 16384.
constexpr std::size_t sna48_size = 49179;
// The 48K layout, four more bytes and the five banks it does not hold: 49179 + 4 + 5 * 16384.
constexpr std::size_t sna128_short_size = 131103;
// One bank longer: with bank 2 or 5 paged in, the first three slots hold only two different banks,
// so six remain to be stored.
constexpr std::size_t sna128_long_size = 147487;
constexpr std::size_t sna_header_size = 27;
constexpr std::size_t z80_header_size = 30;
// A reading limit, not an exact size: both headers at their longest and one uncompressed block,
// with its three-byte prefix, for each of the 256 page numbers.
constexpr std::size_t z80_largest_size = z80_header_size + 2 + 55 + 256 * (3 + bank_size);

std::string num(std::uint64_t value) { return std::to_string(value); }

std::string hex16(std::uint16_t value) {
    // Six characters and the terminator need seven of the eight bytes.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// The 27-byte register header shared by both SNA variants.
void read_sna_header(Bytes bytes, SnapshotRegisters& regs) {
    regs.reg_i = bytes[0];
    regs.hl_alt = common::read_u16le(bytes, 1);
    regs.de_alt = common::read_u16le(bytes, 3);
    regs.bc_alt = common::read_u16le(bytes, 5);
    regs.af_alt = common::read_u16le(bytes, 7);
    regs.hl = common::read_u16le(bytes, 9);
    regs.de = common::read_u16le(bytes, 11);
    regs.bc = common::read_u16le(bytes, 13);
    regs.iy = common::read_u16le(bytes, 15);
    regs.ix = common::read_u16le(bytes, 17);
    // The snapshot starts with a RETN, which copies IFF2 into IFF1: bit 2
    // holds the interrupt state for both.
    regs.iff1 = (bytes[19] & 0x04) != 0;
    regs.iff2 = regs.iff1;
    regs.reg_r = bytes[20];
    regs.af = common::read_u16le(bytes, 21);
    regs.sp = common::read_u16le(bytes, 23);
    regs.im = bytes[25] & 0x03;
    regs.border = bytes[26] & 0x07;
}

Result<Snapshot48> sna_48k(Bytes bytes) {
    if (bytes.size() != sna48_size) {
        return Error("SNA must be exactly " + num(sna48_size) + " bytes, got " + num(bytes.size()));
    }
    Snapshot48 snap;
    read_sna_header(bytes, snap);
    std::copy_n(bytes.begin() + sna_header_size, Snapshot48::ram_size, snap.ram.begin());
    // PC is the word at SP, so both of its bytes must lie in RAM. The 16-bit subtraction wraps for
    // an SP below 0x4000: 0x3FFF becomes 0xFFFF and is refused by the same comparison. 0xFFFE
    // gives 0xBFFE and passes; 0xFFFF gives 0xBFFF and fails, as its second byte would be past the
    // end.
    if (static_cast<std::uint16_t>(snap.sp - 0x4000) >= 0xBFFF) {
        return Error("SNA: SP " + hex16(snap.sp) + " outside RAM when reading PC");
    }
    std::size_t at = static_cast<std::size_t>(snap.sp) - 0x4000;
    snap.pc = static_cast<std::uint16_t>(snap.ram[at] | (snap.ram[at + 1] << 8));
    // Completes the pop that the RETN would have done; an SP of 0xFFFE wraps to 0.
    snap.sp = static_cast<std::uint16_t>(snap.sp + 2);
    return snap;
}

Result<Snapshot128> sna_128k(Bytes bytes) {
    if (bytes.size() != sna128_short_size && bytes.size() != sna128_long_size) {
        return Error("SNA 128K must be " + num(sna128_short_size) + " or " + num(sna128_long_size) + " bytes, got " +
                     num(bytes.size()));
    }
    Snapshot128 snap;
    read_sna_header(bytes, snap);
    // The 128K variant stores PC after the first three banks, so nothing is popped and SP stays as
    // the header gave it.
    snap.pc = common::read_u16le(bytes, sna48_size);
    snap.port_7ffd = bytes[sna48_size + 2];
    unsigned paged = snap.port_7ffd & 0x07;
    // The right size depends on the paged bank, which is known only once the port value has been
    // read; the first check merely made that read possible.
    std::size_t expected = (paged == 2 || paged == 5) ? sna128_long_size : sna128_short_size;
    if (bytes.size() != expected) {
        return Error("SNA 128K with bank " + num(paged) + " paged must be " + num(expected) + " bytes, got " +
                     num(bytes.size()));
    }
    auto put_bank = [&](unsigned bank, std::size_t from) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), bank_size,
                    snap.ram.begin() + static_cast<std::ptrdiff_t>(bank * bank_size));
    };
    put_bank(5, sna_header_size);
    put_bank(2, sna_header_size + bank_size);
    // The third slot holds whichever bank was paged in at 0xC000. If that is bank 2 or 5, this
    // copy overwrites the one made just above.
    put_bank(paged, sna_header_size + 2 * bank_size);
    std::uint64_t offset = sna48_size + 4;
    for (unsigned bank = 0; bank < 8; ++bank) {
        // The banks already placed are not stored again; the others follow in ascending order.
        // With bank 0 paged in they are 1, 3, 4, 6 and 7.
        if (bank == 5 || bank == 2 || bank == paged) continue;
        if (offset + bank_size > bytes.size()) return Error("SNA 128K: truncated at bank " + num(bank));
        put_bank(bank, offset);
        offset += bank_size;
    }
    return snap;
}

// The 30-byte header common to every Z80 version.
void read_z80_header(Bytes bytes, SnapshotRegisters& regs) {
    // AF and its alternate are stored with the high byte first, unlike the other register pairs,
    // so read_u16le would swap A and F.
    regs.af = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    regs.bc = common::read_u16le(bytes, 2);
    regs.hl = common::read_u16le(bytes, 4);
    regs.pc = common::read_u16le(bytes, 6);
    regs.sp = common::read_u16le(bytes, 8);
    regs.reg_i = bytes[10];
    // Bit 7 of R is kept apart in bit 0 of byte 12: 0x05 in byte 11 with that bit set gives 0x85.
    regs.reg_r = static_cast<std::uint8_t>(((bytes[12] & 0x01) << 7) | (bytes[11] & 0x7F));
    regs.border = (bytes[12] >> 1) & 0x07;
    regs.de = common::read_u16le(bytes, 13);
    regs.bc_alt = common::read_u16le(bytes, 15);
    regs.de_alt = common::read_u16le(bytes, 17);
    regs.hl_alt = common::read_u16le(bytes, 19);
    regs.af_alt = static_cast<std::uint16_t>(bytes[21] << 8 | bytes[22]);
    regs.iy = common::read_u16le(bytes, 23);
    regs.ix = common::read_u16le(bytes, 25);
    regs.iff1 = bytes[27] != 0;
    regs.iff2 = bytes[28] != 0;
    regs.im = bytes[29] & 0x03;
}

// One page block of a version 2/3 file: its page, data and where the next begins.
struct PageBlock {
    unsigned page;
    // The length field as stored; 0xFFFF marks an uncompressed block and is not a byte count.
    std::uint16_t length;
    std::uint64_t data_offset;
    std::uint64_t data_size;
};

// Needs three readable bytes at `offset`, which the loops in both Z80 readers ensure. The returned
// data range is not checked here: callers must compare it with the file size before page_data
// takes a subspan of it.
PageBlock page_block_at(Bytes bytes, std::uint64_t offset) {
    std::uint16_t length = common::read_u16le(bytes, offset);
    return {bytes[offset + 2], length, offset + 3, length == 0xFFFF ? bank_size : length};
}

Result<std::vector<std::uint8_t>> page_data(Bytes bytes, const PageBlock& block) {
    Bytes data = bytes.subspan(block.data_offset, block.data_size);
    if (block.length == 0xFFFF) return std::vector<std::uint8_t>(data.begin(), data.end());
    // A compressed block has to expand to exactly one bank, so callers can copy the result without
    // checking its size.
    return z80_decompress(data, bank_size);
}

Result<Snapshot48> z80_48k(Bytes bytes) {
    if (bytes.size() < z80_header_size) return Error("Z80 file too short");
    Snapshot48 snap;
    read_z80_header(bytes, snap);
    // A non-zero PC in the first header means version 1, whose RAM follows directly as one 48 KB
    // piece. Later versions put 0 here and the real PC in the additional header.
    if (snap.pc != 0) {
        Bytes data = bytes.subspan(z80_header_size);
        // Bit 5 of byte 12 says whether the version 1 RAM is compressed.
        if ((bytes[12] & 0x20) != 0) {
            auto ram = z80_decompress(data, Snapshot48::ram_size);
            if (!ram) return ram.take_error();
            snap.ram = std::move(*ram);
        } else {
            if (bytes.size() < z80_header_size + Snapshot48::ram_size) {
                return Error("Z80 v1 uncompressed: expected 49152 bytes, got " + num(data.size()));
            }
            std::copy_n(data.begin(), Snapshot48::ram_size, snap.ram.begin());
        }
        return snap;
    }
    if (bytes.size() < 32) return Error("Z80 v2/v3 file too short for extra header");
    std::uint64_t extra = common::read_u16le(bytes, 30);
    // The length of the additional header tells version 2 (23 bytes) from version 3 (54 or 55).
    // The same hardware number can mean different machines in the two, hence the separate limits
    // on byte 34.
    if (extra == 23) {
        if (bytes.size() < 56) return Error("Z80 v2: data truncated before blocks");
        if (bytes[34] > 1) {
            return Error("Z80 v2: the snapshot is for hardware type " + num(bytes[34]) + ", not a 48K Spectrum");
        }
    } else if (extra == 54 || extra == 55) {
        if (bytes.size() <= 32 + extra) return Error("Z80 v3: data truncated before blocks");
        if (bytes[34] > 3) {
            return Error("Z80 v3: the snapshot is for hardware type " + num(bytes[34]) + ", not a 48K Spectrum");
        }
    } else {
        return Error("Z80: unknown additional header length " + num(extra));
    }
    snap.pc = common::read_u16le(bytes, 32);
    // The blocks start right after the additional header, for example at 55 for version 2. The
    // walk ends when fewer than three bytes remain. A page that appears twice keeps its later
    // data, and a missing one leaves its RAM as Snapshot48 initialised it.
    for (std::uint64_t offset = 32 + extra; offset + 3 <= bytes.size();) {
        PageBlock block = page_block_at(bytes, offset);
        std::uint64_t address;
        // Only these three pages are visible to a 48K machine. Others are stepped over, but still
        // have to fit in the file so that the next offset is valid.
        switch (block.page) {
            case 8: address = 0x4000; break;
            case 4: address = 0x8000; break;
            case 5: address = 0xC000; break;
            default:
                if (block.data_offset + block.data_size > bytes.size()) {
                    return Error("Z80 block page " + num(block.page) + ": data truncated");
                }
                offset = block.data_offset + block.data_size;
                continue;
        }
        if (block.data_offset + block.data_size > bytes.size()) {
            return Error("Z80 block page " + num(block.page) + ": " +
                         (block.length == 0xFFFF ? "uncompressed" : "compressed") + " data truncated");
        }
        auto data = page_data(bytes, block);
        if (!data) return data.take_error();
        // The RAM array starts at address 0x4000, so page 4 at 0x8000 goes to index 0x4000.
        std::copy(data->begin(), data->end(), snap.ram.begin() + static_cast<std::ptrdiff_t>(address - 0x4000));
        offset = block.data_offset + block.data_size;
    }
    return snap;
}

Result<Snapshot128> z80_128k(Bytes bytes) {
    if (bytes.size() < z80_header_size) return Error("Z80 file too short");
    Snapshot128 snap;
    read_z80_header(bytes, snap);
    if (snap.pc != 0) return Error("Z80 v1 format does not support 128K snapshots");
    if (bytes.size() < 32) return Error("Z80 v2/v3 file too short");
    std::uint64_t extra = common::read_u16le(bytes, 30);
    // Comes before the hardware type and port are read: once `extra` is known to be 23, 54 or 55,
    // this has proved bytes 34 and 35 present.
    if (bytes.size() <= 32 + extra) return Error("Z80 128K: data truncated before blocks");
    if (extra != 23 && extra != 54 && extra != 55) {
        return Error("Z80: unknown additional header length " + num(extra));
    }
    unsigned hardware = bytes[34];
    // Type 3 is a 128K machine in version 2 only; in version 3 it is refused here and left to
    // z80_48k, which accepts it.
    bool is_128k = extra == 23 ? (hardware == 3 || hardware == 4) : (hardware == 4 || hardware == 5);
    if (!is_128k) {
        return Error("Z80 file is not a 128K snapshot (hw=" + num(hardware) + ", addl_len=" + num(extra) + ")");
    }
    snap.pc = common::read_u16le(bytes, 32);
    snap.port_7ffd = bytes[35];
    for (std::uint64_t offset = 32 + extra; offset + 3 <= bytes.size();) {
        PageBlock block = page_block_at(bytes, offset);
        if (block.data_offset + block.data_size > bytes.size()) {
            return Error("Z80 128K block page " + num(block.page) + ": data truncated");
        }
        // Page numbers are bank numbers plus 3, so page 8 is bank 5. The range keeps the copy
        // within the eight banks; blocks with other pages are skipped.
        if (block.page >= 3 && block.page <= 10) {
            auto data = page_data(bytes, block);
            if (!data) return data.take_error();
            std::copy(data->begin(), data->end(),
                      snap.ram.begin() + static_cast<std::ptrdiff_t>((block.page - 3) * bank_size));
        }
        offset = block.data_offset + block.data_size;
    }
    return snap;
}

Error unsupported(std::string_view extension) { return Error("unsupported snapshot extension: " + std::string(extension)); }

}  // namespace

// Drops leading dots and lowers ASCII letters only, independent of the locale, so ".Z80" and "z80"
// compare equal in the functions below.
std::string normalise_extension(std::string_view extension) {
    while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    std::string text(extension);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Works on the last dot of the file name: "game.v2.z80" gives "z80". A name whose only dot comes
// first, such as ".z80", has no extension, while "game." has an empty one.
std::optional<std::string> path_extension(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name == "..") return std::nullopt;
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

Result<std::uint64_t> largest_file_size(std::string_view extension) {
    const std::string ext = normalise_extension(extension);
    if (ext == "sna" || ext == "snx") return std::uint64_t{sna128_long_size};
    if (ext == "z80") return std::uint64_t{z80_largest_size};
    return unsupported(ext);
}

Result<std::vector<std::uint8_t>> z80_decompress(Bytes input, std::size_t size) {
    // Removes the end marker 00 ED ED 00 if present. Left in place, its bytes would be copied as
    // literals, since the two EDs have only one byte after them, and the output would be four
    // bytes too long.
    if (input.size() > 3 && input[input.size() - 4] == 0x00 && input[input.size() - 3] == 0xED &&
        input[input.size() - 2] == 0xED && input[input.size() - 1] == 0x00) {
        input = input.first(input.size() - 4);
    }
    std::vector<std::uint8_t> out;
    out.reserve(size);
    std::size_t i = 0;
    while (i < input.size()) {
        // ED ED n v stands for n copies of v: ED ED 05 00 writes five zeros. A single ED, or a
        // pair too close to the end to have both operands, is copied literally.
        if (input.size() - i >= 4 && input[i] == 0xED && input[i + 1] == 0xED) {
            std::size_t count = input[i + 2];
            // Tested before the insertion, so the output never grows beyond the size the caller
            // asked for.
            if (out.size() + count > size) return Error("Z80 decompress: output overflow at offset " + num(i));
            out.insert(out.end(), count, input[i + 3]);
            i += 4;
        } else {
            if (out.size() >= size) return Error("Z80 decompress: output overflow at offset " + num(i));
            out.push_back(input[i]);
            ++i;
        }
    }
    // Short output is refused as well, so a successful result has exactly `size` bytes and can be
    // copied into a bank or the whole 48K RAM.
    if (out.size() != size) return Error("Z80 decompress: expected " + num(size) + " bytes, got " + num(out.size()));
    return out;
}

Result<Snapshot48> load_into_48k(std::string_view extension, Bytes bytes) {
    std::string ext = normalise_extension(extension);
    if (ext == "sna" || ext == "snx") return sna_48k(bytes);
    if (ext == "z80") return z80_48k(bytes);
    return unsupported(ext);
}

Result<Snapshot128> load_into_128k(std::string_view extension, Bytes bytes) {
    std::string ext = normalise_extension(extension);
    if (ext == "sna" || ext == "snx") return sna_128k(bytes);
    if (ext == "z80") return z80_128k(bytes);
    return unsupported(ext);
}

}  // namespace snapshot

common::Result<LoadedSnapshot> load_snapshot_file(const std::filesystem::path& path) {
    using common::Error;
    std::string ext = snapshot::normalise_extension(snapshot::path_extension(path).value_or(""));
    auto read = [&path, &ext](const char* format) -> common::Result<std::vector<std::uint8_t>> {
        // Dereferenced without a check because `read` is called only in the branches below, whose
        // extensions all have a limit.
        auto bytes = common::read_file(path, *snapshot::largest_file_size(ext));
        if (!bytes) return Error(std::string("cannot read ") + format + ": " + path.string(), bytes.take_error());
        return bytes;
    };
    if (ext == "z80") {
        auto bytes = read("Z80");
        if (!bytes) return bytes.take_error();
        // The 128K reader refuses version 1 files and 48K hardware types, so those fall through to
        // the 48K reader. Its error is dropped: if both refuse the file, the caller sees the 48K
        // reader's message.
        if (auto snap = snapshot::load_into_128k(ext, *bytes)) return LoadedSnapshot(std::move(*snap));
        auto snap = snapshot::load_into_48k(ext, *bytes);
        if (!snap) return snap.take_error();
        return LoadedSnapshot(std::move(*snap));
    }
    if (ext == "sna" || ext == "snx") {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return Error("cannot stat " + path.string());
        auto size = static_cast<std::uint64_t>(info.st_size);
        // The size is tested before anything is read, so a file of the wrong length is reported by
        // its size and not loaded.
        if (size != snapshot::sna48_size && size != snapshot::sna128_short_size &&
            size != snapshot::sna128_long_size) {
            return Error("unrecognised SNA size " + std::to_string(size) + " (expected 49179, 131103 or 147487)");
        }
        auto bytes = read("SNA");
        if (!bytes) return bytes.take_error();
        // Goes by the bytes actually read, not the size from stat, in case the file changed in
        // between.
        if (bytes->size() == snapshot::sna48_size) {
            auto snap = snapshot::load_into_48k(ext, *bytes);
            if (!snap) return snap.take_error();
            return LoadedSnapshot(std::move(*snap));
        }
        auto snap = snapshot::load_into_128k(ext, *bytes);
        if (!snap) return snap.take_error();
        return LoadedSnapshot(std::move(*snap));
    }
    return snapshot::unsupported(ext);
}

}  // namespace spectrum
