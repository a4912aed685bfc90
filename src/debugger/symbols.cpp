/*
 * Reads symbol exports into two maps, one from address to name and one from name to address.
 * add_symbols does the parsing for both the file loader and the check for exports without symbols,
 * while merge_symbols joins two finished tables in bounded steps. In all of them the later entry
 * wins.
 */
#include "debugger/symbols.hpp"

#include <utility>

#include <fmt/format.h>

#include "debugger/text.hpp"

namespace debugger {

common::Result<void> add_symbols(SymbolTable& table, std::string_view text, std::string_view path) {
    return text::for_each_line(text, [&](std::uint32_t number, std::string_view line) -> common::Result<void> {
        line = text::trim(line);
        if (line.empty() || line.starts_with(';')) return {};
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return {};
        const std::string_view name = text::trim(line.substr(0, tab));
        const std::string_view address_text = text::trim(line.substr(tab + 1));
        if (name.empty() || address_text.empty()) return {};

        std::string_view digits = address_text;
        // The '$' is optional: "start", a tab and "8000" or "$8000" both give 0x8000.
        if (digits.starts_with('$')) digits.remove_prefix(1);
        auto address = text::parse_integer(digits, 16, 0, 0xFFFF);
        if (!address) {
            return address.take_error().context(std::string(path) + ":" + std::to_string(number) +
                                                ": invalid address '" + std::string(address_text) + "'");
        }
        const auto value = static_cast<std::uint16_t>(address.value());
        // The maps can differ in size: two names for one address both stay in by_name, but
        // by_address keeps the later one.
        table.by_address[value] = std::string(name);
        table.by_name[std::string(name)] = value;
        return {};
    });
}

common::Result<void> load_symbol_file(SymbolTable& table, const std::filesystem::path& path) {
    auto text = text::read_utf8_file(path);
    if (!text) return text.take_error().context("failed to read symbol file: " + path.string());
    return add_symbols(table, text.value(), path.string());
}

bool merge_symbols(SymbolTable& into, SymbolTable& from, std::size_t most) {
    if (into.by_name.empty()) {
        into = std::exchange(from, SymbolTable{});
        return true;
    }
    // Both loops draw on the same budget. With `most` at 3, two addresses and four names, the
    // first call moves two addresses and one name and returns false; the second moves the other
    // three names and returns true.
    for (; most > 0 && !from.by_address.empty(); --most) {
        auto moved = from.by_address.extract(from.by_address.begin());
        into.by_address.insert_or_assign(moved.key(), std::move(moved.mapped()));
    }
    for (; most > 0 && !from.by_name.empty(); --most) {
        auto placed = into.by_name.insert(from.by_name.extract(from.by_name.begin()));
        // If the name exists already, insert leaves the old entry alone and hands the node back,
        // so the newer address is copied over by hand.
        if (!placed.inserted) placed.position->second = placed.node.mapped();
    }
    return from.by_address.empty() && from.by_name.empty();
}

std::optional<std::string> no_symbol_warning(std::string_view text, std::string_view path) {
    SymbolTable scratch;
    if (!add_symbols(scratch, text, path) || !scratch.by_name.empty()) return std::nullopt;
    std::uint32_t lines = 0;
    (void)text::for_each_line(text, [&](std::uint32_t number, std::string_view) -> common::Result<void> {
        // Line numbers rise, so the last one seen is the count.
        lines = number;
        return {};
    });
    return fmt::format("{}: no symbol in its {} line(s); a symbol line reads NAME<TAB>$HEX", path, lines);
}

}  // namespace debugger
