#pragma once
// SNA (48K and 128K, also .snx) and Z80 (versions 1 to 3) snapshot readers.
// Pure functions from file bytes to a record; machines copy the record in.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace spectrum {

struct SnapshotRegisters {
    std::uint16_t af = 0, bc = 0, de = 0, hl = 0, ix = 0, iy = 0, sp = 0, pc = 0;
    std::uint16_t af_alt = 0, bc_alt = 0, de_alt = 0, hl_alt = 0;
    std::uint8_t reg_i = 0;
    std::uint8_t reg_r = 0;
    std::uint8_t im = 0;
    std::uint8_t border = 0;
    bool iff1 = false;
    bool iff2 = false;
};

struct Snapshot48 : SnapshotRegisters {
    static constexpr std::size_t ram_size = 49152;
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(ram_size);  // 0x4000-0xFFFF
};

struct Snapshot128 : SnapshotRegisters {
    static constexpr std::size_t ram_size = 131072;
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(ram_size);  // bank n at n * 16384
    std::uint8_t port_7ffd = 0;  // last value written to port 0x7FFD
};

using LoadedSnapshot = std::variant<Snapshot48, Snapshot128>;

namespace snapshot {

// Leading dots removed, ASCII letters lower-cased.
std::string normalise_extension(std::string_view extension);

// The text after the last dot of the path's final component, if any.
std::optional<std::string> path_extension(const std::filesystem::path& path);

common::Result<Snapshot48> load_into_48k(std::string_view extension, std::span<const std::uint8_t> bytes);
common::Result<Snapshot128> load_into_128k(std::string_view extension, std::span<const std::uint8_t> bytes);

// The largest file the readers of the (normalised) extension take: a 128K
// SNA with six further banks; a Z80 file holding every page number once,
// uncompressed. An extension no reader takes is refused with its message.
common::Result<std::uint64_t> largest_file_size(std::string_view extension);

// Z80 RLE: expands `input` into exactly `size` bytes.
common::Result<std::vector<std::uint8_t>> z80_decompress(std::span<const std::uint8_t> input, std::size_t size);

}  // namespace snapshot

// Reads a snapshot file and picks the 48K or 128K record.
common::Result<LoadedSnapshot> load_snapshot_file(const std::filesystem::path& path);

}  // namespace spectrum
