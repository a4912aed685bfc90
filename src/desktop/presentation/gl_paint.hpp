#pragma once
// The GL canvas's paint handler: takes the latest frame from the shared
// state, draws it through the presenter, swaps and keeps statistics. GUI
// thread only; runs on every paint event and on every UI tick.

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "desktop/display_watch/display_watch.hpp"
#include "desktop/presentation/dc_paint.hpp"
#include "desktop/overlay_host/overlay_host.hpp"
#include "desktop/presentation/gl_functions.hpp"
#include "desktop/presentation/gl_presenter.hpp"
#include "frontend/session/shared_state.hpp"

class wxGLCanvas;
class wxGLContext;

namespace desktop::presentation {

// The canvas and its context as the paint handler uses them.
class GlSurface {
public:
    virtual ~GlSurface() = default;
    virtual bool alive() const = 0;
    // False when there is no usable context.
    virtual bool make_current() = 0;
    // Client size × content scale, rounded.
    virtual std::pair<int, int> physical_size() const = 0;
    virtual bool swap_buffers() = 0;
    // The entry points of the current context; none when glGetString does not resolve.
    virtual std::shared_ptr<const GlFunctions> load_functions() = 0;
    // The canvas window's logical width; 0 without a canvas.
    virtual int window_width() const { return physical_size().first; }
    // The displays the canvas can be on; none without a canvas.
    virtual display_watch::DisplaySource* displays() { return nullptr; }
};

std::unique_ptr<GlSurface> wx_gl_surface(wxGLCanvas& canvas, std::unique_ptr<wxGLContext> context);

using PresentClock = std::chrono::steady_clock;

struct PresentStats {
    PresentClock::time_point period_start = PresentClock::now();
    PresentClock::duration dc_total{};
    PresentClock::duration each_total{};
    PresentClock::duration swap_total{};
    PresentClock::duration worst{};
    std::uint32_t paints = 0;
    std::uint32_t presents = 0;
    std::uint32_t with_overlay = 0;
};

struct GlPaintState {
    std::unique_ptr<GlPresenter> presenter;
    std::uint32_t paints_without_presenter = 0;
    std::unique_ptr<GlSurface> surface;
    std::shared_ptr<frontend::session::SharedState> shared;
    std::pair<int, int> last_size{0, 0};
    frontend::session::FrameImage last_frame;
    bool overlay_was_shown = false;
    bool first_frame_logged = false;
    PresentStats stats;
    bool painting = false;  // a paint is running
    overlay_host::OverlayHost overlay;
    DcPaintState no_picture;  // draws the static shown while the emulation has no picture

    ~GlPaintState();
};

void paint_gl(GlPaintState& state);

// Deletes the presenter's GL objects with the context current; when the
// context cannot be made current they went with it and are only forgotten.
void release_presenter(GlPaintState& state);

// Binds the paint handler to the canvas's paint events and releases the
// presenter when the canvas is destroyed.
void bind_gl_paint(wxGLCanvas& canvas, std::shared_ptr<GlPaintState> state);

}  // namespace desktop::presentation
