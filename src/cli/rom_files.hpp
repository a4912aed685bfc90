#pragma once
// The ROM files each machine reads from the ROM folder.

#include <filesystem>
#include <string_view>
#include <vector>

#include "machines/machine_kind.hpp"

namespace cli {

// The names of the machine's ROM files that are absent from `folder`, in the
// machine's order; empty when all are there.
std::vector<std::string_view> missing_roms(machines::MachineKind machine, const std::filesystem::path& folder);

}  // namespace cli
