/*
 * Turns 8 KB slot tables into JSON, with null marking an empty slot so that it stays distinct from
 * page 0.
 */
#include "machines/dev_views.hpp"

namespace machines {

nlohmann::json overlay_slot_list(const OverlaySlots& slots) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [present, page] : slots) {
        if (present == 0) {
            list.push_back(nullptr);
        } else {
            list.push_back(page);
        }
    }
    return list;
}

nlohmann::json overlays_view(MachineKind kind) {
    // Value-initialised slots have present == 0, which yields the eight nulls.
    return {{"machine", label(kind)}, {"banks", overlay_slot_list(OverlaySlots{})}, {"next", nullptr}};
}

}  // namespace machines
