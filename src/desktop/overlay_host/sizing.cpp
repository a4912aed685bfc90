/*
 * Two pure functions turn canvas sizes into scale factors, each returning a fixed fallback before
 * a zero could be divided by.
 */
#include "desktop/overlay_host/sizing.hpp"

#include <algorithm>

namespace desktop::overlay_host {

float display_scale(int physical_w, int window_w) {
    if (window_w == 0) return 1.0f;
    return std::max(static_cast<float>(physical_w) / static_cast<float>(window_w), 1.0f);
}

float overlay_zoom(std::optional<float> configured, bool small, int canvas_h, float scale, float menu_height) {
    if (configured && *configured > 0.0f) return *configured;
    if (!small || scale <= 0.0f || menu_height <= 0.0f) return kDefaultZoom;
    // With height 1112, scale 2 and a 300 point menu: 1080 / 600 = 1.8.
    const float zoom = (static_cast<float>(canvas_h) - kReservedHeight) / (menu_height * scale);
    return zoom > 0.0f ? zoom : kDefaultZoom;
}

}  // namespace desktop::overlay_host
