#pragma once
// Loading the --sld files (and symbols asked for later) into a machine, with
// a warning for each file older than the program it describes.

#include <filesystem>
#include <optional>
#include <span>

#include "frontend/zqp/symbol_sources.hpp"
#include "machines/machine.hpp"

namespace frontend::run {

// Logs under frontend::run: "sld: loaded …"; then, with a program, "sld:
// {file} is older than {program} — …" for each file whose modification time
// is strictly earlier (files whose time cannot be read are skipped). A load
// error is returned for the caller to report; nothing else is.
common::Result<void> check_sld_freshness(machines::Machine& machine, std::span<const std::filesystem::path> paths,
                         const std::optional<std::filesystem::path>& program);

// The same for a load already done (on a thread of its own) that ended as
// `loaded`.
common::Result<void> report_sld_load(std::span<const std::filesystem::path> paths,
                                     const common::Result<zqp::LoadedSources>& loaded,
                                     const std::optional<std::filesystem::path>& program);

}  // namespace frontend::run
