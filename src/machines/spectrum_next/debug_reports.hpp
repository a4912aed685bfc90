#pragma once
// The debugger's layer switches by name, shared by the layer command and
// layer-filtered screenshots.

#include <cstdint>
#include <string_view>

#include "next/picture.hpp"

namespace machines::spectrum_next {

enum class LayerAction : std::uint8_t { Hide, Show, Toggle };

// Applies `action` to the switch `name` selects ("ula", "lores", "tilemap"
// or "tm", "layer2" or "l2", "sprites" or "spr"; case-sensitive); false,
// changing nothing, for any other name.
bool match_layer_name(next::LayerSwitches& switches, std::string_view name, LayerAction action);

}  // namespace machines::spectrum_next
