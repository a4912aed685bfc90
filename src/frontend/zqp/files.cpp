/*
 * Thin adapters between the command handlers and the file and machine layers: a failure comes back
 * as text or as a result carrying the path, and restore warnings are fetched by a separate call
 * after loading.
 */
#include "frontend/zqp/files.hpp"

#include "common/file.hpp"
#include "machines/machine.hpp"

namespace frontend::zqp {

common::Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    return common::replace_file(path, bytes).context(path.string());
}

std::optional<std::string> load_state_bytes(machines::Machine& machine, std::span<const std::uint8_t> bytes) {
    auto loaded = machine.load_state(bytes);
    if (!loaded) return loaded.error().message();
    return std::nullopt;
}

std::string restore_warnings(machines::Machine& machine) {
    std::string lines;
    for (const std::string& note : machine.take_restore_notes()) lines += "\nwarning: " + note;
    return lines;
}

}  // namespace frontend::zqp
