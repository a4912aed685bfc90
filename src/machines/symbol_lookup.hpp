#pragma once
// Resolving a label name against the loaded SLD index and symbol table.

#include <cstdint>
#include <optional>
#include <string_view>

#include "debugger/sld.hpp"
#include "debugger/symbols.hpp"

namespace machines {

// The SLD index's address label first (constants are passed over), then the
// symbol table's entry; none when neither holds the name.
inline std::optional<std::uint16_t> resolve_symbol(const debugger::SldIndex* sld, const debugger::SymbolTable& symbols,
                                                   std::string_view name) {
    if (sld != nullptr && !sld->labels().empty()) {
        if (const debugger::SldLabel* label = sld->lookup_name(name)) {
            if (const auto* address = label->value.address()) return address->address;
        }
    }
    if (!symbols.by_address.empty() && !symbols.by_name.empty()) {
        const auto found = symbols.by_name.find(std::string(name));
        if (found != symbols.by_name.end()) return found->second;
    }
    return std::nullopt;
}

}  // namespace machines
