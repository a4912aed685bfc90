#pragma once
// Loading the --load programs into a booted machine: a .nex file either goes
// onto the card in SD slot 0 and is started with NextZXOS's .nexload dot
// command, or is written into RAM by the machine's own loader, as every other
// file is.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "machines/machine.hpp"

namespace frontend::nexload {

using Path = std::filesystem::path;

// The --nex-route choice.
enum class Route : std::uint8_t { Auto = 0, Inject = 1, Nexload = 2 };

// A last path component "<name>.nex" (any ASCII case) with a non-empty name.
bool is_nex_file(const Path& path);

// "<path>: <system error>", for a .nex file that cannot be read.
common::Error program_unreadable_error(const Path& path, std::string_view system_error);

// Loads `path`; `load_with` files go onto the card beside a .nexload program,
// `then_load` files load over it in order (inject route only). The dot
// command's outcome is not waited for.
common::Result<void> nexload_load(machines::Machine& machine, const Path& path, std::span<const Path> load_with,
                                  std::span<const Path> then_load, Route route);

// Why the machine of `kind` cannot take the --load programs (`first`, then
// each of `rest`), found before anything runs: an extension it does not
// load, or, on the Next (whose programs wait for NextZXOS to boot), contents
// its loader refuses, read into a scratch Next as the load reads them. The
// error carries the context "--load <path>".
common::Result<void> check_programs(machines::MachineKind kind, const Path& first, std::span<const Path> rest);

// Loads each path over what is there, in order; a failure carries the
// context "--load <path>".
common::Result<void> load_further_files(machines::Machine& machine, std::span<const Path> paths);

// For the load's log line on the Next: a 48K or 128K snapshot (.sna, .z80)
// runs with the Next's own hardware off, as NextZXOS's snapshot loader
// leaves it, which this says; empty for other files and machines.
std::string legacy_snapshot_note(const machines::Machine& machine, const Path& path);

// A finished .nexload run: (kind, code); kind 0 the change into /tmp failed,
// 1 nexload returned an esxDOS error, any other a BASIC error number.
using DotStatus = std::pair<std::uint8_t, std::uint8_t>;

// Logs the machine's dot-command result once per distinct (kind, code):
// again only after it went back to none or changed. `last` is what was
// logged last, none while nothing has finished.
void report_status(const machines::Machine& machine, std::optional<DotStatus>& last);

}  // namespace frontend::nexload
