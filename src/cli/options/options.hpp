#pragma once
// The option table: every option's name, value, checks, default, aliases and
// help, in the order the help screens list them.

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "cli/options/cli.hpp"

namespace cli::options {

enum class ValueKind : std::uint8_t {
    Flag,
    Path,          // any non-empty bytes
    Text,          // UTF-8, empty allowed
    Unsigned8,
    Unsigned16,
    Unsigned32,
    IpAddress,
    ExistingPath,
    Address,       // 16-bit, decimal or hexadecimal
    Word,          // one word of `words`
};

enum class Action : std::uint8_t { Set, Append, Flag };

// The Cli field an option fills.
using Field = std::variant<bool Cli::*, std::optional<Path> Cli::*, std::vector<Path> Cli::*,
                           std::optional<std::string> Cli::*, std::uint16_t Cli::*,
                           std::optional<std::uint16_t> Cli::*, std::uint32_t Cli::*,
                           std::optional<std::uint32_t> Cli::*, std::optional<std::uint8_t> Cli::*,
                           std::optional<IpAddress> Cli::*, std::optional<MachineKind> Cli::*,
                           std::optional<TapeMode> Cli::*, std::optional<DebugProtocol> Cli::*,
                           std::optional<EspEndpointKind> Cli::*, NexRoute Cli::*>;

struct OptionSpec {
    std::string_view long_name;   // without the leading "--"
    std::string_view value_name;  // empty for flags
    ValueKind kind;
    Action action;
    Field field;
    std::string_view default_text;  // parsed when the option is absent; empty when none
    std::string_view bare_value;    // taken when the value is left out; empty: a value is required
    std::array<std::string_view, 2> aliases;  // hidden long names
    WordList words;                 // for ValueKind::Word
    std::string_view help;
};

extern const std::array<OptionSpec, option_count> options;

// The index of the option with this long name or hidden alias.
std::optional<std::size_t> find_option(std::string_view long_name);

// "--machine <MACHINE>", "--auto-keys [<AUTO_KEYS>]", "--headless".
std::string display_name(const OptionSpec& option);

// "[possible values: 16k, 48k, …]": the visible words in list order.
std::string possible_values(WordList words);

}  // namespace cli::options
