/*
 * Maps a machine to the ROM names it needs and reports which of them a folder lacks. missing_roms
 * gets the list from rom_names, which returns views of the constant tables here, so nothing is
 * copied and the views stay valid after the call.
 */
#include "cli/rom_files.hpp"

#include <array>
#include <span>

#include "frontend/config/folders.hpp"

namespace cli {
namespace {

constexpr std::array<std::string_view, 1> kClassic48{"48.rom"};
constexpr std::array<std::string_view, 2> k128{"128-0.rom", "128-1.rom"};
constexpr std::array<std::string_view, 4> kPlus3{"plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"};
constexpr std::array<std::string_view, 1> kNext{"tbblue_loader.rom"};

std::span<const std::string_view> rom_names(machines::MachineKind machine) {
    switch (machine) {
    case machines::MachineKind::Spectrum16K:
    case machines::MachineKind::Spectrum48K:
        return kClassic48;
    case machines::MachineKind::Spectrum128K:
        return k128;
    case machines::MachineKind::SpectrumPlus2A:
    case machines::MachineKind::SpectrumPlus3:
        return kPlus3;
    case machines::MachineKind::SpectrumNext:
        // Leaving the switch reaches the final return, which gives the function a result on every
        // path.
        break;
    }
    return kNext;
}

}  // namespace

std::vector<std::string_view> missing_roms(machines::MachineKind machine, const std::filesystem::path& folder) {
    std::vector<std::string_view> missing;
    for (std::string_view name : frontend::config::missing_files(folder, rom_names(machine))) missing.push_back(name);
    return missing;
}

}  // namespace cli
