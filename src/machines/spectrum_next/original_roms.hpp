#pragma once
// The original ROMs NextZXOS's snapshot loader runs 48K and 128K snapshots
// on, found where it finds them: /machines/next on the boot card, else the
// ROM folder under the classic machines' file names.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "sdcard/protocol.hpp"

namespace machines::spectrum_next {

struct OriginalRom {
    std::vector<std::uint8_t> bytes;  // the 48K ROM, or the 128K's editor ROM then its 48 BASIC ROM
    std::string source;               // where the bytes came from
};

// The 48K's or the 128K's ROM from `card` (null for an empty slot), else
// from `rom_dir` (empty for none); the error says why neither has it.
common::Result<OriginalRom> find_original_rom(bool is_48k, sdcard::SdCard* card, const std::filesystem::path& rom_dir);

}  // namespace machines::spectrum_next
