/*
 * Knows which ROM files each model needs, finds out which of them are missing, words the message
 * for that, and loads single images. The name tables at the top drive all of it: the check, the
 * message and the machine builder take names from rom_names(), so a model's set is changed in one
 * place.
 */
#include "frontend/run/rom_files.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/file.hpp"
#include "common/utf8.hpp"
#include "frontend/config/folders.hpp"

namespace frontend::run {
namespace {

// The order within each table matters: build_classic loads name i into ROM i, so swapping two
// names would swap the ROMs in the machine.
constexpr std::array<std::string_view, 1> k48{"48.rom"};
constexpr std::array<std::string_view, 2> k128{"128-0.rom", "128-1.rom"};
constexpr std::array<std::string_view, 4> kPlus3{"plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"};
constexpr std::array<std::string_view, 1> kNext{"tbblue_loader.rom"};

common::Error wrong_size(std::uint64_t size) {
    return common::Error(fmt::format("ROM must be exactly {} bytes, got {}", kRomSize, size));
}

}  // namespace

// The tables are constants with static lifetime, so the returned span and its names stay valid for
// the whole run.
std::span<const std::string_view> rom_names(machines::MachineKind kind) {
    switch (kind) {
    case machines::MachineKind::Spectrum16K:
    case machines::MachineKind::Spectrum48K: return k48;
    case machines::MachineKind::Spectrum128K: return k128;
    case machines::MachineKind::SpectrumPlus2A:
    case machines::MachineKind::SpectrumPlus3: return kPlus3;
    case machines::MachineKind::SpectrumNext: break;
    }
    return kNext;
}

std::vector<std::string_view> missing_roms(machines::MachineKind kind, const std::filesystem::path& rom_dir) {
    std::vector<std::string_view> missing;
    for (std::string_view name : config::missing_files(rom_dir, rom_names(kind))) missing.push_back(name);
    return missing;
}

std::string missing_roms_text(machines::MachineKind kind, const std::filesystem::path& rom_dir,
                              std::span<const std::string_view> missing) {
    const auto names = rom_names(kind);
    // The model's full set decides "file" or "files" and "it" or "them", while the missing names
    // decide "is" or "are". A 128K lacking only 128-1.rom lists both files as needed, then says
    // "128-1.rom is not in".
    return fmt::format("the {} needs the ROM file{} {} in its ROM folder, and {} {} not in {} — put {} there, or "
                       "name the folder that holds {} with --roms-dir <folder>",
                       machines::display_name(kind), names.size() == 1 ? "" : "s", fmt::join(names, ", "),
                       fmt::join(missing, ", "), missing.size() == 1 ? "is" : "are",
                       common::shown_path(rom_dir), names.size() == 1 ? "it" : "them",
                       names.size() == 1 ? "it" : "them");
}

common::Result<std::vector<std::uint8_t>> load_rom_file(const std::filesystem::path& path) {
    // A file of the wrong size is named by its size without being read.
    std::error_code error;
    // A failed size lookup is not reported here: a missing file, for example, goes on to the read
    // below, whose error carries the path.
    if (const auto size = std::filesystem::file_size(path, error); !error && size != kRomSize) {
        return wrong_size(size);
    }
    auto bytes = common::read_file(path, kRomSize);
    if (!bytes) {
        return bytes.take_error().context("failed to read ROM: " + common::utf8_lossy(path.native()));
    }
    // Checked again on the bytes really read, because the first check is skipped when the lookup
    // fails and the file can change between the two calls.
    if (bytes->size() != kRomSize) return wrong_size(bytes->size());
    return bytes;
}

}  // namespace frontend::run
