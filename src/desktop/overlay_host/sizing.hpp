#pragma once
// How big the overlay is drawn: the display's scale (physical pixels per
// window pixel) and the zoom on top of it.

#include <optional>

namespace desktop::overlay_host {

inline constexpr float kDefaultZoom = 1.6f;
// Physical pixels left free below and above the menu on a small display.
inline constexpr float kReservedHeight = 32.0f;

// Physical width / window width, at least 1; 1 without a window width.
float display_scale(int physical_w, int window_w);

// A configured zoom above 0 wins; a display that is not small gets 1.6; a
// small one the zoom at which the menu's top level (menu_height points) fills
// the canvas less 32 pixels, else 1.6.
float overlay_zoom(std::optional<float> configured, bool small, int canvas_h, float scale, float menu_height);

}  // namespace desktop::overlay_host
