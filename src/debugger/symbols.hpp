#pragma once
// Plain symbol exports: names for 16-bit addresses, without pages.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.hpp"

namespace debugger {

struct SymbolTable {
    // The name most recently loaded for each address.
    std::unordered_map<std::uint16_t, std::string> by_address;
    // The address most recently loaded for each name (case-sensitive).
    std::unordered_map<std::string, std::uint16_t> by_name;

    // A table counts as loaded once it has an address.
    bool loaded() const { return !by_address.empty(); }
};

// Reads a symbol export ("name<TAB>$hex" lines, ";" comments) into the table,
// keeping what it had. Stops at the first bad address; earlier lines stay.
common::Result<void> load_symbol_file(SymbolTable& table, const std::filesystem::path& path);

// The same over text already read; `path` names the file in messages.
common::Result<void> add_symbols(SymbolTable& table, std::string_view text, std::string_view path);

// Moves at most `most` symbols of `from` into `into`, as if the lines of
// `from` were loaded after those of `into` (all of them at once when `into`
// is empty); true once `from` is empty.
bool merge_symbols(SymbolTable& into, SymbolTable& from, std::size_t most);

// The warning for an export whose text gives no symbol at all (an assembler's
// other symbol format, say), naming `path` and its line count; none when the
// text gives a symbol or does not load.
std::optional<std::string> no_symbol_warning(std::string_view text, std::string_view path);

}  // namespace debugger
