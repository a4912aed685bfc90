#pragma once
// Parsing the program's arguments against the option table.

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cli/options/cli.hpp"

namespace cli::options {

// What ends the process instead of a Cli: help and version (status 0, text
// for stdout) or a rejection (status 2, text for stderr).
struct ParseExit {
    int status = 0;
    std::string out;
    std::string err;

    bool operator==(const ParseExit&) const = default;
};

using ParseOutcome = std::variant<Cli, ParseExit>;

// `words` are the arguments after the program's path, as raw bytes.
ParseOutcome parse_command_line(std::span<const std::string_view> words);

// Jaro–Winkler similarity of two texts, 0 to 1.
double jaro_winkler(std::string_view a, std::string_view b);

}  // namespace cli::options
