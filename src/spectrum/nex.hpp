#pragma once
// NEX program files: a 512-byte header, loading screens (and from V1.3 on,
// copper code), then 16 KB banks.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace spectrum {

struct NexHeader {
    std::array<char, 4> version{};  // e.g. "V1.2"
    std::uint8_t ram_required = 0;
    std::uint8_t bank_count = 0;
    std::uint8_t screen_flags = 0;
    std::uint8_t border = 0;  // bits 0-2
    std::uint16_t sp = 0;
    std::uint16_t pc = 0;
    std::uint16_t extra_files = 0;
    std::array<std::uint8_t, 112> banks_present{};
    std::uint8_t loading_bar = 0;
    std::uint8_t loading_bar_colour = 0;
    std::uint8_t bank_delay = 0;
    std::uint8_t start_delay = 0;
    std::uint8_t preserve_nextregs = 0;
    std::array<std::uint8_t, 3> core_version{};
    std::uint8_t timex_hires_colour = 0;
    std::uint8_t entry_bank = 0;
    std::uint16_t file_handle_address = 0;
    std::uint8_t expansion_bus_enable = 0;
    std::uint8_t has_checksum = 0;
    std::uint32_t bank_offset = 0;  // V1.3: where the first bank begins, 0 when not stored
    std::uint16_t command_line_address = 0;
    std::uint16_t command_line_size = 0;
    std::uint16_t screen_options = 0;  // low byte: extended screen type; high byte: copper code follows
    std::array<std::uint8_t, 4> tilemap_registers{};
    std::uint8_t loading_bar_position = 0;
    std::uint32_t crc32c = 0;
};

struct NexBank {
    std::uint8_t number = 0;               // 0-111
    std::span<const std::uint8_t> data;    // 16 KB inside the caller's file buffer
};

// The bank data refer to the file buffer, which must outlive the NexFile.
struct NexFile {
    NexHeader header;
    std::vector<NexBank> banks;  // in file order
};

namespace nex {

constexpr std::size_t header_size = 512;
constexpr std::size_t bank_size = 16384;

common::Result<NexHeader> check_header(std::span<const std::uint8_t> bytes);
// Whether the version text reads V1.3 or later.
bool is_v13_or_later(const NexHeader& header);
common::Result<NexFile> load(std::span<const std::uint8_t> bytes);
// How much of the file `load` reads: up to the end of its last bank. Data a
// program keeps after its banks is not needed.
std::uint64_t loaded_size(const NexHeader& header);

}  // namespace nex
}  // namespace spectrum
