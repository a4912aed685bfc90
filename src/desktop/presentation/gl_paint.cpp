/*
 * Presents the emulation on an OpenGL canvas. A paint makes the context current, builds the
 * presenter if there is none yet, copies its inputs under the shared state's lock, draws the
 * picture, static or black, lays the overlay on top and swaps. It returns before drawing when the
 * frame and size are those of the last paint and neither overlay nor static needs showing.
 * GlPaintState carries this memory between paints, and release_presenter must run while the
 * context can still be made current for the GL objects to be deleted.
 */
#include "desktop/presentation/gl_paint.hpp"

// epoxy's header comes before the toolkit's GL headers.
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/glcanvas.h>
#include <wx/image.h>
#include <wx/weakref.h>

#include "common/log.hpp"
#include "desktop/presentation/picture_rect.hpp"

namespace desktop::presentation {

namespace {

const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("desktop::gl_paint");
    return log;
}

// Wraps the canvas through a weak reference, because the paint state can outlive the window. Once
// the canvas is gone the methods answer with false, zero or null instead of touching it; the
// context and the display source are owned here.
class WxGlSurface final : public GlSurface {
public:
    WxGlSurface(wxGLCanvas& canvas, std::unique_ptr<wxGLContext> context)
        : canvas_(&canvas), context_(std::move(context)), displays_(display_watch::wx_display_source(canvas)) {}

    bool alive() const override { return canvas_ != nullptr; }
    // Not before the canvas has its window on the display.
    bool make_current() override {
        // The window id is tested before SetCurrent, which needs a realised window. A false result
        // lets the caller try again at a later paint.
        return canvas_ && context_ && canvas_->GetXWindow() != 0 && canvas_->SetCurrent(*context_);
    }
    std::pair<int, int> physical_size() const override {
        if (!canvas_) return {0, 0};
        const wxSize size = canvas_->GetClientSize();
        const double scale = canvas_->GetContentScaleFactor();
        // Client sizes are logical: 641 at a scale of 1.25 is 801.25 and gives 801 physical
        // pixels.
        return {static_cast<int>(std::lround(size.x * scale)), static_cast<int>(std::lround(size.y * scale))};
    }
    bool swap_buffers() override { return canvas_ && canvas_->SwapBuffers(); }
    std::shared_ptr<const GlFunctions> load_functions() override { return load_gl_functions(); }
    int window_width() const override { return canvas_ ? canvas_->GetClientSize().x : 0; }
    display_watch::DisplaySource* displays() override { return canvas_ ? displays_.get() : nullptr; }

private:
    wxWeakRef<wxGLCanvas> canvas_;
    std::unique_ptr<wxGLContext> context_;
    std::unique_ptr<display_watch::DisplaySource> displays_;
};

double ms(PresentClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

PresentClock::duration non_negative(PresentClock::duration d) { return std::max(d, PresentClock::duration::zero()); }

// Ends the statistics period at the first paint that comes a second or more after its start. No
// timer drives it, so a pause between paints lengthens the period. The paint that ends it is
// already counted in `paints`, while its present falls into the next period.
void start_period(GlPaintState& state, PresentClock::time_point now) {
    PresentStats& s = state.stats;
    if (now - s.period_start < std::chrono::seconds(1)) return;
    if (common::log::enabled(logger(), common::log::Level::debug)) {
        // At least 1, so a period of paints without a present does not divide by zero.
        const double presents = std::max<std::uint32_t>(s.presents, 1);
        logger()->debug("gl: {} presents/s ({} with overlay) of {} paints at {}x{} — {:.2f}ms each ({:.2f}ms dc, "
                        "{:.2f}ms swap), worst {:.2f}ms",
                        s.presents, s.with_overlay, s.paints, state.last_size.first, state.last_size.second,
                        ms(s.each_total) / presents, ms(s.dc_total) / presents, ms(s.swap_total) / presents,
                        ms(s.worst));
    }
    s = PresentStats{};
    s.period_start = now;
}

// Tries again at each paint until a build succeeds, as the canvas may not have its window at
// first. Entry points are loaded only after the context is current.
bool ensure_presenter(GlPaintState& state) {
    if (state.presenter) return true;
    ++state.paints_without_presenter;
    std::shared_ptr<const GlFunctions> gl;
    if (state.surface && state.surface->alive() && state.surface->make_current()) gl = state.surface->load_functions();
    if (gl) state.presenter = GlPresenter::build(std::move(gl));
    if (!state.presenter) {
        // Equality rather than a lower bound, so the error is logged once and not at every later
        // paint.
        if (state.paints_without_presenter == 60) {
            logger()->error("gl: no usable context after 60 paints — the display will stay blank. Set "
                            "QUORLAN_NO_GL=1 to present without OpenGL.");
        }
        return false;
    }
    logger()->info("gl: presenter ready on paint {}", state.paints_without_presenter);
    return true;
}

struct PaintInputs {
    frontend::session::FrameImage frame;
    std::uint64_t frame_w = 0;
    std::uint64_t frame_h = 0;
    std::uint8_t scanlines = 0;
    machines::MachineKind kind = machines::MachineKind::Spectrum48K;
    bool maintain_aspect = false;
    bool show_overlay = false;
    bool no_picture = false;  // the emulation shows `message` instead
    std::string message;
};

PaintInputs take_inputs(GlPaintState& state) {
    frontend::session::SharedState& shared = *state.shared;
    std::lock_guard lock(shared.mutex);
    overlay_host::take_inputs(state.overlay, shared);
    // The result is built before the lock is released, so frame, sizes and flags belong to the
    // same moment. The values follow the member order of PaintInputs.
    return {shared.frame_image,    shared.frame_width,     shared.frame_height, frontend::session::drawn_scanlines(shared),
            shared.current_machine, shared.maintain_aspect, shared.overlay_visible,
            shared.start_failed,    shared.start_failed ? shared.start_error : std::string()};
}

// The static and the message, drawn in memory as the software path draws
// them and presented as a picture of the canvas's size.
void draw_no_picture(GlPaintState& state, int width, int height, const std::string& message) {
    wxBitmap bitmap(width, height, 24);
    {
        // The inner scope ends the memory DC, which frees the bitmap from it before the conversion
        // below.
        wxMemoryDC dc(bitmap);
        paint_no_picture(state.no_picture, dc, width, height, message);
    }
    const wxImage image = bitmap.ConvertToImage();
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    // wxImage holds packed RGB, the layout draw() uploads. Picture and canvas have the same size,
    // so one texel lands on one pixel.
    state.presenter->draw(image.GetData(), w, h, width, height, {0, 0, w, h}, scanline_dim(0));
}

void paint(GlPaintState& state) {
    const PresentClock::time_point t0 = PresentClock::now();
    ++state.stats.paints;
    start_period(state, t0);
    if (!ensure_presenter(state)) return;
    GlSurface& surface = *state.surface;
    if (!surface.alive() || !surface.make_current()) return;

    const PaintInputs in = take_inputs(state);
    // A visible overlay is redrawn at each paint, and one more paint after it is hidden removes it
    // from the picture. Static moves, so it never counts as unchanged.
    if (surface.physical_size() == state.last_size && in.frame == state.last_frame && !in.show_overlay &&
        !state.overlay_was_shown && !in.no_picture) {
        return;
    }
    const auto [width, height] = surface.physical_size();
    if (width <= 0 || height <= 0) return;
    state.last_frame = in.frame;
    state.last_size = {width, height};

    const PictureRect rect = picture_rect(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                                          in.maintain_aspect, in.kind);
    if (in.no_picture) {
        draw_no_picture(state, width, height, in.message);
    } else if (in.frame_w == 0 || in.frame_h == 0) {
        // No machine runs: black, not what a window over the canvas left.
        state.presenter->clear(width, height);
    } else if (rect.w > 0 && rect.h > 0 && in.frame && in.frame->size() / 3 / in.frame_w >= in.frame_h) {
        // Reached only when the buffer holds frame_h whole rows; draw() uploads that many without
        // a check of its own.
        state.presenter->draw(in.frame->data(), in.frame_w, in.frame_h, width, height, rect,
                              scanline_dim(in.scanlines));
    }
    if (in.show_overlay) {
        // Comes after the picture, which clears the whole canvas, and before the swap.
        overlay_host::present(state.overlay, state.shared,
                              {width, height, surface.window_width(), state.presenter->gl_version(),
                               surface.displays()});
    } else if (state.overlay_was_shown) {
        // Runs once, at the first completed paint after hiding, since the flag is updated below.
        overlay_host::close_overlay_pages(state.overlay);
    }
    state.overlay_was_shown = in.show_overlay;

    const PresentClock::time_point t_swap = PresentClock::now();
    if (surface.swap_buffers() && !state.first_frame_logged) {
        state.first_frame_logged = true;
        const auto [w, h] = surface.physical_size();
        logger()->info("gl: first frame presented, {}x{} physical", w, h);
    }
    const PresentClock::time_point t1 = PresentClock::now();
    PresentStats& s = state.stats;
    ++s.presents;
    if (in.show_overlay) ++s.with_overlay;
    // The swap is part of the whole: a paint of 5 ms with 2 ms in the swap adds 5 here and 2 to
    // swap_total.
    s.each_total += non_negative(t1 - t0);
    s.swap_total += non_negative(t1 - t_swap);
    s.worst = std::max(s.worst, non_negative(t1 - t0));
}

}  // namespace

std::unique_ptr<GlSurface> wx_gl_surface(wxGLCanvas& canvas, std::unique_ptr<wxGLContext> context) {
    return std::make_unique<WxGlSurface>(canvas, std::move(context));
}

// Releases before the members go. They are destroyed in reverse order of declaration, so the
// surface would otherwise vanish before the presenter that needs its context.
GlPaintState::~GlPaintState() { release_presenter(*this); }

void paint_gl(GlPaintState& state) {
    // A paint started from within a running one returns at once, leaving the half-updated state to
    // the outer call.
    if (state.painting) return;
    state.painting = true;
    paint(state);
    state.painting = false;
}

void release_presenter(GlPaintState& state) {
    // Makes a second call harmless: the destroy event and the destructor can both come here.
    if (!state.presenter) return;
    if (!state.surface || !state.surface->alive() || !state.surface->make_current()) state.presenter->abandon();
    state.presenter.reset();
    state.overlay.painter.reset();
}

void bind_gl_paint(wxGLCanvas& canvas, std::shared_ptr<GlPaintState> state) {
    canvas.Bind(wxEVT_PAINT, [&canvas, state](wxPaintEvent& event) {
        if (event.GetEventObject() != &canvas) return;
        // The toolkit expects a paint DC in a paint handler even though OpenGL does the drawing.
        wxPaintDC dc(&canvas);
        // An exposed canvas is drawn again even when nothing changed.
        state->last_size = {};
        // The size was reset to 0 × 0, which matches no drawable canvas, so the unchanged test in
        // paint() fails.
        paint_gl(*state);
    });
    canvas.Bind(wxEVT_DESTROY, [&canvas, state](wxWindowDestroyEvent& event) {
        // Destroy events of child windows travel up to the canvas too and must not release the
        // presenter.
        if (event.GetEventObject() == &canvas) release_presenter(*state);
        event.Skip();
    });
}

}  // namespace desktop::presentation
