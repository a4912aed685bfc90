#pragma once
// Files that ZQP commands write, and savestates they restore.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/result.hpp"

namespace machines {
class Machine;
}

namespace frontend::zqp {

// Replaces the file whole through a synced temporary file beside it; on any
// failure, named by the path, the old file stays as it was.
common::Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Restores a savestate into the machine; the error's own message, without
// its causes, on failure.
std::optional<std::string> load_state_bytes(machines::Machine& machine, std::span<const std::uint8_t> bytes);

// The warnings of the machine's last restore, each as a line "warning: …"
// after a line break; empty when there were none.
std::string restore_warnings(machines::Machine& machine);

}  // namespace frontend::zqp
