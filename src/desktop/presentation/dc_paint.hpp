#pragma once
// The software path's paint handler: the frame scaled in memory and drawn as
// a bitmap, or grey static with the emulation's message while it has no
// picture. GUI thread only.

#include <cstdint>
#include <memory>
#include <string>

#include <wx/bitmap.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "desktop/presentation/software_picture.hpp"
#include "frontend/session/shared_state.hpp"

namespace desktop::presentation {

struct DcPaintState {
    wxWeakRef<wxWindow> canvas;
    std::shared_ptr<frontend::session::SharedState> shared;
    std::uint32_t static_frames = 0;
    ScaleCache cache;
    std::vector<std::uint8_t> static_pixels;
    wxBitmap bitmap;  // the picture as drawn, reallocated when the canvas size changes
    frontend::session::FrameImage painted_frame;  // the frame and layout of the last picture
    ScaleKey painted_key;
};

// Whether the canvas (its size W × H) needs painting again: a new frame, a
// changed layout, or the moving static.
bool dc_needs_paint(DcPaintState& state, wxSize size);

// Paints the canvas into `dc` (its size W × H).
void paint_dc(DcPaintState& state, wxDC& dc);

// Grey static, new at each call, with the emulation's message: what a
// canvas of width × height shows while the emulation has no picture.
void paint_no_picture(DcPaintState& state, wxDC& dc, int width, int height, const std::string& message);

// Binds paint_dc to the canvas's paint events.
void bind_dc_paint(wxWindow& canvas, std::shared_ptr<DcPaintState> state);

}  // namespace desktop::presentation
