#pragma once
// The command line resolved into the run arguments.

#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "cli/options/parser.hpp"
#include "frontend/run/args.hpp"

namespace cli::options {

// The command line resolved into Args (logging under "quorlan::args"), or
// what ends the process instead: help, version or a rejection. Sets the
// --config override and writes --roms-dir back to the configuration.
std::variant<frontend::run::Args, ParseExit> parse_args(std::span<const std::string_view> words);

// The path to store for an SD slot at exit: `stored` when the slot still
// holds the card given on the command line (compared as paths), else `current`.
std::optional<Path> sd_path_to_persist(const std::optional<Path>& stored, const std::optional<Path>& current,
                                       const std::optional<Path>& override_path);

}  // namespace cli::options
