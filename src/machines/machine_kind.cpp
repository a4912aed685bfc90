/*
 * Maps each emulated model to its fixed strings and turns a command-line word back into a model.
 * One table, indexed by the enum's numeric value, serves both directions: the getters go through a
 * bounds-checked lookup, and the parser scans the rows and casts the row number back. Row order
 * must therefore match the enum's values.
 */
#include "machines/machine_kind.hpp"

#include <array>
#include <cstdlib>

namespace machines {
namespace {

struct KindNames {
    std::string_view display;
    std::string_view variant;
    std::string_view label;
    std::string_view alias;  // second command-line word, empty when none
};

constexpr std::array<KindNames, 6> kNames{{
    {"ZX Spectrum 16K", "Spectrum16K", "16k", "16"},
    {"ZX Spectrum 48K", "Spectrum48K", "48k", ""},
    {"ZX Spectrum 128K", "Spectrum128K", "128k", "128"},
    {"ZX Spectrum +2A", "SpectrumPlus2A", "plus2a", "+2a"},
    {"ZX Spectrum +3", "SpectrumPlus3", "plus3", "+3"},
    {"ZX Spectrum Next", "SpectrumNext", "next", ""},
}};

const KindNames& names_of(MachineKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    if (index >= kNames.size()) std::abort();  // not a model
    return kNames[index];
}

}  // namespace

std::string_view display_name(MachineKind kind) { return names_of(kind).display; }

std::string_view short_name(MachineKind kind) {
    // The prefix is cut by length alone, so every display string has to begin with it: "ZX
    // Spectrum +3" loses 12 characters and leaves "+3".
    constexpr std::string_view kFamily = "ZX Spectrum ";
    return names_of(kind).display.substr(kFamily.size());
}

std::string_view variant_name(MachineKind kind) { return names_of(kind).variant; }

std::string_view label(MachineKind kind) { return names_of(kind).label; }

std::optional<MachineKind> parse_machine_kind(std::string_view word) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        // Without the emptiness test, an empty word would match the 48K row.
        if (word == kNames[i].label || (!kNames[i].alias.empty() && word == kNames[i].alias)) {
            return static_cast<MachineKind>(i);
        }
    }
    return std::nullopt;
}

}  // namespace machines
