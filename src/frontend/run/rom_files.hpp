#pragma once
// The ROM files each model reads from the ROM folder, and the reading of one.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "machines/machine_kind.hpp"

namespace frontend::run {

inline constexpr std::size_t kRomSize = 16384;

// The model's ROM file names, in the order it reads them; the 16K reads the
// 48K's ROM and the +3 the +2A's.
std::span<const std::string_view> rom_names(machines::MachineKind kind);

// The model's ROM names with nothing at rom_dir/name, in order; empty when
// all are there.
std::vector<std::string_view> missing_roms(machines::MachineKind kind, const std::filesystem::path& rom_dir);

// For runs without a window: "the ZX Spectrum 48K needs the ROM file 48.rom
// in its ROM folder, and 48.rom is not in /x — …", naming --roms-dir.
std::string missing_roms_text(machines::MachineKind kind, const std::filesystem::path& rom_dir,
                              std::span<const std::string_view> missing);

// A 16 KB ROM image: "failed to read ROM: {path}" with the system's cause, or
// "ROM must be exactly 16384 bytes, got {}".
common::Result<std::vector<std::uint8_t>> load_rom_file(const std::filesystem::path& path);

}  // namespace frontend::run
