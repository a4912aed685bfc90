#pragma once
// The emulated models, numbered as the savestate marker (kind + 1) expects.

#include <cstdint>
#include <optional>
#include <string_view>

namespace machines {

enum class MachineKind : std::uint8_t {
    Spectrum16K = 0,
    Spectrum48K = 1,
    Spectrum128K = 2,
    SpectrumPlus2A = 3,
    SpectrumPlus3 = 4,
    SpectrumNext = 5,
};

// "ZX Spectrum 48K" and so on.
std::string_view display_name(MachineKind kind);
// "16K", "48K", "128K", "+2A", "+3", "Next".
std::string_view short_name(MachineKind kind);
// The type's own name: "Spectrum16K" … "SpectrumPlus3", "SpectrumNext".
std::string_view variant_name(MachineKind kind);
// "16k", "48k", "128k", "plus2a", "plus3", "next".
std::string_view label(MachineKind kind);
// The command-line words: "16k"/"16", "48k", "128k"/"128", "plus2a"/"+2a",
// "plus3"/"+3", "next".
std::optional<MachineKind> parse_machine_kind(std::string_view word);

// The savestate marker of a model: its kind's ordinal plus one.
constexpr std::uint8_t savestate_marker(MachineKind kind) { return static_cast<std::uint8_t>(kind) + 1; }

}  // namespace machines
