/*
 * Puts a frameless window on the display and slips a surface of its own between the paint code and
 * the real GL surface. The GlWindow constructor builds the shared state, the canvas and the paint
 * state; a test then sizes the canvas, stores a frame, paints, and reads the outcome from the
 * surface. Functions loaded through that surface are wrapped to count into globals, so counts
 * carry over from one window to the next within a process.
 */
#pragma once
// A borderless window with a GL 3.3 canvas for the presentation tests, whose
// surface counts calls, reads the back buffer before each swap and can
// refuse its context.

#include <epoxy/gl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/utils.h>

#include "desktop/presentation/gl_paint.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::presentation::test {

// Nothing in this header sets these back to zero, so a test must reset them or compare with values
// it took earlier.
struct GlCounts {
    int tex_image = 0;
    int tex_sub_image = 0;
    int draws = 0;
    int clears = 0;
    int unpack_alignment_1 = 0;
};

// The wrappers capture nothing, so they reach the real entries through this global. Each load
// overwrites it, also for tables handed out before.
inline GlFunctions real_gl{};
inline GlCounts gl_counts;
// Works once: the next shader_source call sends broken text and clears the flag, so the attempt
// after it gets its real source.
inline bool break_next_shader = false;

// The table with counting wrappers over the entries the tests watch.
inline std::shared_ptr<const GlFunctions> counting_functions(const GlFunctions& real) {
    real_gl = real;
    // Starts as a full copy, so entries not replaced below still go straight to the real
    // functions.
    auto gl = std::make_shared<GlFunctions>(real);
    gl->tex_image_2d = [](GLenum a, GLint b, GLint c, GLsizei d, GLsizei e, GLint f, GLenum g, GLenum h,
                          const void* i) {
        ++gl_counts.tex_image;
        real_gl.tex_image_2d(a, b, c, d, e, f, g, h, i);
    };
    gl->tex_sub_image_2d = [](GLenum a, GLint b, GLint c, GLint d, GLsizei e, GLsizei f, GLenum g, GLenum h,
                              const void* i) {
        ++gl_counts.tex_sub_image;
        real_gl.tex_sub_image_2d(a, b, c, d, e, f, g, h, i);
    };
    gl->draw_arrays = [](GLenum a, GLint b, GLsizei c) {
        ++gl_counts.draws;
        real_gl.draw_arrays(a, b, c);
    };
    gl->clear = [](GLbitfield a) {
        ++gl_counts.clears;
        real_gl.clear(a);
    };
    gl->pixel_store_i = [](GLenum a, GLint b) {
        // RGB rows are packed without padding: 351 pixels take 1053 bytes, which GL's default
        // alignment of 4 would misread as 1056.
        if (a == GL_UNPACK_ALIGNMENT && b == 1) ++gl_counts.unpack_alignment_1;
        real_gl.pixel_store_i(a, b);
    };
    gl->shader_source = [](GLuint a, GLsizei b, const GLchar* const* c, const GLint* d) {
        static const GLchar* broken = "#version 330 core\nthis is not a shader;\n";
        if (break_next_shader) {
            break_next_shader = false;
            // The count is forced to 1 whatever the caller passed, and the null length array tells
            // GL that the text ends at its zero byte.
            real_gl.shader_source(a, 1, &broken, nullptr);
        } else {
            real_gl.shader_source(a, b, c, d);
        }
    };
    return gl;
}

class TestSurface final : public GlSurface {
public:
    TestSurface(wxGLCanvas& canvas, std::unique_ptr<wxGLContext> context)
        : real_(wx_gl_surface(canvas, std::move(context))) {}

    // While set, make_current returns false without touching the real surface. Unlike
    // break_next_shader it stays set until the test clears it.
    bool fail_context = false;
    int swaps = 0;
    // The size belonging to `pixels`; both stay zero until the first swap.
    int read_w = 0;
    int read_h = 0;
    std::vector<std::uint8_t> pixels;  // RGB, top row first, read before the last swap

    bool alive() const override { return real_->alive(); }
    bool make_current() override { return !fail_context && real_->make_current(); }
    std::pair<int, int> physical_size() const override { return real_->physical_size(); }
    // The read must come before the real swap, because the back buffer's contents are undefined
    // after it. The context has to be current, and `swaps` rises even when the real swap reports
    // failure.
    bool swap_buffers() override {
        ++swaps;
        std::tie(read_w, read_h) = physical_size();
        std::vector<std::uint8_t> flipped(static_cast<std::size_t>(read_w) * read_h * 3);
        // With the default alignment of 4, GL would pad a 1053-byte row to 1056 and write past the
        // end of the vector.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, read_w, read_h, GL_RGB, GL_UNSIGNED_BYTE, flipped.data());
        pixels.resize(flipped.size());
        const std::size_t stride = static_cast<std::size_t>(read_w) * 3;
        for (int y = 0; y < read_h; ++y) {
            // GL's first row is the bottom one, so at a height of 592 output row 0 comes from row
            // 591.
            std::copy_n(flipped.data() + (read_h - 1 - y) * stride, stride, pixels.data() + y * stride);
        }
        return real_->swap_buffers();
    }
    std::shared_ptr<const GlFunctions> load_functions() override {
        auto real = real_->load_functions();
        // A failed load stays null, so the caller sees the same failure as without the wrapper.
        return real ? counting_functions(*real) : nullptr;
    }

private:
    std::unique_ptr<GlSurface> real_;
};

class GlWindow {
public:
    GlWindow() {
        shared = std::make_shared<frontend::session::SharedState>();
        frame = new wxFrame(nullptr, wxID_ANY, "presentation", wxPoint(0, 0), wxSize(400, 300),
                            wxBORDER_NONE | wxFRAME_NO_TASKBAR);
        // The list is read in pairs or single flags up to the closing 0, which has to stay last.
        const int attributes[] = {WX_GL_RGBA,          WX_GL_DOUBLEBUFFER, WX_GL_DEPTH_SIZE,    16, WX_GL_CORE_PROFILE,
                                  WX_GL_MAJOR_VERSION, 3,                  WX_GL_MINOR_VERSION, 3,  0};
        canvas = new wxGLCanvas(frame, wxID_ANY, attributes);
        auto owned = std::make_unique<TestSurface>(*canvas, std::make_unique<wxGLContext>(canvas));
        // Kept before ownership moves into the paint state; it points to a live surface only while
        // state->surface holds it.
        surface = owned.get();
        state = std::make_shared<GlPaintState>();
        state->shared = shared;
        state->surface = std::move(owned);
        // Made before Show, so it is already in place when the frame is mapped.
        test_support::MapWatch mapped(*frame);
        frame->Show();
        mapped.wait();
        test_support::handle_x_events();
    }
    ~GlWindow() {
        // The presenter goes first, while the canvas still exists. Destroying a frame is deferred
        // to the event loop, so the last call runs events until it is gone.
        release_presenter(*state);
        frame->Destroy();
        test_support::settle_until_destroyed(*frame);
    }

    // Gives the canvas this physical size; false when the window manager refuses.
    bool resize(int width, int height) {
        frame->SetPosition(wxPoint(0, 0));
        frame->SetClientSize(width, height);
        canvas->SetSize(0, 0, width, height);
        // Both the logical client size and the physical size must match, so a display that scales
        // its pixels makes this return false.
        if (!test_support::settle_until([&] {
                return frame->GetClientSize() == wxSize(width, height) &&
                       surface->physical_size() == std::pair{width, height};
            })) {
            return false;
        }
        // The software rasteriser learns a drawable's new size at a swap,
        // through a connection of its own that no wait here can see; on a
        // busy machine the size arrives a swap late, so each swap gets time.
        for (int swap = 0; swap < 2; ++swap) {
            test_support::handle_x_events();
            for (int i = 0; i < 3; ++i) {
                wxYield();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // These swaps go through TestSurface, so they raise `swaps` and overwrite `pixels`; a
            // test takes its starting count after the resize.
            if (surface->make_current()) surface->swap_buffers();
        }
        return true;
    }

    void set_frame(std::vector<std::uint8_t> rgb, std::uint64_t width, std::uint64_t height,
                   machines::MachineKind kind, bool aspect, std::uint8_t scanlines) {
        // One lock covers the image and its size, so a reader holding the same mutex cannot see a
        // new image with the old dimensions.
        std::lock_guard lock(shared->mutex);
        shared->frame_image = std::make_shared<const std::vector<std::uint8_t>>(std::move(rgb));
        shared->frame_width = width;
        shared->frame_height = height;
        shared->current_machine = kind;
        shared->maintain_aspect = aspect;
        shared->scanlines = scanlines;
    }

    // Paints until the presenter exists (the window may need a moment).
    void paint_ready() {
        test_support::settle_until([&] {
            // Once a presenter exists this paints nothing, so a caller who wants a new picture
            // then has to call paint_gl itself.
            if (!state->presenter) paint_gl(*state);
            return static_cast<bool>(state->presenter);
        });
    }

    std::shared_ptr<frontend::session::SharedState> shared;
    wxFrame* frame = nullptr;
    wxGLCanvas* canvas = nullptr;
    TestSurface* surface = nullptr;
    std::shared_ptr<GlPaintState> state;
};

}  // namespace desktop::presentation::test
