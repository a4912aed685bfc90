#pragma once
// What an opened or dropped file becomes: the machine it needs and the
// requests a file dialog's choice leaves for the emulation.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "common/result.hpp"
#include "frontend/session/shared_state.hpp"
#include "frontend/session/ui_action.hpp"
#include "machines/machine_kind.hpp"

namespace desktop::input {

// The machine a file needs, none when the running one will do. Looks at the
// name's extension and, for .sna and .z80, the file's size or header.
std::optional<machines::MachineKind> machine_for_file(const std::filesystem::path& path,
                                                      machines::MachineKind current);

// The same from a .z80 file's first bytes (fewer than 36: a 48K file).
machines::MachineKind z80_machine(std::span<const std::uint8_t> header);

// Writes one screenshot: path, width, height, RGB bytes.
using ScreenshotWriter = std::function<common::Result<void>(const std::filesystem::path&, std::uint32_t,
                                                            std::uint32_t, std::span<const std::uint8_t>)>;

// Stores what the chosen path becomes for the purpose; takes the shared
// state's lock itself and reads or writes no file while it holds it. Only a
// screenshot that could not be written returns a follow-up message. The
// path's folder is where the next file dialog opens.
std::optional<frontend::session::UiAction> apply_file_choice(frontend::session::SharedState& shared,
                                                             frontend::session::FileDialogPurpose purpose,
                                                             std::uint8_t slot, const std::filesystem::path& path,
                                                             const ScreenshotWriter& write_screenshot = {});

// Opens the first dropped path whose extension the program opens; the rest
// are ignored. When there is none, the desktop is told why the first one
// is not opened. Takes the lock itself.
void open_dropped_files(frontend::session::SharedState& shared, std::span<const std::filesystem::path> paths);

}  // namespace desktop::input
