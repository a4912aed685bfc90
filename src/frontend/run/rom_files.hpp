#pragma once
// The ROM files each model reads from the ROM folder, and the reading of one.

#include <cstdint>
#include <filesystem>
#include <span>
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

// A 16 KB ROM image: "failed to read ROM: {path}" with the system's cause, or
// "ROM must be exactly 16384 bytes, got {}".
common::Result<std::vector<std::uint8_t>> load_rom_file(const std::filesystem::path& path);

}  // namespace frontend::run
