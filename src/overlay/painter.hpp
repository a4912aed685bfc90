#pragma once
// Paints the overlay's frames with Dear ImGui's OpenGL 3 renderer on the
// canvas's context, which must be current whenever the painter is used or
// dropped.

#include <cstdint>
#include <memory>

#include "overlay/ui.hpp"

namespace overlay {

class OverlayPainter {
public:
    ~OverlayPainter();
    OverlayPainter(const OverlayPainter&) = delete;
    OverlayPainter& operator=(const OverlayPainter&) = delete;

    // Paints the last frame of the painter's Ui onto a physical_w × physical_h
    // drawable, uploading the font atlas again when it was rebuilt.
    void paint();

    // The pixels per point last applied to the Ui (the display scale).
    float applied_zoom = 1.0f;

private:
    friend std::unique_ptr<OverlayPainter> create_overlay_painter(Ui& ui, int gl_version);
    explicit OverlayPainter(Ui& ui) : ui_(&ui) {}

    Ui* ui_;
    std::uint64_t atlas_generation_ = 0;
};

// The painter for `ui` on the current context, whose version is major × 10 +
// minor; none (logged as "overlay: painter unavailable: …") when the renderer
// cannot start there.
std::unique_ptr<OverlayPainter> create_overlay_painter(Ui& ui, int gl_version);

}  // namespace overlay
