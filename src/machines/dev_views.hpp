#pragma once
// Developer views of a machine for the debug servers.

#include <array>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "machines/machine_kind.hpp"

namespace machines {

// (present, page) of each 8 KB slot.
using OverlaySlots = std::array<std::pair<std::uint8_t, std::uint8_t>, 8>;

// Eight values: null for a slot without a page, else the page number.
nlohmann::json overlay_slot_list(const OverlaySlots& slots);

// The "overlays" view of a machine without 8 KB paging: its label, eight
// empty slots and no Next state.
nlohmann::json overlays_view(MachineKind kind);

}  // namespace machines
