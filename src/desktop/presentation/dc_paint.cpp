/*
 * Paints the emulation's picture into a device context without OpenGL. paint_dc takes the frame
 * and layout under the shared state's lock, scales and draws after releasing it, then records what
 * it drew; dc_needs_paint compares those records with the shared state, so an unchanged canvas can
 * be left alone. A failed start goes to paint_no_picture instead. Both routes end in draw_picture,
 * which reads four bytes a pixel for the full canvas.
 */
#include "desktop/presentation/dc_paint.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/rawbmp.h>

namespace desktop::presentation {

namespace {

// Copies the RGBA picture into the persistent bitmap and draws it.
void draw_picture(DcPaintState& state, wxDC& dc, const std::vector<std::uint8_t>& rgba, int width, int height) {
    if (!state.bitmap.IsOk() || state.bitmap.GetWidth() != width || state.bitmap.GetHeight() != height) {
        state.bitmap = wxBitmap(width, height, 24);
    }
    wxNativePixelData data(state.bitmap);
    if (!data) return;
    // `row` stays at the start of a line and moves down with OffsetY, since native rows may be
    // padded or stored bottom up; `p` walks the pixels. The fourth input byte is skipped.
    wxNativePixelData::Iterator row(data);
    const std::uint8_t* in = rgba.data();
    for (int y = 0; y < height; ++y) {
        wxNativePixelData::Iterator p = row;
        for (int x = 0; x < width; ++x, ++p, in += 4) {
            p.Red() = in[0];
            p.Green() = in[1];
            p.Blue() = in[2];
        }
        row.OffsetY(data, 1);
    }
    dc.DrawBitmap(state.bitmap, 0, 0, false);
}

}  // namespace

void paint_no_picture(DcPaintState& state, wxDC& dc, int width, int height, const std::string& message) {
    draw_static(state.static_frames++, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                state.static_pixels);
    draw_picture(state, dc, state.static_pixels, width, height);
    dc.SetBackgroundMode(wxTRANSPARENT);

    const StaticText layout = static_text_layout(height);
    struct Line {
        std::string text;
        std::optional<wxFont> font;
        wxSize size;
    };
    std::vector<Line> lines;
    int block = 0;
    for (std::string& text : static_lines(message)) {
        // Without a usable font the size stays zero: the line takes no height and the drawing loop
        // skips it.
        Line line{std::move(text), std::nullopt, {0, 0}};
        wxFont font(lines.empty() ? layout.title_points : layout.line_points, wxFONTFAMILY_MODERN,
                    wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
        if (font.IsOk()) {
            dc.SetFont(font);
            line.size = dc.GetTextExtent(wxString::FromUTF8(line.text));
            line.font = font;
        }
        // A quarter of the height is added as a gap, in integers: 18 pixels take 18 + 4 = 22. The
        // drawing loop must step by the same sum.
        block += line.size.y + line.size.y / 4;
        lines.push_back(std::move(line));
    }
    // The block sits at the bottom: height 400, margin 10 and a block of 50 start the first line
    // at 340.
    int y = height - layout.margin - block;
    for (const Line& line : lines) {
        if (line.font) {
            const wxString text = wxString::FromUTF8(line.text);
            dc.SetFont(*line.font);
            dc.SetTextForeground(*wxBLACK);
            // The black copy goes first, two pixels off, so that the green text lies over its
            // shadow.
            dc.DrawText(text, layout.margin + 2, y + 2);
            dc.SetTextForeground(wxColour(0x33, 0xFF, 0x66));
            dc.DrawText(text, layout.margin, y);
        }
        y += line.size.y + line.size.y / 4;
    }
}

void paint_dc(DcPaintState& state, wxDC& dc) {
    const wxSize size = dc.GetSize();
    if (size.x <= 0 || size.y <= 0) return;
    frontend::session::FrameImage frame;
    ScaleKey key;
    bool no_picture = false;
    std::string message;
    {
        auto& shared = *state.shared;
        std::lock_guard lock(shared.mutex);
        frame = shared.frame_image;
        key = scale_key(static_cast<std::uint64_t>(size.x), static_cast<std::uint64_t>(size.y), shared.frame_width,
                        shared.frame_height, frontend::session::drawn_scanlines(shared), shared.maintain_aspect,
                        shared.current_machine);
        no_picture = shared.start_failed;
        if (no_picture) message = shared.start_error;
    }
    if (no_picture) {
        paint_no_picture(state, dc, size.x, size.y, message);
        return;
    }
    if (key.frame_w == 0 || key.frame_h == 0) {
        // No machine runs: black, not what a window over the canvas left.
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        return;
    }
    // The division counts whole rows of three bytes a pixel: 320 × 256 needs 245760 bytes. A
    // shorter frame leaves the canvas and the records as they were. The zero check above keeps the
    // divisor valid.
    if (!frame || frame->size() / 3 / key.frame_w < key.frame_h) return;
    prepare_cache(state.cache, key);
    draw_scaled(state.cache, frame->data());
    draw_picture(state, dc, state.cache.canvas_pixels, size.x, size.y);
    state.painted_frame = std::move(frame);
    state.painted_key = key;
}

bool dc_needs_paint(DcPaintState& state, wxSize size) {
    if (size.x <= 0 || size.y <= 0) return false;
    auto& shared = *state.shared;
    std::lock_guard lock(shared.mutex);
    // The static moves with every paint, so it is due at each call.
    if (shared.start_failed) return true;
    const ScaleKey key = scale_key(static_cast<std::uint64_t>(size.x), static_cast<std::uint64_t>(size.y),
                                   shared.frame_width, shared.frame_height, frontend::session::drawn_scanlines(shared),
                                   shared.maintain_aspect, shared.current_machine);
    return shared.frame_image != state.painted_frame || !(key == state.painted_key);
}

void bind_dc_paint(wxWindow& canvas, std::shared_ptr<DcPaintState> state) {
    state->canvas = &canvas;
    // Keeps the toolkit from erasing the background before a paint, which would flicker.
    canvas.SetBackgroundStyle(wxBG_STYLE_PAINT);
    canvas.Bind(wxEVT_PAINT, [state](wxPaintEvent& event) {
        // Null once the window is gone, although the handler's shared pointer still keeps the
        // state alive.
        wxWindow* canvas = state->canvas.get();
        if (canvas == nullptr || event.GetEventObject() != canvas) return;
        wxPaintDC dc(canvas);
        paint_dc(*state, dc);
    });
}

}  // namespace desktop::presentation
