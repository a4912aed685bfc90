#pragma once
// Paints the overlay's frames onto the canvas: Dear ImGui's OpenGL 3
// renderer on the canvas's context, which must be current whenever the
// painter is used or dropped.

#include <memory>

#include "overlay/ui.hpp"

namespace overlay {

class OverlayPainter {
public:
    virtual ~OverlayPainter() = default;
    OverlayPainter(const OverlayPainter&) = delete;
    OverlayPainter& operator=(const OverlayPainter&) = delete;

    // Paints the Ui's last frame, uploading the font atlas again when it was
    // rebuilt since the last paint.
    virtual void paint() = 0;

    // The pixels per point last applied to the Ui (the display scale).
    float applied_zoom = 1.0f;

protected:
    OverlayPainter() = default;
};

// The painter for `ui` on the current context, whose version is major × 10 +
// minor; none (logged as "overlay: painter unavailable: …") when the renderer
// cannot start there.
std::unique_ptr<OverlayPainter> create_overlay_painter(Ui& ui, int gl_version);

}  // namespace overlay
