#include "spectrum/nex.hpp"

#include <algorithm>

#include "common/little_endian.hpp"

namespace spectrum::nex {
namespace {

// Bytes of loading-screen data between the header and the first bank.
std::uint64_t screen_data_size(std::uint8_t flags) {
    std::uint64_t size = 0;
    if ((flags & 0x80) == 0 && (flags & 0x05) != 0) size += 512;  // palette
    if (flags & 0x01) size += 49152;                               // Layer 2
    if (flags & 0x02) size += 6912;                                // ULA
    if (flags & 0x04) size += 12288;                               // LoRes
    if (flags & 0x08) size += 6144;                                // Timex hi-res
    if (flags & 0x10) size += 12288;                               // Timex hi-colour
    return size;
}

// Bytes a V1.3 file adds ahead of the banks: the palette of an extended
// screen (flags bit 6, its type in the low byte of the screen options; a
// tilemap screen keeps its data in bank 5), a 320x256 or 640x256 Layer 2
// screen, and the copper code (the high byte set).
std::uint64_t v13_data_size(const NexHeader& h) {
    std::uint64_t size = 0;
    const bool extended = (h.screen_flags & 0x40) != 0;
    if (extended && (h.screen_flags & 0x85) == 0) size += 512;  // palette, unless counted already
    const std::uint8_t type = h.screen_options & 0xFF;
    if (extended && (type == 1 || type == 2)) size += 81920;
    if (h.screen_options >> 8) size += 2048;
    return size;
}

// Where the first bank begins: a V1.3 file stores it, and one that does not
// has its V1.3 blocks counted.
std::uint64_t first_bank_offset(const NexHeader& h) {
    const std::uint64_t counted = header_size + screen_data_size(h.screen_flags);
    if (!is_v13_or_later(h)) return counted;
    if (h.bank_offset != 0) return h.bank_offset;
    return counted + v13_data_size(h);
}

}  // namespace

bool is_v13_or_later(const NexHeader& h) {
    const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : -1; };
    const int major = digit(h.version[1]);
    const int minor = digit(h.version[3]);
    return h.version[0] == 'V' && h.version[2] == '.' && minor >= 0 && (major > 1 || (major == 1 && minor >= 3));
}

common::Result<NexHeader> check_header(std::span<const std::uint8_t> b) {
    if (b.size() < header_size) {
        return common::Error("not a .nex file: " + std::to_string(b.size()) + " bytes, shorter than the " +
                             std::to_string(header_size) + "-byte header");
    }
    if (!(b[0] == 'N' && b[1] == 'e' && b[2] == 'x' && b[3] == 't')) {
        return common::Error("not a .nex file: missing 'Next' signature");
    }
    NexHeader h;
    std::copy_n(b.begin() + 4, 4, h.version.begin());
    h.ram_required = b[8];
    h.bank_count = b[9];
    h.screen_flags = b[10];
    h.border = b[11] & 0x07;
    h.sp = common::read_u16le(b, 12);
    h.pc = common::read_u16le(b, 14);
    h.extra_files = common::read_u16le(b, 16);
    std::copy_n(b.begin() + 18, 112, h.banks_present.begin());
    h.loading_bar = b[130];
    h.loading_bar_colour = b[131];
    h.bank_delay = b[132];
    h.start_delay = b[133];
    h.preserve_nextregs = b[134];
    std::copy_n(b.begin() + 135, 3, h.core_version.begin());
    h.timex_hires_colour = b[138];
    h.entry_bank = b[139];
    h.file_handle_address = common::read_u16le(b, 140);
    h.expansion_bus_enable = b[142];
    h.has_checksum = b[143];
    h.bank_offset = common::read_u32le(b, 144);
    h.command_line_address = common::read_u16le(b, 148);
    h.command_line_size = common::read_u16le(b, 150);
    h.screen_options = common::read_u16le(b, 152);
    std::copy_n(b.begin() + 154, 4, h.tilemap_registers.begin());
    h.loading_bar_position = b[158];
    h.crc32c = common::read_u32le(b, 508);
    return h;
}

common::Result<NexFile> load(std::span<const std::uint8_t> bytes) {
    auto header = check_header(bytes);
    if (!header) return header.take_error();
    NexFile file{std::move(*header), {}};
    std::uint64_t offset = first_bank_offset(file.header);
    auto take_bank = [&](unsigned bank) -> common::Result<void> {
        if (file.header.banks_present[bank] == 0) return common::success();
        if (offset + bank_size > bytes.size()) {
            return common::Error(".nex truncated: bank " + std::to_string(bank) + " extends past the end of file");
        }
        file.banks.push_back({static_cast<std::uint8_t>(bank), bytes.subspan(offset, bank_size)});
        offset += bank_size;
        return common::success();
    };
    for (unsigned bank : {5u, 2u, 0u, 1u, 3u, 4u}) {
        if (auto r = take_bank(bank); !r) return r.take_error();
    }
    for (unsigned bank = 6; bank < 112; ++bank) {
        if (auto r = take_bank(bank); !r) return r.take_error();
    }
    return file;
}

std::uint64_t loaded_size(const NexHeader& header) {
    const auto banks = std::count_if(header.banks_present.begin(), header.banks_present.end(),
                                     [](std::uint8_t present) { return present != 0; });
    return first_bank_offset(header) + static_cast<std::uint64_t>(banks) * bank_size;
}

}  // namespace spectrum::nex
