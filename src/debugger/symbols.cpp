#include "debugger/symbols.hpp"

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
        if (digits.starts_with('$')) digits.remove_prefix(1);
        auto address = text::parse_integer(digits, 16, 0, 0xFFFF);
        if (!address) {
            return address.take_error().context(std::string(path) + ":" + std::to_string(number) +
                                                ": invalid address '" + std::string(address_text) + "'");
        }
        const auto value = static_cast<std::uint16_t>(address.value());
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

void merge_symbols(SymbolTable& into, SymbolTable from) {
    // The smaller table is walked; the entries of `from` win.
    if (into.by_name.size() > from.by_name.size()) {
        for (auto& [address, name] : from.by_address) into.by_address[address] = std::move(name);
        for (const auto& [name, address] : from.by_name) into.by_name[name] = address;
        return;
    }
    for (auto& [address, name] : into.by_address) from.by_address.try_emplace(address, std::move(name));
    for (const auto& [name, address] : into.by_name) from.by_name.try_emplace(name, address);
    into = std::move(from);
}

std::optional<std::string> no_symbol_warning(std::string_view text, std::string_view path) {
    SymbolTable scratch;
    if (!add_symbols(scratch, text, path) || !scratch.by_name.empty()) return std::nullopt;
    std::uint32_t lines = 0;
    (void)text::for_each_line(text, [&](std::uint32_t number, std::string_view) -> common::Result<void> {
        lines = number;
        return {};
    });
    return fmt::format("{}: no symbol in its {} line(s); a symbol line reads NAME<TAB>$HEX", path, lines);
}

}  // namespace debugger
